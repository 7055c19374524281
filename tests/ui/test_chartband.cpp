// Predictive bands on the output chart: the median line and the shaded band
// under the series and the observations, scaled as the series, taken into
// the axis ranges; and quillan-chart --band.
#include <QImage>

#include <string>
#include <vector>

#include "display_fixture.h"
#include "ensemble/band.h"
#include "files/tidytable.h"

using namespace quillan;

namespace {

// plant C of the output files below: 1000, 1200, ... at times 0 to 4.
const std::vector<double> kSeries{1000, 1200, 1400, 1600, 1800};

// A band of plant C at times 0 to 4: quantile i at the series' value plus
// offsets[i].
PredictiveBand PlantCBand(const std::vector<double>& quantiles, const std::vector<double>& offsets,
                          const std::vector<double>& times = Times(5)) {
    PredictiveBand band;
    band.vars = {"plant C"};
    band.quantiles = quantiles;
    band.times = times;
    for (size_t t = 0; t < times.size(); ++t)
        for (const double offset : offsets) band.values.push_back(kSeries[t % kSeries.size()] + offset);
    return band;
}

// The band of most tests: 2.5% 500 below the series, the median 500 above
// it, 97.5% 1500 above it (beyond the series' largest value).
PredictiveBand WideBand() { return PlantCBand(DefaultBandQuantiles(), {-500, 500, 1500}); }

bool IsWhite(QRgb pixel) { return (pixel & 0xFFFFFF) == 0xFFFFFF; }

// Whether a pixel within one of (x, y) is pure red, series 1's colour.
bool RedNear(const QImage& image, double x, double y) {
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const QPoint p(qRound(x) + dx, qRound(y) + dy);
            if (image.rect().contains(p) && (image.pixel(p) & 0xFFFFFF) == 0xFF0000) return true;
        }
    return false;
}

class ChartBandTest : public ChartToolTest {
protected:
    void SetUp() override {
        ChartToolTest::SetUp();
        if (HasFatalFailure()) return;
        WriteOutput(Path("c.out"), Times(5), {{kPlantC, kSeries}});
        Load(Path("c.out"));
        chart.SetTitle(d->ChOutput->Title());
        chart.resize(600, 400);
    }
    // The chart of plant C as quillan-chart draws it, with `band`.
    void Draw(const PredictiveBand* band, TPlotAs plotAs = TPlotAs::Actual, const char* x = "Time") {
        ASSERT_TRUE(chart.Update(d->Table, x, {"plant C"}, plotAs));
        if (band != nullptr) chart.SetBands(*band);
        else chart.ClearBands();
        chart.DrawOverlays(d->Table);
        chart.TakeInOverlays();
        chart.replot();
    }
    QImage Image() { return chart.toPixmap(600, 400).toImage(); }
    // The legend texts of the chart.
    QStringList LegendTexts() const {
        QStringList texts;
        for (int i = 0; i < chart.legend->itemCount(); ++i)
            if (auto* item = qobject_cast<QCPPlottableLegendItem*>(chart.legend->item(i)))
                texts << item->plottable()->name();
        return texts;
    }
    void WriteBand(const QString& path, const PredictiveBand& band) {
        WriteCsvTable(path.toStdString(), BandTable(band));
    }
    OutputChart chart;
};

}  // namespace

// Between the median line and the top of the band the plot is tinted with
// the series' colour, where it is white without the band; the median line
// runs where no series point is; the legend names the band.
TEST_F(ChartBandTest, MedianLineAndShadedBandAreDrawn) {
    const PredictiveBand band = WideBand();
    Draw(&band);
    const double F = chart.PowerOfTen();
    ASSERT_EQ(F, 1000);
    ASSERT_EQ(chart.BandGraphs().size(), 3);
    EXPECT_TRUE(chart.BandProblem().isEmpty());
    // One Y range with and without the band, which widens it.
    chart.SetAxisScale(false, false, 0, 0, 4);
    const QImage with = Image();
    // At time 1.3, between the median (1760) and the top (2760), off the
    // grid; the axes as the image was drawn.
    const double x = chart.xAxis->coordToPixel(1.3);
    const double inside = chart.yAxis->coordToPixel(2.26), median = chart.yAxis->coordToPixel(1.76);
    Draw(nullptr);
    EXPECT_TRUE(chart.BandGraphs().isEmpty());
    chart.SetAxisScale(false, false, 0, 0, 4);
    const QImage without = Image();
    ASSERT_EQ(chart.yAxis->coordToPixel(2.26), inside) << "the same axes";
    ASSERT_TRUE(IsWhite(without.pixel(qRound(x), qRound(inside)))) << "a place off the grid";
    const QRgb tint = with.pixel(qRound(x), qRound(inside));
    EXPECT_FALSE(IsWhite(tint));
    EXPECT_EQ(qRed(tint), 255) << "red, lightened";
    EXPECT_GT(qGreen(tint), 100);
    EXPECT_LT(qGreen(tint), 250);
    EXPECT_EQ(qGreen(tint), qBlue(tint));
    EXPECT_TRUE(RedNear(with, x, median));
    EXPECT_FALSE(RedNear(without, x, median));
    Draw(&band);
    EXPECT_EQ(LegendTexts(), (QStringList{"plant C", "plant C median, 95% model band"}));
}

