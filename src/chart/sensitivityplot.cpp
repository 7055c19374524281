/*
 * Reads a CSV table of sensitivity indices, keeps the rows of one output and draws them on a
 * window-less QCustomPlot that is written out as PNG, PDF or SVG. ReadIndexTable parses and checks
 * the file, OutputRows picks the output, and PlotSensitivity chooses the kind of plot from the
 * header's columns: mu_star and sigma give a Morris scatter, the six Sobol columns give paired
 * bars with intervals, and rho gives single bars. Errors raised while plotting are prefixed with
 * the table's path, while a missing or ambiguous output is a usage error. SweepPlot checks the
 * image file's extension before any of this.
 */
#include "chart/sensitivityplot.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "chart/outputchart.h"
#include "chart/qtext.h"
#include "cmdline/runargs.h"
#include "files/textfile.h"
#include "files/tidytable.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/symbols.h"

namespace quillan {

namespace {


// Every row has as many fields as the header, because ReadIndexTable refuses any other row. Column
// gives the index of the first header field with that name, or -1 when there is none.
struct IndexTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    int Column(const std::string& name) const {
        const auto at = std::find(header.begin(), header.end(), name);
        return at == header.end() ? -1 : static_cast<int>(at - header.begin());
    }
};

// The first line that is not blank and not a '#' line is taken as the header. lineNo counts
// skipped lines too, so the numbers in error messages match the file's own lines.
IndexTable ReadIndexTable(const std::string& path) {
    LineReader reader;
    reader.Open(path);
    IndexTable t;
    std::string line;
    int lineNo = 0;
    while (reader.ReadLine(line)) {
        ++lineNo;
        if (TrimBlanks(line).empty() || line[0] == '#') continue;  // '#' lines of earlier versions
        std::vector<std::string> fields;
        try {
            fields = SplitCsvLine(line);
        } catch (const Exception& e) {
            throw Exception(path + " line " + std::to_string(lineNo) + ": " + e.what());
        }
        if (t.header.empty()) {
            t.header = fields;
            continue;
        }
        if (fields.size() != t.header.size())
            throw Exception(path + " line " + std::to_string(lineNo) + ": expected " +
                            std::to_string(t.header.size()) + " fields, found " + std::to_string(fields.size()));
        t.rows.push_back(fields);
    }
    // Later code reads r[0] and r[1] unchecked, so these two columns must come first. An empty
    // file has no header, so Column gives -1 and the file is refused here.
    if (t.Column("output") != 0 || t.Column("parameter") != 1)
        throw Exception(path + ": not a table of sensitivity indices (quillan-sweep analyse -o): its header must "
                               "begin with output,parameter");
    return t;
}

// An empty cell becomes NaN, which means "not given"; callers skip it through std::isfinite. Text
// that is present but not a number raises an Exception.
double Number(const std::string& text) {
    double v = std::numeric_limits<double>::quiet_NaN();
    if (!text.empty() && !TryStrToFloat(text, v)) throw Exception("'" + text + "' is not a number");
    return v;
}

// The rows of one output: the one named, or the only one.
std::vector<std::vector<std::string>> OutputRows(const IndexTable& t, const std::string& path, std::string& var) {
    // Each distinct output is listed once, in the order it first appears.
    std::vector<std::string> outputs;
    for (const auto& r : t.rows)
        if (std::find(outputs.begin(), outputs.end(), r[0]) == outputs.end()) outputs.push_back(r[0]);
    if (outputs.empty()) throw Exception(path + ": the table has no indices");
    // Which output to draw is the command line's choice: a usage error.
    if (var.empty()) {
        if (outputs.size() > 1)
            throw UsageError(path + " holds the indices of several outputs (" + JoinWords(outputs, "and") +
                             "): choose one with --var");
        var = outputs[0];
    } else if (std::find(outputs.begin(), outputs.end(), var) == outputs.end()) {
        throw UsageError(path + " has no output '" + var + "' (it has " + JoinWords(outputs, "and") + ")");
    }
    // The rows keep their file order, and this order sets each parameter's place along the bar
    // axis.
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : t.rows)
        if (r[0] == var) rows.push_back(r);
    return rows;
}

