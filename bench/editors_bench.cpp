// The editors' speed: the driver file viewer opening and saving a daily
// driver file of 1,000 years (365,000 rows), and the parameter editor opening
// with its processes computed. Run without a display (offscreen).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "files/driverfile.h"
#include "files/paramfile.h"
#include "files/textfile.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/simulation.h"
#include "ui/note.h"
#include "ui/params.h"
#include "ui/prompt.h"
#include "test_paths.h"

namespace {

using namespace quillan;

// Answers the save dialog with a fixed path and every question with OK.
class BenchPrompt : public Prompt {
public:
    // The path SaveFile hands back; the save benchmark sets it to a file in the scratch directory
    // before it clicks Save.
    QString savePath;
    Answer Message(Kind, Buttons, const QString&) override { return Answer::OK; }
    // No file is ever chosen in an open dialog.
    std::optional<QString> OpenFile(QWidget*, const FileRequest&) override { return std::nullopt; }
    std::optional<QString> SaveFile(QWidget*, const FileRequest&) override { return savePath; }
    // Returns 0 at once, without running the dialog, so no benchmark blocks on a modal window.
    int ShowModal(QDialog&) override { return 0; }
    void Beep() override {}
};

// One temporary directory for the whole process, made on the first call and shared by every
// benchmark here; QTemporaryDir removes it with its contents at exit.
QTemporaryDir& Scratch() {
    static QTemporaryDir dir;
    return dir;
}

// A daily driver file of 1,000 years: 365,000 rows of full-precision numbers.
std::string DailyDriverFile() {
    // The cached path makes the 365,000-row file be written only once per process, so both driver
    // viewer benchmarks read the same file.
    static std::string path;
    if (!path.empty()) return path;
    path = Scratch().filePath(QStringLiteral("daily.drr")).toStdString();
    driverarray d = Drivers;
    OpenDriverFile(path, ModelDef.NumDrivers, d, true);
    for (int i = 0; i < 365000; ++i) {
        // Time in years: row i is at i/365, so row 730 is t = 2.0 and the last row is just under t
        // = 1,000.
        const double t = i / 365.0;
        d[1].Value = 280 + 0.28 * t;
        d[2].Value = 1 + 0.2 * std::sin(t);
        d[3].Value = 0.05;
        // Over each year driver 4 swings between 3 and 19, while driver 1 climbs 0.28 a year, from
        // 280 to about 560 by the end.
        d[4].Value = 11 + 8 * std::sin(2 * M_PI * t);
        WriteDriverLine(t, ModelDef.NumDrivers, d);
    }
    CloseDriverFile();
    return path;
}

void Prepare() { StartModel(); }

void BM_DriverViewerOpen365kRows(benchmark::State& state) {
    Prepare();
    DriverFileName = DailyDriverFile();
    BenchPrompt prompt;
    SetPrompt(&prompt);
    TFmNote viewer;
    for (auto _ : state) {
        // Timed: the activation, the show and the events they queue; hiding is paused so each
        // iteration reopens a hidden window.
        viewer.FormActivate();
        viewer.show();
        QApplication::processEvents();
        state.PauseTiming();
        viewer.hide();
        state.ResumeTiming();
    }
    // Read after the loop, from the text the last iteration left in the viewer.
    state.counters["lines"] = viewer.MoDrivers->LineCount();
    // Cleared before the stack prompt goes out of scope.
    SetPrompt(nullptr);
}
BENCHMARK(BM_DriverViewerOpen365kRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DriverViewerSave365kRows(benchmark::State& state) {
    Prepare();
    const std::string source = DailyDriverFile();
    BenchPrompt prompt;
    prompt.savePath = Scratch().filePath(QStringLiteral("saved.drr"));
    SetPrompt(&prompt);
    TFmNote viewer;
    DriverFileName = source;
    // Activated once, outside the loop, so only the saves are timed.
    viewer.FormActivate();
    for (auto _ : state) {
        viewer.BtnSaveFileClick();  // the text, written to a temporary file and renamed
        state.PauseTiming();
        // Set back to the source after each save, untimed, so every save starts from the same file
        // name.
        DriverFileName = source;
        state.ResumeTiming();
    }
    // The saved file's size in megabytes, e.g. 30,000,000 bytes gives 30.
    state.counters["MB"] = QFileInfo(prompt.savePath).size() / 1e6;
    SetPrompt(nullptr);
}
BENCHMARK(BM_DriverViewerSave365kRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParameterEditorOpen(benchmark::State& state) {
    Prepare();
    ReadParamFile(quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR "/forest.par"), ModelDef.NumParams, Params, TotalResidual, States,
                  ModelDef.NumStates);
    DriverFileName = quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR "/forest.drr");
    ParamFileName = quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR "/forest.par");
    CalcTime = 250;
    BenchPrompt prompt;
    SetPrompt(&prompt);
    TFmParameter editor;
    for (auto _ : state) {
        editor.FormShow(nullptr);  // the processes computed, every page refreshed
        editor.show();
        QApplication::processEvents();
        state.PauseTiming();
        editor.hide();
        // Processing the events of the hide here, untimed, keeps them out of the next iteration's
        // time.
        QApplication::processEvents();
        state.ResumeTiming();
    }
    SetPrompt(nullptr);
}
BENCHMARK(BM_ParameterEditorOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