// The band lies under the series and the observations: its layer is below
// the series' and the overlays'.
TEST_F(ChartBandTest, TheBandLiesUnderTheSeriesAndTheObservations) {
    const PredictiveBand band = WideBand();
    Draw(&band);
    QCPLayer* bands = chart.BandLayer();
    for (const QCPGraph* g : chart.BandGraphs()) EXPECT_EQ(g->layer(), bands);
    EXPECT_LT(bands->index(), chart.Series(1)->layer()->index());
    EXPECT_LT(chart.Series(1)->layer()->index(), chart.OverlayLayer()->index());
}

// The band's values go through the power of ten and the "Plot as" mode of
// the series, and the Y range takes in the whole band.
TEST_F(ChartBandTest, TheBandIsScaledAsTheSeriesAndWidensTheRange) {
    const PredictiveBand band = WideBand();
    struct Case {
        TPlotAs plotAs;
        double top0;  // the band's top at time 0 as plotted (2500 at first)
    };
    for (const Case c : {Case{TPlotAs::Actual, 2.5}, Case{TPlotAs::Relative, 2.5}, Case{TPlotAs::Cumulative, 1500}}) {
        SCOPED_TRACE(static_cast<int>(c.plotAs));
        Draw(&band, c.plotAs);
        ASSERT_EQ(chart.BandGraphs().size(), 3);
        const QCPGraph* top = chart.BandGraphs()[1];
        ASSERT_EQ(top->data()->size(), 5);
        EXPECT_DOUBLE_EQ(top->data()->at(0)->value, c.top0);
        // The top at time 4 (3300 at first) is inside the Y range.
        EXPECT_GE(chart.AxisSettings(false).maximum, top->data()->at(4)->value);
        EXPECT_LE(chart.AxisSettings(false).minimum, chart.BandGraphs()[0]->data()->at(0)->value);
    }
    // The series alone end at 1.8 (x 1000); the band reaches 3.3.
    Draw(nullptr);
    EXPECT_LT(chart.AxisSettings(false).maximum, 2.5);
}

// Bands of other quantiles: no line without the 0.5 quantile, no shading
// with a single quantile.
TEST_F(ChartBandTest, LineAndShadingFollowTheQuantiles) {
    struct Case {
        std::vector<double> quantiles, offsets;
        int graphs;
        const char* legend;
    };
    const Case cases[] = {
        {{0.1, 0.9}, {-300, 300}, 2, "plant C 80% model band"},
        {{0.5}, {100}, 1, "plant C median"},
        {{0.05, 0.25, 0.5, 0.75, 0.95}, {-400, -100, 0, 100, 400}, 3, "plant C median, 90% model band"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const PredictiveBand band = PlantCBand(c.quantiles, c.offsets);
        Draw(&band);
        EXPECT_EQ(chart.BandGraphs().size(), c.graphs);
        EXPECT_EQ(LegendTexts(), (QStringList{"plant C", c.legend}));
    }
}

// quillan-chart --band draws the chart above: the same SVG.
TEST_F(ChartBandTest, TheToolDrawsTheBand) {
    WriteBand(Path("band.csv"), WideBand());
    ASSERT_EQ(Chart({P("c.out"), P("tool.svg"), "--y", "plant C", "--band", P("band.csv"), "--size", "600x400"}), 0);
    const PredictiveBand band = WideBand();
    Draw(&band);
    chart.Export(Path("chart.svg"), 600, 400);
    const QString tool = ReadAll(Path("tool.svg"));
    EXPECT_TRUE(tool.contains(">plant C median, 95% model band</text>"));
    EXPECT_EQ(tool, ReadAll(Path("chart.svg")));
}

// A band that does not fit the chart is an error with the reason; no image
// is written.
TEST_F(ChartBandTest, TheToolRefusesABandThatDoesNotFit) {
    PredictiveBand npp = WideBand();
    npp.vars = {"NPP"};
    WriteBand(Path("npp.csv"), npp);
    WriteBand(Path("late.csv"), PlantCBand(DefaultBandQuantiles(), {-1, 0, 1}, {10, 11, 12}));
    WriteBand(Path("band.csv"), WideBand());
    WriteAll(Path("bad.csv"), QStringLiteral("Time,plant C q0.5\n0,1\n"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string c = P("c.out");
    const Case cases[] = {
        {"none of the series", {"--band", P("npp.csv")}, 1,
         P("npp.csv") + ": none of the plotted series is in the band (it has NPP)"},
        {"times apart", {"--band", P("late.csv")}, 1,
         P("late.csv") + ": the band's times (10 to 12) do not overlap the output's (0 to 4)"},
        {"X not the time", {"--band", P("band.csv"), "--x", "plant N"}, 1,
         "a band is drawn against Time only, not against plant N"},
        {"no such file", {"--band", P("none.csv")}, 1, P("none.csv") + ": File not found"},
        {"not a band", {"--band", P("bad.csv")}, 1, P("bad.csv") + " line 1: the header must begin with \"time\""},
        {"no file named", {"--band"}, 2, "--band needs a band file"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args{c, P("b.png"), "--y", "plant C"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        std::string err;
        EXPECT_EQ(Chart(args, &err), k.status);
        EXPECT_NE(err.find(k.message), std::string::npos) << err;
        EXPECT_FALSE(QFileInfo::exists(Path("b.png")));
    }
    // A band with some of the plotted series: those get it, the rest are
    // drawn as without it.
    std::string err;
    EXPECT_EQ(Chart({c, P("two.png"), "--y", "plant C", "--y", "plant N", "--band", P("band.csv")}, &err), 0) << err;
}