void StyleAxes(QCustomPlot& plot, const QString& title, const QString& x, const QString& y) {
    // The new row 0 puts the title above the axis rectangle.
    plot.plotLayout()->insertRow(0);
    auto* text = new QCPTextElement(&plot, title, QFont(plot.font().family(), 12, QFont::Bold));
    plot.plotLayout()->addElement(0, 0, text);
    plot.xAxis->setLabel(x);
    plot.yAxis->setLabel(y);
}

// Each parameter with a finite mu* and sigma becomes a disc labelled with its name, just up and to
// the right of it. Both axes start at 0 and reach 15% beyond the largest value: an xMax of 2 gives
// 0 to 2.3, and 0 to 1 when no value is positive.
void MorrisPlot(QCustomPlot& plot, const IndexTable& t, const std::vector<std::vector<std::string>>& rows,
                const std::string& var) {
    const int muStar = t.Column("mu_star"), sigma = t.Column("sigma");
    auto* points = plot.addGraph();
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(31, 119, 180), 9));
    double xMax = 0, yMax = 0;
    int drawn = 0;
    for (const auto& r : rows) {
        const double x = Number(r[static_cast<size_t>(muStar)]), y = Number(r[static_cast<size_t>(sigma)]);
        // A row missing either value is skipped. Only a table where no row has both raises an
        // error.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        points->addData(x, y);
        auto* label = new QCPItemText(&plot);
        label->position->setCoords(x, y);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        label->setPadding(QMargins(6, 0, 0, 4));
        label->setText(Q(r[1]));
        xMax = std::max(xMax, x);
        yMax = std::max(yMax, y);
        ++drawn;
    }
    if (drawn == 0)
        throw Exception("no parameter of " + var + " has both mu* and sigma (sigma needs two trajectories or more)");
    plot.xAxis->setRange(0, xMax > 0 ? xMax * 1.15 : 1);
    plot.yAxis->setRange(0, yMax > 0 ? yMax * 1.15 : 1);
    StyleAxes(plot, Q("Morris elementary effects on " + var), QStringLiteral("μ* (mean absolute effect)"),
              QStringLiteral("σ (standard deviation of the effects)"));
}

// Bars per parameter, one set per index, with intervals where given.
struct BarSet {
    QString name;
    int value, low, high;  // columns; low and high -1 without intervals
    QColor color;
};

