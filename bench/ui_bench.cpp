// Speed and memory of the output display on a long run: 100,001 rows of 65
// fields (quillan-run of the examples for 10,000 years at a time step of
// 0.1). Loading the table, a chart update of ten series, and scrolling the
// table to its last row and back. Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>

#include "model/equations.h"
#include "model/stypes.h"
#include "run/simulation.h"
#include "ui/display.h"
#include "test_paths.h"

using namespace quillan;

namespace {

// Resident and peak memory of this process, in MB.
double ReadStatusMB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

QTemporaryDir& Scratch() {
    static QTemporaryDir dir;
    return dir;
}

// quillan-run writing the long run's output file to `path`.
void RunTool(const QString& path) {
    QProcess run;
    run.start(QString::fromStdString(quillan::testpaths::TestPath(QUILLAN_RUN_EXE)),
              {QString::fromStdString(quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR "/forest.par")), QString::fromStdString(quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR "/forest.drr")),
               path, QStringLiteral("--stop"), QStringLiteral("10000"), QStringLiteral("--time-step"),
               QStringLiteral("0.1")});
    run.waitForFinished(-1);
}

// The long run's output file, made once.
const QString& BigFile() {
    static QString path;
    if (path.isEmpty()) {
        path = Scratch().filePath(QStringLiteral("big.out"));
        RunTool(path);
    }
    return path;
}

std::unique_ptr<TFmDisplayData> NewDisplay() {
    StartModel();
    auto display = std::make_unique<TFmDisplayData>();
    display->DisplayFileName = BigFile();
    return display;
}

// A display of the long run, loaded and shown as the table or the chart.
std::unique_ptr<TFmDisplayData> ShownDisplay(bool tableMode) {
    auto display = NewDisplay();
    display->LoadOutputFile();
    display->TableMode = tableMode;
    display->ReloadOnShow = false;
    display->resize(1280, 900);
    display->show();
    QCoreApplication::processEvents();
    return display;
}

// Selects the first ten series after Time.
void SelectTenSeries(TFmDisplayData& display) {
    for (int i = 0, n = 0; i < display.LbxSeries->count() && n < 10; ++i) {
        QListWidgetItem* item = display.LbxSeries->item(i);
        if (item->text() == QLatin1String("Time")) continue;
        item->setSelected(true);
        ++n;
    }
}

void BM_LoadTable(benchmark::State& state) {
    auto display = NewDisplay();
    double above = 0, peakAbove = 0;
    for (auto _ : state) {
        state.PauseTiming();
        display->ClearTable();
        QCoreApplication::processEvents();
        const double empty = ReadStatusMB("VmRSS:");
        ResetPeak();
        state.ResumeTiming();
        display->LoadOutputFile();
        state.PauseTiming();
        above = ReadStatusMB("VmRSS:") - empty;
        peakAbove = ReadStatusMB("VmHWM:") - empty;
        state.ResumeTiming();
    }
    state.counters["rows"] = display->Table.DataRowCount();
    state.counters["MB_above_empty"] = above;
    state.counters["peak_MB_above_empty"] = peakAbove;
}
BENCHMARK(BM_LoadTable)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole program's view: an empty window first, then the file loaded.
void BM_LoadTableIntoANewWindow(benchmark::State& state) {
    double above = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto display = NewDisplay();
        display->TableMode = true;
        display->ReloadOnShow = false;
        display->show();
        QCoreApplication::processEvents();
        const double empty = ReadStatusMB("VmRSS:");
        state.ResumeTiming();
        display->LoadOutputFile();
        display->SgModelOutput->viewport()->repaint();
        state.PauseTiming();
        above = ReadStatusMB("VmRSS:") - empty;
        display.reset();
        state.ResumeTiming();
    }
    state.counters["MB_above_empty_window"] = above;
}
BENCHMARK(BM_LoadTableIntoANewWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateChartTenSeries(benchmark::State& state) {
    auto display = ShownDisplay(false);
    SelectTenSeries(*display);
    // The update redraws the chart.
    for (auto _ : state) display->UpdateChart();
    state.counters["points"] = display->ChOutput->Series(1)->data()->size() * 10.0;
}
BENCHMARK(BM_UpdateChartTenSeries)->Unit(benchmark::kMillisecond);

// Update Chart as a user sees it after a run: the file loaded, then ten
// series drawn.
void BM_LoadAndUpdateChartTenSeries(benchmark::State& state) {
    auto display = ShownDisplay(false);
    SelectTenSeries(*display);
    for (auto _ : state) {
        display->LoadOutputFile();
        display->UpdateChart();
        display->ChOutput->replot(QCustomPlot::rpImmediateRefresh);
    }
}
BENCHMARK(BM_LoadAndUpdateChartTenSeries)->Unit(benchmark::kMillisecond);

// The drawing alone, as when the window is resized.
void BM_RedrawTenSeries(benchmark::State& state) {
    auto display = ShownDisplay(false);
    SelectTenSeries(*display);
    display->UpdateChart();
    for (auto _ : state) display->ChOutput->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_RedrawTenSeries)->Unit(benchmark::kMillisecond);

void BM_ScrollTableToTheEndAndBack(benchmark::State& state) {
    auto display = ShownDisplay(true);
    OutputTableView* view = display->SgModelOutput;
    for (auto _ : state) {
        view->scrollToBottom();
        view->viewport()->repaint();
        view->FrozenColumn()->viewport()->repaint();
        view->scrollToTop();
        view->viewport()->repaint();
        view->FrozenColumn()->viewport()->repaint();
    }
    state.counters["last_row"] = display->Table.DataRowCount();
}
BENCHMARK(BM_ScrollTableToTheEndAndBack)->Unit(benchmark::kMillisecond);

// One screenful further at a time, as a held-down Page Down does.
void BM_PageDownOneScreen(benchmark::State& state) {
    auto display = ShownDisplay(true);
    QScrollBar* bar = display->SgModelOutput->verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value = (value + bar->pageStep()) % bar->maximum();
        bar->setValue(value);
        display->SgModelOutput->viewport()->repaint();
    }
}
BENCHMARK(BM_PageDownOneScreen)->Unit(benchmark::kMicrosecond);

// quillan-run writing the long run's file, and quillan-chart drawing ten of
// its series into a PNG, each from start to end as a user runs them: the
// chart should take at most 0.7 times the run's time.
void BM_RunToolWritesTheLongRun(benchmark::State& state) {
    const QString path = Scratch().filePath(QStringLiteral("again.out"));
    for (auto _ : state) RunTool(path);
}
BENCHMARK(BM_RunToolWritesTheLongRun)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChartToolTenSeries(benchmark::State& state) {
    QStringList args{BigFile(), Scratch().filePath(QStringLiteral("ten.png"))};
    for (const char* name : {"plant C", "plant N", "plant P", "Detrital C", "Detrital N", "Detrital P",
                             "Inorganic N", "Inorganic P", "NPP", "effort C"})
        args << QStringLiteral("--y") << QLatin1String(name);
    for (auto _ : state) {
        QProcess chart;
        chart.start(QString::fromStdString(quillan::testpaths::TestPath(QUILLAN_CHART_EXE)), args);
        chart.waitForFinished(-1);
        if (chart.exitCode() != 0) state.SkipWithError("quillan-chart failed");
    }
}
BENCHMARK(BM_ChartToolTenSeries)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
