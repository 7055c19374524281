// The main window's run against the same run without windows (what the
// headless runner does), in one process so that both see the same machine:
// 10,000 years at a time step of 0.1 (100,000 steps), the output file of each
// compared with the other's.
//   QT_QPA_PLATFORM=offscreen build/bench/window_run_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>

#include "files/driverfile.h"
#include "run/options.h"
#include "run/simulation.h"
#include "scripted_prompt.h"
#include "ui/frontend.h"
#include "ui/windows.h"

using namespace quillan;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray lastOutput[2];

void BM_Run(benchmark::State& state) {
    const bool windowed = state.range(0) != 0;
    ScriptedPrompt prompt;  // installed first, removed last
    QTemporaryDir dir;
    ResetCoreState();
    auto windows = std::make_unique<TApplicationWindows>();
    TFmShellMain* w = FmShellMain;
    const auto copy = [&dir](const char* name) {
        const QString to = dir.filePath(QLatin1String(name));
        QFile::copy(QStringLiteral(QUILLAN_EXAMPLES_DIR "/") + QLatin1String(name), to);
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        return to;
    };
    const QString out = dir.filePath(QStringLiteral("run.out"));
    w->ParamBox->setText(copy("forest.par"));
    w->ChooseParamFile(w->ParamBox);
    w->DriverBox->setText(copy("forest.drr"));
    w->ChooseDriver(w->DriverBox);
    w->OutputBox->setText(out);
    w->ChooseOutputFile(w->OutputBox);
    w->MEStopTime->setText(QStringLiteral("10000"));
    w->MEStopTime->setModified(true);
    w->MeStopTimeExit();
    RunOptions.TimeStep = RunOptions.DiscreteStep = RunOptions.OutputTimeStep = 0.1;
    const statearray start = States;
    for (auto _ : state) {
        States = start;
        ResetDriverLookup();
        if (windowed) {
            w->BtnRunClick();
        } else {
            RunObserver quiet;
            const RunResult result = ExecuteRun(quiet);
            if (result.failed) state.SkipWithError(result.message.c_str());
        }
    }
    if (!prompt.messages.empty() || !prompt.modals.empty()) state.SkipWithError("the run asked a question");
    lastOutput[windowed] = ReadAll(out);
    if (lastOutput[windowed].count('\n') != 100003) state.SkipWithError("not 100,003 lines written");
    if (windowed && lastOutput[0] != lastOutput[1]) state.SkipWithError("the outputs differ");
}
// Without windows first, so that the window's run can be compared with it.
BENCHMARK(BM_Run)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