// Parameter k sits at x = k + 1, with its name as the tick label. The sets share one QCPBarsGroup,
// so their bars stand side by side within 0.8 of a unit: with two sets, each bar is 0.4 wide. The
// range from 0.3 to n + 0.7 leaves a margin at both ends.
void BarPlot(QCustomPlot& plot, const std::vector<std::vector<std::string>>& rows, const std::vector<BarSet>& sets,
             const QString& title, const QString& yLabel) {
    auto* group = new QCPBarsGroup(&plot);
    QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
    for (size_t k = 0; k < rows.size(); ++k) ticker->addTick(static_cast<double>(k + 1), Q(rows[k][1]));
    plot.xAxis->setTicker(ticker);
    plot.xAxis->setSubTicks(false);
    plot.xAxis->setTickLength(0, 4);
    plot.xAxis->setRange(0.3, static_cast<double>(rows.size()) + 0.7);
    double yMin = 0, yMax = 0;
    const double width = 0.8 / static_cast<double>(sets.size());
    for (const BarSet& set : sets) {
        auto* bars = new QCPBars(plot.xAxis, plot.yAxis);
        bars->setName(set.name);
        bars->setWidth(width);
        bars->setPen(QPen(set.color.darker(130)));
        bars->setBrush(set.color);
        bars->setBarsGroup(group);
        QCPErrorBars* errors = nullptr;
        // Error bars come only with interval columns. They hold distances below and above the
        // bar's value, not the interval's ends.
        if (set.low >= 0) {
            errors = new QCPErrorBars(plot.xAxis, plot.yAxis);
            errors->removeFromLegend();
            errors->setDataPlottable(bars);
            errors->setPen(QPen(Qt::black));
            errors->setSymbolGap(0);
        }
        for (size_t k = 0; k < rows.size(); ++k) {
            double v = Number(rows[k][static_cast<size_t>(set.value)]);
            if (!std::isfinite(v)) v = 0;  // not computed: no bar
            bars->addData(static_cast<double>(k + 1), v);
            yMin = std::min(yMin, v);
            yMax = std::max(yMax, v);
            if (errors != nullptr) {
                const double lo = Number(rows[k][static_cast<size_t>(set.low)]);
                const double hi = Number(rows[k][static_cast<size_t>(set.high)]);
                const bool have = std::isfinite(lo) && std::isfinite(hi);
                // A missing interval still adds a zero-length entry, so each error datum stays
                // paired by index with its bar.
                errors->addData(have ? v - lo : 0, have ? hi - v : 0);
                if (have) {
                    yMin = std::min(yMin, lo);
                    yMax = std::max(yMax, hi);
                }
            }
        }
    }
    // span is at least 1, so values that are all zero still get a range. The axis starts at 0
    // unless some value is negative, in which case it starts 5% of span below the lowest; it ends
    // 8% of span above the highest. Values from 0 to 0.9 give 0 to 0.972.
    const double span = yMax - yMin > 0 ? yMax - yMin : 1;
    plot.yAxis->setRange(yMin < 0 ? yMin - span * 0.05 : 0, yMax + span * 0.08);
    // The legend is shown only when there are several sets to tell apart, and it sits at the top
    // right.
    plot.legend->setVisible(sets.size() > 1);
    plot.axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    StyleAxes(plot, title, QStringLiteral("parameter"), yLabel);
}

}  // namespace

// The extension is checked before the table is read, and a bad one is reported as a usage error.
void SweepPlot(const std::string& indicesPath, const std::string& imagePath, const std::string& var) {
    if (!OutputChart::KnownExportFormat(QString::fromLocal8Bit(imagePath.c_str())))
        throw UsageError("the image file must end in .png, .pdf or .svg: " + imagePath);
    PlotSensitivity(indicesPath, imagePath, var);
}

void PlotSensitivity(const std::string& indicesPath, const std::string& imagePath, const std::string& var,
                     int width, int height) {
    const IndexTable t = ReadIndexTable(indicesPath);
    std::string output = var;
    const auto rows = OutputRows(t, indicesPath, output);
    QCustomPlot plot;
    plot.resize(width, height);
    // need is true only when every named column is in the header.
    const auto need = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (t.Column(n) < 0) return false;
        return true;
    };
    try {
        // The kinds are tried in this order, so a header that carries both Morris and Sobol
        // columns is drawn as Morris.
        if (need({"mu_star", "sigma"})) {
            MorrisPlot(plot, t, rows, output);
        } else if (need({"first", "first_low", "first_high", "total", "total_low", "total_high"})) {
            BarPlot(plot, rows,
                    {{QStringLiteral("first order"), t.Column("first"), t.Column("first_low"), t.Column("first_high"),
                      QColor(31, 119, 180)},
                     {QStringLiteral("total"), t.Column("total"), t.Column("total_low"), t.Column("total_high"),
                      QColor(255, 127, 14)}},
                    Q("Sobol indices of " + output + " with 95% bootstrap intervals"),
                    QStringLiteral("Sobol index"));
        } else if (need({"rho"})) {
            BarPlot(plot, rows, {{QStringLiteral("rho"), t.Column("rho"), -1, -1, QColor(31, 119, 180)}},
                    Q("Spearman rank correlations with " + output), QStringLiteral("rank correlation"));
        } else {
            throw Exception("the columns are not those of Morris, Sobol or rank indices");
        }
    } catch (const Exception& e) {
        // The path is prefixed only to errors raised while plotting. OutputRows has already run
        // before this point.
        throw Exception(indicesPath + ": " + e.what());
    }
    plot.replot();
    ExportPlot(plot, Q("Sensitivity of " + output), QString::fromLocal8Bit(imagePath.c_str()), width, height);
}

}  // namespace quillan
