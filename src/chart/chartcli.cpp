/*
 * Implements a command-line chart tool: ChartMain expands --option=VALUE, answers --list-symbols,
 * and ParseChartArgs fills a ChartRequest. CheckSeries then resolves each series name or symbol
 * against the columns of the built-in model's output table, then sorts and deduplicates them. Only
 * the time, x and y columns are loaded from the output file; observation and band files are read
 * next, and DrawChart lays all of it onto an OutputChart and exports the image. Each step returns
 * -1 to go on or an exit status, and the first status ends the run.
 */
#include "chart/chartcli.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart/outputchart.h"
#include "cmdline/runargs.h"
#include "ensemble/band.h"
#include "ensemble/table.h"
#include "files/obsfile.h"
#include "files/outputtable.h"
#include "model/equations.h"
#include "model/stypes.h"

namespace quillan {

namespace {

// Printed after every usage error, and before kHelp for --help.
constexpr const char* kUsage =
    "Usage: quillan-chart OUTPUTFILE IMAGEFILE --y NAME [--y NAME ...] [--x NAME]\n"
    "           [--plot-as actual|relative|cumulative] [--log-x] [--log-y]\n"
    "           [--size WIDTHxHEIGHT] [--observations FILE] [--band FILE]\n";

constexpr const char* kHelp =
    "Draws the chart of an output file as the program's output display draws it\n"
    "and writes it as an image; no window or display is needed.\n"
    "\n"
    "  OUTPUTFILE      an output file of the model (.out)\n"
    "  IMAGEFILE       the image to write: .png, .pdf or .svg\n"
    "  --y NAME        a series to plot (up to 10), named as in the output file's\n"
    "                  first line or by its symbol, e.g. --y \"plant C\" or --y BC;\n"
    "                  series take their markers and colours in the display's\n"
    "                  list order (alphabetical by name)\n"
    "  --x NAME        the series along the bottom axis (default Time), named as\n"
    "                  --y names them\n"
    "  --plot-as MODE  actual (default), relative (y/y0) or cumulative (y-y0)\n"
    "  --log-x, --log-y  logarithmic axes\n"
    "  --size WxH      the image size in pixels (points for PDF), default 1200x800\n"
    "  --observations FILE  draws the observations of the plotted series from an\n"
    "                  observation file (time, name, value[, sd]) as larger hollow\n"
    "                  markers, with bars of +/- one sd where the file gives an sd;\n"
    "                  repeat for several files\n"
    "  --band FILE     draws a band file of quillan-sweep band under the series:\n"
    "                  for each plotted series in it, its median (the 0.5\n"
    "                  quantile, when the band has it) as a line and the area\n"
    "                  between its lowest and highest quantiles shaded in the\n"
    "                  series' colour, scaled as the series; the observations\n"
    "                  are drawn over it, series not in the band as without it.\n"
    "                  The band needs Time along the bottom axis, one of the\n"
    "                  plotted series and times that overlap the output file's\n"
    "  --list-symbols  list every driver, state, parameter and process with its\n"
    "                  symbol, name and units\n"
    "\n"
    "A value may also be joined to its option by '=', as in --size=800x600.\n"
    "\n"
    "Exit status: 0 written; 1 a file could not be read or written, or the chart\n"
    "could not be drawn; 2 the command line is wrong.\n";

// Uses Qt's case-insensitive comparison, so names differing only in case sort as equals;
// std::unique later still removes only exact duplicates.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

// Splits at the first 'x' or 'X' and needs 1 to 5 digits on each side, each value 1 to 10000:
// '1200x800' gives 1200 and 800, while '1200x', '+1200x800', '1200x800x2' and '12000x800' fail.
// The 5-digit cap keeps atoi inside int range. Width may already be overwritten when height fails,
// which the caller treats as a usage error anyway.
bool ParseSize(const std::string& text, int& width, int& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    const auto number = [](const std::string& s, int& v) {
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::atoi(s.c_str());
        return v >= 1 && v <= 10000;
    };
    return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

// What the command line asks for.
struct ChartRequest {
    std::string outputFile, imageFile, bandFile;
    std::vector<std::string> observationFiles;
    std::vector<std::string> yNames;
    // Default bottom axis; CheckSeries replaces it with the matching column's name.
    std::string xName = "Time";
    TPlotAs plotAs = TPlotAs::Actual;
    bool logX = false, logY = false;
    int width = 1200, height = 800;
};

// Reads the command line into `request`. Returns -1 when the chart is to be
// drawn, else the exit status (help written, or a usage error reported).
int ParseChartArgs(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                   ChartRequest& request) {
    std::vector<std::string> positional;
    const auto usage = [&](const std::string& message) {
        err << "quillan-chart: " << message << "\n" << kUsage;
        return kChartUsage;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value and advances i past it, so a value
        // starting with '-' is still a value: '--y -a' names the series '-a'.
        const auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        // Help ends parsing at once with kChartWritten; arguments after it are never looked at.
        if (arg == "--help" || arg == "-h") {
            out << kUsage << "\n" << kHelp;
            return kChartWritten;
        } else if (arg == "--y") {
            if (!value(v)) return usage("--y needs a series name");
            request.yNames.push_back(v);
        } else if (arg == "--x") {
            if (!value(v)) return usage("--x needs a series name");
            request.xName = v;
        } else if (arg == "--plot-as") {
            if (!value(v)) return usage("--plot-as needs actual, relative or cumulative");
            if (v == "actual") request.plotAs = TPlotAs::Actual;
            else if (v == "relative") request.plotAs = TPlotAs::Relative;
            else if (v == "cumulative") request.plotAs = TPlotAs::Cumulative;
            else return usage("--plot-as takes actual, relative or cumulative, not '" + v + "'");
        } else if (arg == "--log-x") {
            request.logX = true;
        } else if (arg == "--log-y") {
            request.logY = true;
        } else if (arg == "--size") {
            if (!value(v) || !ParseSize(v, request.width, request.height))
                return usage("--size takes WIDTHxHEIGHT, each 1 to 10000, e.g. 1200x800");
        } else if (arg == "--observations") {
            if (!value(v)) return usage("--observations needs an observation file");
            request.observationFiles.push_back(v);
        } else if (arg == "--band") {
            if (!value(v)) return usage("--band needs a band file");
            request.bandFile = v;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Checked only after the loop, so options and the two file names may come in any order.
    if (positional.size() != 2) return usage("name an output file and an image file");
    request.outputFile = positional[0];
    request.imageFile = positional[1];
    // The format comes from the image file's name and is checked before any file is opened.
    if (!OutputChart::KnownExportFormat(QString::fromLocal8Bit(request.imageFile.c_str())))
        return usage("the image file must end in .png, .pdf or .svg: " + request.imageFile);
    if (request.yNames.empty()) return usage("name at least one series with --y");
    return -1;
}

// Checks the series names against the table's columns and puts them in the
// display's list order. Returns -1 when they can be drawn, else the status.
int CheckSeries(const OutputTable& table, ChartRequest& request, std::ostream& err) {
    const auto notASeries = [&](const std::string& name) {
        err << "quillan-chart: '" << name << "' is not a series of the output file\n" << kUsage;
        return kChartUsage;
    };
    // A symbol stands for its column's name, as the display lists it.
    const auto toName = [&](std::string& name) {
        // FindColumn takes a column's name or its symbol; a negative c means neither matched, and
        // on a match the column's name replaces what was typed.
        const int c = table.FindColumn(name);
        if (c >= 0) name = table.Name(c);
        return c >= 0;
    };
    for (std::string& name : request.yNames)
        if (!toName(name)) return notASeries(name);
    if (!toName(request.xName)) return notASeries(request.xName);
    // As the display's list: each series once, in alphabetical order.
    std::vector<std::string>& names = request.yNames;
    std::sort(names.begin(), names.end(), LessIgnoringCase);
    // Resolved names are identical for the same column, so after sorting, a column named twice
    // (even once by symbol) sits in adjacent entries and one of them is dropped.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // The limit counts distinct series, after duplicates are removed.
    if (names.size() > static_cast<size_t>(kMaxSeries)) {
        err << "Cannot display series. Maximum is 10 series.\n";
        return kChartUsage;
    }
    return -1;
}

// Draws the loaded table as asked and writes the image.
int DrawChart(const Model& model, const OutputTable& table, const ChartRequest& request,
              const ObservationSet& observations, const std::optional<PredictiveBand>& band, std::ostream& err) {
    OutputChart chart;
    chart.SetTitle(QString::fromStdString(model.ModelDef.ModelName));
    chart.resize(request.width, request.height);
    // On a false result from Update nothing is exported and the status is kChartFailed.
    if (!chart.Update(table, request.xName, request.yNames, request.plotAs)) {
        err << "Cannot update chart. Invalid series.\n";
        return kChartFailed;
    }
    chart.SetObservations(observations);
    if (band) chart.SetBands(*band);
    // BandProblem is read after DrawOverlays, and a non-empty one ends the run with the band
    // file's path and kChartFailed.
    chart.DrawOverlays(table);
    if (!chart.BandProblem().isEmpty()) {
        err << "quillan-chart: " << request.bandFile << ": " << chart.BandProblem().toStdString() << "\n";
        return kChartFailed;
    }
    chart.TakeInOverlays();
    if (request.logX) chart.SetAxisLogarithmic(true, true);
    if (request.logY) chart.SetAxisLogarithmic(false, true);
    try {
        // Export errors arrive as std::exception and are reported with the image file's path.
        chart.Export(QString::fromLocal8Bit(request.imageFile.c_str()), request.width, request.height);
    } catch (const std::exception& e) {
        err << "quillan-chart: " << request.imageFile << ": " << e.what() << "\n";
        return kChartFailed;
    }
    return kChartWritten;
}

}  // namespace

int ChartMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    const ArgumentList arguments(argc, argv);  // --option=VALUE as --option VALUE
    argc = arguments.argc();
    argv = arguments.argv();
    // Answered before the request is parsed, so --list-symbols needs no file names.
    if (PrintSymbolsIfAsked(argc, argv, out)) return kChartWritten;
    ChartRequest request;
    if (const int status = ParseChartArgs(argc, argv, out, err, request); status >= 0) return status;

    // The series are the columns of the built-in model's output file.
    const auto model = std::make_unique<Model>();
    // The model is defined before the table, so its columns, and with them the series names
    // checked next, come from it.
    DefineModel(*model);
    OutputTable table;
    table.DefineColumns(*model);
    // Series names are checked against the defined columns before the output file is opened, so a
    // misspelt name costs no read.
    if (const int status = CheckSeries(table, request, err); status >= 0) return status;

    try {
        // Only the time and the plotted columns: a long file is read several
        // times faster.
        std::vector<int> columns{0, table.FindColumn(request.xName)};
        // The column list is 0, the x column, then each y column in sorted order; FindColumn
        // cannot fail here, since CheckSeries has already resolved them.
        for (const std::string& name : request.yNames) columns.push_back(table.FindColumn(name));
        table.Load(*model, request.outputFile, columns);
    } catch (const std::exception& e) {
        err << "quillan-chart: " << request.outputFile << ": " << e.what() << "\n";
        return kChartFailed;
    }
    ObservationSet observations;
    std::optional<PredictiveBand> band;
    // An empty path means the file was not asked for and counts as success. ETableError messages
    // already name the file, so the path prefix is left off for them.
    const auto read = [&](const std::string& path, const auto& readFile) {
        if (path.empty()) return true;
        try {
            readFile();
            return true;
        } catch (const std::exception& e) {
            err << "quillan-chart: " << (dynamic_cast<const ETableError*>(&e) ? "" : path + ": ") << e.what() << "\n";
            return false;
        }
    };
    // All observation files are read in one call, whose error already names the file.
    if (!request.observationFiles.empty()) {
        try {
            observations = ReadObservationFiles(*model, request.observationFiles);  // names the file
        } catch (const std::exception& e) {
            err << "quillan-chart: " << e.what() << "\n";
            return kChartFailed;
        }
    }
    // A band file that fails to read ends the run with kChartFailed before anything is drawn.
    if (!read(request.bandFile, [&] { band = ReadBandFile(*model, request.bandFile); }))
        return kChartFailed;
    return DrawChart(*model, table, request, observations, band, err);
}

}  // namespace quillan
