#include "chart/chartcli.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chart/outputchart.h"
#include "cli/runargs.h"
#include "files/obsfile.h"
#include "files/outputtable.h"
#include "model/equations.h"
#include "model/stypes.h"

namespace quillan {

namespace {

constexpr const char* kUsage =
    "Usage: quillan-chart OUTPUTFILE IMAGEFILE --y NAME [--y NAME ...] [--x NAME]\n"
    "           [--plot-as actual|relative|cumulative] [--log-x] [--log-y]\n"
    "           [--size WIDTHxHEIGHT] [--observations FILE]\n";

constexpr const char* kHelp =
    "Draws the chart of an output file as the program's output display draws it\n"
    "and writes it as an image; no window or display is needed.\n"
    "\n"
    "  OUTPUTFILE      an output file of the model (.out)\n"
    "  IMAGEFILE       the image to write: .png, .pdf or .svg\n"
    "  --y NAME        a series to plot (up to 10), named as in the output file's\n"
    "                  first line, e.g. --y \"plant C\"; series take their markers\n"
    "                  and colours in the display's list order (alphabetical)\n"
    "  --x NAME        the series along the bottom axis (default Time)\n"
    "  --plot-as MODE  actual (default), relative (y/y0) or cumulative (y-y0)\n"
    "  --log-x, --log-y  logarithmic axes\n"
    "  --size WxH      the image size in pixels (points for PDF), default 1200x800\n"
    "  --observations FILE  draws the observations of the plotted series from an\n"
    "                  observation file (time, name, value[, sd]) as larger hollow\n"
    "                  markers, with bars of +/- one sd when the file gives sd\n"
    "  --list-symbols  list every driver, state, parameter and process with its\n"
    "                  symbol, name and units\n"
    "\n"
    "A value may also be joined to its option by '=', as in --size=800x600.\n"
    "\n"
    "Exit status: 0 written; 1 a file could not be read or written, or the chart\n"
    "could not be drawn; 2 the command line is wrong.\n";

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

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

}  // namespace

int ChartMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    const ArgumentList arguments(argc, argv);  // --option=VALUE as --option VALUE
    argc = arguments.argc();
    argv = arguments.argv();
    if (PrintSymbolsIfAsked(argc, argv, out)) return kChartWritten;
    std::vector<std::string> positional, yNames;
    std::string xName = "Time";
    TPlotAs plotAs = TPlotAs::Actual;
    bool logX = false, logY = false;
    int width = 1200, height = 800;
    std::string observationFile;
    const auto usage = [&](const std::string& message) {
        err << "quillan-chart: " << message << "\n" << kUsage;
        return kChartUsage;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            out << kUsage << "\n" << kHelp;
            return kChartWritten;
        } else if (arg == "--y") {
            if (!value(v)) return usage("--y needs a series name");
            yNames.push_back(v);
        } else if (arg == "--x") {
            if (!value(v)) return usage("--x needs a series name");
            xName = v;
        } else if (arg == "--plot-as") {
            if (!value(v)) return usage("--plot-as needs actual, relative or cumulative");
            if (v == "actual") plotAs = TPlotAs::Actual;
            else if (v == "relative") plotAs = TPlotAs::Relative;
            else if (v == "cumulative") plotAs = TPlotAs::Cumulative;
            else return usage("--plot-as takes actual, relative or cumulative, not '" + v + "'");
        } else if (arg == "--log-x") {
            logX = true;
        } else if (arg == "--log-y") {
            logY = true;
        } else if (arg == "--size") {
            if (!value(v) || !ParseSize(v, width, height))
                return usage("--size takes WIDTHxHEIGHT, each 1 to 10000, e.g. 1200x800");
        } else if (arg == "--observations") {
            if (!value(v)) return usage("--observations needs an observation file");
            observationFile = v;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return usage("name an output file and an image file");
    if (!TOutputChart::KnownExportFormat(QString::fromLocal8Bit(positional[1].c_str())))
        return usage("the image file must end in .png, .pdf or .svg: " + positional[1]);
    if (yNames.empty()) return usage("name at least one series with --y");

    // The series are the columns of the built-in model's output file.
    const auto model = std::make_unique<Model>();
    DefineModel(*model);
    TOutputTable table;
    table.DefineColumns(*model);
    for (const std::string& name : yNames)
        if (table.FindColumn(name) < 0) return usage("'" + name + "' is not a series of the output file");
    if (table.FindColumn(xName) < 0) return usage("'" + xName + "' is not a series of the output file");
    // As the display's list: each series once, in alphabetical order.
    std::sort(yNames.begin(), yNames.end(), LessIgnoringCase);
    yNames.erase(std::unique(yNames.begin(), yNames.end()), yNames.end());
    if (yNames.size() > static_cast<size_t>(kMaxSeries)) {
        err << "Cannot display series. Maximum is 10 series.\n";
        return kChartUsage;
    }

    try {
        table.Load(*model, positional[0]);
    } catch (const std::exception& e) {
        err << "quillan-chart: " << positional[0] << ": " << e.what() << "\n";
        return kChartFailed;
    }
    ObservationSet observations;
    if (!observationFile.empty()) {
        try {
            observations = ReadObservationFile(*model, observationFile);
        } catch (const std::exception& e) {
            err << "quillan-chart: " << observationFile << ": " << e.what() << "\n";
            return kChartFailed;
        }
    }
    TOutputChart chart;
    chart.SetTitle(QString::fromStdString(model->ModelDef.ModelName));
    chart.resize(width, height);
    if (!chart.Update(table, xName, yNames, plotAs)) {
        err << "Cannot update chart. Invalid series.\n";
        return kChartFailed;
    }
    chart.SetObservations(observations);
    chart.DrawOverlays(table);
    chart.TakeInOverlays();
    if (logX) chart.SetAxisLogarithmic(true, true);
    if (logY) chart.SetAxisLogarithmic(false, true);
    try {
        chart.Export(QString::fromLocal8Bit(positional[1].c_str()), width, height);
    } catch (const std::exception& e) {
        err << "quillan-chart: " << positional[1] << ": " << e.what() << "\n";
        return kChartFailed;
    }
    return kChartWritten;
}

}  // namespace quillan
