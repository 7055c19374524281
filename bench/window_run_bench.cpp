// The main window's run against the same run without windows (what the
// headless runner does), in one process so that both see the same machine:
// 10,000 years at a time step of 0.1 (100,000 steps), the output file of each
// compared with the other's. And a fit from the chart against the same fit
// without windows (what quillan-fit does), per trial run.
//   QT_QPA_PLATFORM=offscreen build/bench/window_run_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/driverfile.h"
#include "fit/fit.h"
#include "run/symbols.h"
#include "model/numbers.h"
#include "run/options.h"
#include "run/simulation.h"
#include "scripted_prompt.h"
#include "ui/FitDlg.h"
#include "ui/desktopmodel.h"  // the names that row_recorder.h uses
#include "row_recorder.h"
#include "ui/display.h"
#include "ui/frontend.h"
#include "ui/windows.h"
#include "test_paths.h"

using namespace quillan;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray lastOutput[2];

// The program's windows over the examples (copied into `dir`), the output
// file run.out there, the stop time given: the desktop as the user leaves
// it before a run.
std::unique_ptr<ApplicationWindows> ExampleDesktop(const QTemporaryDir& dir, const char* stop) {
    ResetCoreState();
    auto windows = std::make_unique<ApplicationWindows>();
    TFmShellMain* w = FmShellMain;
    const auto copy = [&dir](const char* name) {
        const QString to = dir.filePath(QLatin1String(name));
        QFile::copy(QString::fromStdString(quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR "/" + std::string(name))), to);
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        return to;
    };
    w->ParamBox->setText(copy("forest.par"));
    w->ChooseParamFile(w->ParamBox);
    w->DriverBox->setText(copy("forest.drr"));
    w->ChooseDriver(w->DriverBox);
    w->OutputBox->setText(dir.filePath(QStringLiteral("run.out")));
    w->ChooseOutputFile(w->OutputBox);
    w->MEStopTime->setText(QLatin1String(stop));
    w->MEStopTime->setModified(true);
    w->MeStopTimeExit();
    return windows;
}

void BM_Run(benchmark::State& state) {
    const bool windowed = state.range(0) != 0;
    ScriptedPrompt prompt;  // installed first, removed last
    QTemporaryDir dir;
    const auto windows = ExampleDesktop(dir, "10000");
    TFmShellMain* w = FmShellMain;
    const QString out = dir.filePath(QStringLiteral("run.out"));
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
            if (result.outcome == Outcome::Failed) state.SkipWithError(result.message.c_str());
        }
    }
    if (!prompt.messages.empty() || !prompt.modals.empty()) state.SkipWithError("the run asked a question");
    lastOutput[windowed] = ReadAll(out);
    if (lastOutput[windowed].count('\n') != 100003) state.SkipWithError("not 100,003 lines written");
    if (windowed && lastOutput[0] != lastOutput[1]) state.SkipWithError("the outputs differ");
}
// Without windows first, so that the window's run can be compared with it.
BENCHMARK(BM_Run)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The fit without windows, by method, for the comparison: the wall and
// processor time of a trial run, the best objective.
struct FitWithout {
    double msPerRun = 0, cpuMsPerRun = 0, best = 0;
} without[2];

// Pmax, KN and rmC of the 300-year example fitted from twice their true
// values (1.3, 0.7 and 1.2 times the example's) to observations of plant C,
// inorganic N and detrital C every 10 years, by least squares (0) or BOBYQA
// (1, one trial run at a time, every one on the windows' thread): from the
// chart (1), the bounds dialog accepted and the result kept, or without
// windows (0) as quillan-fit fits. Counters: the runs, the wall and processor
// (all threads) time per run, and the window's over those without windows.
void BM_Fit(benchmark::State& state) {
    const bool windowed = state.range(0) != 0;
    const int method = static_cast<int>(state.range(1));
    ScriptedPrompt prompt;
    QTemporaryDir dir;
    const auto windows = ExampleDesktop(dir, "300");
    std::vector<std::pair<int, double>> truth;
    std::vector<std::string> symbols;
    for (const auto& [symbol, factor] : {std::pair{"Pmax", 1.3}, {"KN", 0.7}, {"rmC", 1.2}}) {
        const int index = GetArrayIndex(vkParam, symbol);
        truth.emplace_back(index, Params[index].Value * factor);
        symbols.emplace_back(symbol);
    }
    const ObservationSet observations = SyntheticObservations(truth, 10);
    const paramarray user = Params;
    FitResult result;
    double seconds = 0, cpuSeconds = 0;
    for (auto _ : state) {
        Params = user;
        for (const auto& [index, value] : truth) Params[index].Value = 2 * value;
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        if (windowed) {
            prompt.modalHandlers.push_back([method](QDialog& d) {
                auto& dialog = dynamic_cast<TDlgFit&>(d);
                dialog.CbMethod->setCurrentIndex(method);
                dialog.OKBtn->click();
                return dialog.result();
            });
            prompt.modalHandlers.push_back([&result](QDialog& d) {
                auto& results = dynamic_cast<TFmFitResults&>(d);
                result = results.Result();
                results.BtnKeep->click();
                return results.result();
            });
            RunFitFromChart(FmDisplayData, symbols, observations);
        } else {
            FitOptions options;
            options.method = method == 0 ? FitMethod::LeastSquares : FitMethod::Bobyqa;
            for (const auto& [index, value] : truth) {
                FitParameter p;
                p.index = index;
                DefaultBounds(Params[index].Value, p.low, p.high);
                // As the bounds dialog shows them and reads them back.
                p.low = StrToFloat(FormatGeneral(p.low));
                p.high = StrToFloat(FormatGeneral(p.high));
                options.parameters.push_back(p);
            }
            FitObserver quiet;
            result = FitParameters(DesktopContext(), Objective(observations), options, quiet);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    }
    if (!prompt.unanswered.isEmpty() || !prompt.messages.empty()) state.SkipWithError("the fit asked a question");
    if (result.outcome != FitOutcome::Converged) state.SkipWithError("the fit did not converge");
    const double runs = static_cast<double>(state.iterations()) * result.runs;
    const double msPerRun = 1e3 * seconds / runs, cpuMsPerRun = 1e3 * cpuSeconds / runs;
    state.counters["runs"] = result.runs;
    state.counters["ms_per_run"] = msPerRun;
    state.counters["cpu_ms_per_run"] = cpuMsPerRun;
    if (windowed) {
        state.counters["ratio"] = msPerRun / without[method].msPerRun;
        state.counters["cpu_ratio"] = cpuMsPerRun / without[method].cpuMsPerRun;
        if (result.bestObjective != without[method].best) state.SkipWithError("the fits differ");
    } else {
        without[method] = {msPerRun, cpuMsPerRun, result.bestObjective};
    }
}
// Without windows first, so that the window's fit can be compared with it.
BENCHMARK(BM_Fit)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

}  // namespace
