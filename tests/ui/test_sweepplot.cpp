// quillan-sweep plot: Morris and Sobol indices drawn with the chart code,
// one output at a time, as PNG, PDF or SVG; and what it refuses.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "call_main.h"
#include "chart/sensitivityplot.h"
#include "cli/sweep.h"

namespace quillan {
namespace {

// Each test gets its own scratch directory for the tables and images; err collects the tool's
// error text and is reused across calls.
class SweepPlotTest : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    // Writes in binary mode so the CRLF line endings of the tables reach the file unchanged, then
    // returns the full path.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(P(name), std::ios::binary) << text;
        return P(name);
    }
    // Runs "quillan-sweep plot" followed by args through SweepMain with the SweepPlot chart hook,
    // discarding standard output; err is cleared first so each call's message can be checked on
    // its own.
    int Plot(const std::vector<std::string>& args) {
        err.str("");
        std::vector<std::string> all{"plot"};
        all.insert(all.end(), args.begin(), args.end());
        std::ostringstream out;
        return CallMain("quillan-sweep", all, [&](int argc, const char** argv) {
            return SweepMain(argc, argv, out, err, SweepPlot);
        });
    }
    // Returns an empty string when the file cannot be opened, so a missing image fails the
    // contains checks below instead of stopping the test.
    QString Read(const std::string& name) const {
        QFile f(QString::fromStdString(P(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir;
    std::ostringstream err;
};

// Morris indices for two outputs, NPP and plant C; the NPP row for KN has an empty sigma.
const char* const kMorris =
    "output,parameter,mu_star,mu,sigma\r\n"
    "NPP,Pmax,64.0,64.0,4.8\r\nNPP,KC,40.6,-40.6,5.5\r\nNPP,KN,26.3,-26.3,\r\n"
    "plant C,Pmax,575.8,575.8,50.7\r\nplant C,KC,314.6,-314.6,24.9\r\nplant C,KN,100.8,-100.8,5.7\r\n";

// Sobol indices for a single output, NPP; the KC row has empty bounds for its total interval.
const char* const kSobol =
    "output,parameter,first,first_low,first_high,total,total_low,total_high\r\n"
    "NPP,Pmax,0.7,0.6,0.8,0.8,0.7,0.9\r\nNPP,KC,0.2,0.1,0.3,0.25,,\r\n";

TEST_F(SweepPlotTest, MorrisPointsAreLabelledWithTheirParameters) {
    const std::string indices = Write("mu.csv", kMorris);
    // The table holds two outputs, so --var must pick one; here the name is a separate argument,
    // and below it is joined as --var=NPP.
    ASSERT_EQ(Plot({indices, P("mu.svg"), "--var", "plant C"}), 0) << err.str();
    const QString svg = Read("mu.svg");
    EXPECT_TRUE(svg.contains(">Morris elementary effects on plant C</text>")) << svg.left(400).toStdString();
    for (const char* p : {"Pmax", "KC", "KN"})
        EXPECT_TRUE(svg.contains(QStringLiteral(">%1</text>").arg(p))) << p;
    // a parameter without sigma (one trajectory) is left out, the others drawn
    ASSERT_EQ(Plot({indices, P("npp.svg"), "--var=NPP"}), 0) << err.str();
    const QString npp = Read("npp.svg");
    EXPECT_TRUE(npp.contains(">Pmax</text>"));
    EXPECT_FALSE(npp.contains(">KN</text>"));
}

TEST_F(SweepPlotTest, SobolBarsWithIntervalsInEveryFormat) {
    const std::string indices = Write("s.csv", kSobol);
    // The default PNG is expected at 1200 by 800 pixels.
    ASSERT_EQ(Plot({indices, P("s.png")}), 0) << err.str();  // one output: no --var needed
    const QImage image(QString::fromStdString(P("s.png")));
    EXPECT_EQ(image.size(), QSize(1200, 800));
    ASSERT_EQ(Plot({indices, P("s.pdf")}), 0) << err.str();
    EXPECT_TRUE(Read("s.pdf").startsWith("%PDF"));
    ASSERT_EQ(Plot({indices, P("s.svg")}), 0) << err.str();
    // The title, both legend entries and both parameter names must each appear as the full text of
    // an SVG text element.
    const QString svg = Read("s.svg");
    for (const char* text : {"Sobol indices of NPP with 95% bootstrap intervals", "first order", "total", "Pmax", "KC"})
        EXPECT_TRUE(svg.contains(QStringLiteral(">%1</text>").arg(text))) << text;
}

TEST_F(SweepPlotTest, Refusals) {
    const std::string morris = Write("mu.csv", kMorris);
    // This table has a header but no index columns, so it must be refused as input rather than as
    // usage.
    const std::string other = Write("runs.csv", "run,Pmax\r\n1,2\r\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Usage mistakes exit with status 2 and bad or missing input with 1; each message only has to
    // occur somewhere in err.
    const Case cases[] = {
        {{morris, P("a.png")}, 2, "holds the indices of several outputs (NPP and plant C): choose one with --var"},
        {{morris, P("a.png"), "--var", "BC"}, 2, "has no output 'BC' (it has NPP and plant C)"},
        {{morris, P("a.bmp"), "--var", "NPP"}, 2, "the image file must end in .png, .pdf or .svg"},
        {{morris}, 2, "plot takes a table of indices and an image file"},
        {{morris, P("a.png"), "--var", "NPP", "--var", "BC"}, 2, "give --var once"},
        {{other, P("a.png")}, 1, "not a table of sensitivity indices"},
        {{P("none.csv"), P("a.png")}, 1, "File not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Plot(c.args), c.status) << c.message;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    // Every call above is refused, so none of them may leave an image behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(P("a.png"))));
    // without the chart library the tool says so
    std::ostringstream out;
    // Here SweepMain is given no plot function, and the same request must fail with status 1
    // instead of drawing.
    EXPECT_EQ(CallMain("quillan-sweep", {"plot", morris, P("a.png")},
                       [&](int argc, const char** argv) { return SweepMain(argc, argv, out, err); }),
              1);
    EXPECT_NE(err.str().find("built without the chart library"), std::string::npos);
}

}  // namespace
}  // namespace quillan
