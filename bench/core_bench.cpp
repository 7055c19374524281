// Speed of the model's hot paths and of a whole long run of the examples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "files/driverfile.h"
#include "files/obsfile.h"
#include "files/outputfile.h"
#include "files/paramfile.h"
#include "run/symbols.h"
#include "fit/draws.h"
#include "fit/fit.h"
#include "fit/posterior.h"
#include "mcmc/diagnostics.h"
#include "mcmc/sampler.h"
#include "fit/trial.h"
#include "model/equations.h"
#include "ui/named_context.h"
#include "model/evaluation.h"
#include "model/numbers.h"
#include "numerics/integrator.h"
#include "run/options.h"
#include "row_recorder.h"
#include "run/simulation.h"
#include "test_paths.h"

using namespace quillan;

namespace {

const std::string kExamples = quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR);

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("quillan_bench_" + name)).string();
}

// The model defined, the example parameters read and the drivers looked up
// at the start of the example run.
void LoadExamples() {
    StartModel();
    ReadParamFile(kExamples + "/forest.par", ModelDef.NumParams, Params, TotalResidual, States,
                  ModelDef.NumStates);
    StartTime = 1;
    StopTime = 2;
    OpenDriverFile(kExamples + "/forest.drr", ModelDef.NumDrivers, Drivers, false);
    ResetDriverLookup();
    ReadDrivers(Drivers, 1);
    CloseDriverFile();
}

void BM_ComputeProcesses(benchmark::State& state) {
    LoadExamples();
    statearray work = States;
    for (auto _ : state) {
        ComputeProcesses(Drivers, Params, work, 1, 1, Processes, false, RunOptions.HoldStatesConstant);
        benchmark::DoNotOptimize(Processes[1].Value);
    }
}
BENCHMARK(BM_ComputeProcesses);

void BM_Derivatives(benchmark::State& state) {
    LoadExamples();
    StateVector y{}, dydt{};
    for (int i = 1; i <= ModelDef.NumStates; ++i) y[i] = States[i].Value;
    const HoldArray held = HeldStates(States, RunOptions.HoldStatesConstant);
    for (auto _ : state) {
        Derivatives(Drivers, Params, y, 1, 1, dydt, held);
        benchmark::DoNotOptimize(dydt[1]);
    }
}
BENCHMARK(BM_Derivatives);

// The two arithmetics of Derivatives on their own: the plain evaluation with
// its flag test (what Derivatives does when no fault is flagged) and the
// checked one (what it does again when one is).
void BM_EvaluateFastOrChecked(benchmark::State& state, bool fast) {
    LoadExamples();
    double s[kModelStates + 1];
    for (int i = 1; i <= kModelStates; ++i) s[i] = States[i].Value;
    const HoldArray held = HeldStates(States, RunOptions.HoldStatesConstant);
    EvaluationResult r;
    for (auto _ : state) {
        if (fast) {
            if (!EvaluateFast(Drivers, Params, s, held, r)) state.SkipWithError("a fault flag");
        } else {
            EvaluateChecked(Drivers, Params, s, held, r);
        }
        benchmark::DoNotOptimize(r.processes[1]);
    }
}
BENCHMARK_CAPTURE(BM_EvaluateFastOrChecked, fast, true);
BENCHMARK_CAPTURE(BM_EvaluateFastOrChecked, checked, false);

// One accepted adaptive step (11 derivative evaluations when not rejected).
void BM_AcceptedIntegratorStep(benchmark::State& state) {
    LoadExamples();
    const int n = ModelDef.NumStates;
    StateVector y0{}, dydt0{}, scale{};
    for (int i = 1; i <= n; ++i) y0[i] = States[i].Value;
    Derivatives(Drivers, Params, y0, 1, 1, dydt0, HeldStates(States, RunOptions.HoldStatesConstant));
    const double h = 0.1;
    for (int i = 1; i <= n; ++i) scale[i] = std::fabs(y0[i]) + std::fabs(dydt0[i] * h) + 1e-30;
    const HoldArray held = HeldStates(States, RunOptions.HoldStatesConstant);
    const OdeSystem system = ModelSystem(Params, held, States);
    for (auto _ : state) {
        StateVector y = y0, dydt = dydt0;
        double t = 1, hDone = 0, hNext = 0;
        int worst = 0;
        RKQualityControl(y, dydt, n, t, h, 1e-4, scale, 1, Drivers, system, hDone, hNext, worst);
        benchmark::DoNotOptimize(y[1]);
    }
}
BENCHMARK(BM_AcceptedIntegratorStep);

void BM_OutputRow(benchmark::State& state) {
    LoadExamples();
    ComputeProcesses(Drivers, Params, States, 1, 1, Processes, false, RunOptions.HoldStatesConstant);
    const std::string path = TempPath("rows.out");
    OpenOutputFile(path, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, true, Drivers, false);
    double t = 0;
    for (auto _ : state) {
        WriteOutputRow(ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, t, Drivers);
        t += 1;
    }
    CloseOutputFile();
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputRow);

// Numbers per second in the general format, over values like a run's.
void BM_FormatGeneral(benchmark::State& state) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-6, 6);
    std::vector<double> values(4096);
    for (double& v : values) v = mantissa(rng) * std::pow(10.0, exponent(rng));
    char buf[64];
    size_t i = 0;
    for (auto _ : state) {
        char* end = AppendGeneral(buf, values[i++ & 4095]);
        benchmark::DoNotOptimize(end);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatGeneral);

// The examples for 10,000 model years with time step 0.1 and a row every
// step: 100,000 steps and rows.
void BM_WholeRun100k(benchmark::State& state) {
    const std::string out = TempPath("run.out");
    long long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoadExamples();
        StopTime = 10000;
        RunOptions.TimeStep = 0.1;
        RunOptions.DiscreteStep = 0.1;
        RunOptions.OutputTimeStep = 0.1;
        DriverFileName = kExamples + "/forest.drr";
        OutputFileName = out;
        state.ResumeTiming();
        RunObserver observer;
        const RunResult result = ExecuteRun(observer);
        if (result.outcome == Outcome::Failed) state.SkipWithError(result.message.c_str());
        rows = result.rowsWritten;
    }
    state.counters["rows"] = static_cast<double>(rows);
    std::filesystem::remove(out);
}
BENCHMARK(BM_WholeRun100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The examples read afresh for the 300-year run with time step `h`.
void Prepare300(double h) {
    LoadExamples();
    StopTime = 300;
    RunOptions.TimeStep = h;
    RunOptions.DiscreteStep = h;
    RunOptions.OutputTimeStep = h;
    DriverFileName = kExamples + "/forest.drr";
}

// A run of the examples for 300 years with time step `h`, as quillan-run
// makes it: to a file, with a row every step or only at the end.
void PlainRun(benchmark::State& state, double h, bool endOnly) {
    const std::string out = TempPath("plain.out");
    for (auto _ : state) {
        state.PauseTiming();
        Prepare300(h);
        RunOptions.OutEndofRunOnly = endOnly;
        OutputFileName = out;
        state.ResumeTiming();
        RunObserver observer;
        if (ExecuteRun(observer).outcome == Outcome::Failed) state.SkipWithError("run failed");
    }
    std::filesystem::remove(out);
}

// The parameters of the synthetic observations and their true values, as
// multiples of the example's.
constexpr std::pair<const char*, double> kTruth[] = {{"Pmax", 1.3}, {"KN", 0.7}, {"rmC", 1.2}};

// Observations of plant C, inorganic N and detrital C every 10 years of the
// 300-year run with the parameters at their true values.
ObservationSet Observations300(double h) {
    Prepare300(h);
    std::vector<std::pair<int, double>> truth;
    for (const auto& [symbol, factor] : kTruth) {
        const int index = GetArrayIndex(vkParam, symbol);
        truth.emplace_back(index, Params[index].Value * factor);
    }
    ObservationSet set = SyntheticObservations(truth, 10);
    Prepare300(h);
    return set;
}

// A trial run of the same 300 years against 90 observations: no file, the
// rows the observations need, the model state saved and restored.
void TrialRun(benchmark::State& state, double h) {
    const Objective objective(Observations300(h));
    TrialRunner trials(NamedContext(), objective);
    const int pmax = GetArrayIndex(vkParam, "Pmax");
    for (auto _ : state) {
        const TrialOutcome t = trials.Run({{pmax, 3.4684}});
        if (t.kind != Outcome::Done) state.SkipWithError("trial failed");
        benchmark::DoNotOptimize(t.value.sum);
    }
}

BENCHMARK_CAPTURE(PlainRun, step1_rows, 1.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRun, step1_end_only, 1.0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TrialRun, step1, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRun, step01_rows, 0.1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainRun, step01_end_only, 0.1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TrialRun, step01, 0.1)->Unit(benchmark::kMillisecond);

// The 3-parameter fit of the 300-year example (time step 1) from `factor`
// times the true values, by the default method or the one given, with its
// trial runs on state.range(0) threads. Counters: the runs, and whether every
// parameter was recovered within 0.1%.
void Fit3Parameters300Years(benchmark::State& state, const FitMethod* method, double factor) {
    int runs = 0;
    bool recovered = true;
    for (auto _ : state) {
        state.PauseTiming();
        const Objective objective(Observations300(1.0));
        FitOptions options;
        if (method != nullptr) options.method = *method;
        options.threads = static_cast<int>(state.range(0));
        std::vector<double> truth;
        for (const auto& [symbol, f] : kTruth) {
            FitParameter p;
            p.index = GetArrayIndex(vkParam, symbol);
            truth.push_back(Params[p.index].Value * f);
            Params[p.index].Value = factor * truth.back();
            DefaultBounds(Params[p.index].Value, p.low, p.high);
            options.parameters.push_back(p);
        }
        state.ResumeTiming();
        FitObserver observer;
        const FitResult r = FitParameters(objective, options, observer);
        if (r.outcome != FitOutcome::Converged) state.SkipWithError("fit did not converge");
        runs = r.runs;
        for (size_t i = 0; i < truth.size(); ++i)
            recovered = recovered && std::fabs(r.parameters[i].best / truth[i] - 1) <= 1e-3;
    }
    state.counters["runs"] = runs;
    state.counters["recovered"] = recovered;
}

// One fit on 1 thread, one on 2.
void OnOneAndTwoThreads(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
}

void BM_Fit3Parameters300Years(benchmark::State& state) { Fit3Parameters300Years(state, nullptr, 2); }
BENCHMARK(BM_Fit3Parameters300Years)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr FitMethod kMethods[] = {FitMethod::LeastSquares, FitMethod::Bobyqa, FitMethod::Sbplx,
                                  FitMethod::NelderMead, FitMethod::Global};
BENCHMARK_CAPTURE(Fit3Parameters300Years, lsq, &kMethods[0], 2)->Apply(OnOneAndTwoThreads);
BENCHMARK_CAPTURE(Fit3Parameters300Years, bobyqa, &kMethods[1], 2)->Apply(OnOneAndTwoThreads);
BENCHMARK_CAPTURE(Fit3Parameters300Years, sbplx, &kMethods[2], 2)->Apply(OnOneAndTwoThreads);
BENCHMARK_CAPTURE(Fit3Parameters300Years, neldermead, &kMethods[3], 2)->Apply(OnOneAndTwoThreads);
BENCHMARK_CAPTURE(Fit3Parameters300Years, global, &kMethods[4], 2)->Apply(OnOneAndTwoThreads);
// From half the true values, where the nearest minimum has KN on its bound.
BENCHMARK_CAPTURE(Fit3Parameters300Years, lsq_from_half, &kMethods[0], 0.5)->Apply(OnOneAndTwoThreads);
BENCHMARK_CAPTURE(Fit3Parameters300Years, bobyqa_from_half, &kMethods[1], 0.5)->Apply(OnOneAndTwoThreads);

// The posterior of the same 3 parameters: 4 chains of 5,000 kept samples
// (burn-in 1,000) from the least-squares fit, against the observations with
// 2% normal noise and that sd. Counters: the runs; the time of one trial run
// in the posterior (the mean over 200 of its samples, run one at a time),
// since a run's cost depends on the parameters; the wall time over the kept
// samples times that, and over the runs made times that (0.5 for two
// threads that are never idle); the bulk ESS per second of the worst
// parameter.
void BM_Posterior3Parameters300Years(benchmark::State& state) {
    PosteriorResult r;
    double seconds = 0;
    ObservationSet set;
    for (auto _ : state) {
        state.PauseTiming();
        set = Observations300(1.0);
        std::mt19937_64 rng(2);
        set.hasSd = true;
        for (Observation& o : set.items) {
            o.sd = 0.02 * o.value;
            o.value += o.sd * NormalDraw(rng);
        }
        const Objective objective(set);
        PosteriorOptions options;
        for (const auto& [symbol, factor] : kTruth) {
            PosteriorParameter p;
            p.index = GetArrayIndex(vkParam, symbol);
            DefaultBounds(Params[p.index].Value, p.low, p.high);
            options.parameters.push_back(p);
        }
        options.sampling.samples = 5000;
        options.sampling.burnIn = 1000;
        options.startFromFit = true;
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        PosteriorObserver observer;
        r = SamplePosterior(NamedContext(), objective, options, observer);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.outcome != PosteriorResult::Done) state.SkipWithError(r.message.c_str());
    }
    const Objective objective(set);
    TrialRunner trials(NamedContext(), objective);
    const std::vector<ParameterPoint> draws = PosteriorDraws(r, 200);
    const auto trialStart = std::chrono::steady_clock::now();
    for (const ParameterPoint& point : draws) benchmark::DoNotOptimize(trials.Run(point).value.sum);
    const double trialSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - trialStart).count() /
        static_cast<double>(draws.size());
    const double samples = static_cast<double>(r.values.size()) * r.Kept();
    state.counters["ms_per_trial_in_posterior"] = 1e3 * trialSeconds;
    state.counters["wall_over_samples_x_trial"] = seconds / (samples * trialSeconds);
    state.counters["wall_over_runs_x_trial"] = seconds / (static_cast<double>(r.runs) * trialSeconds);
    double worstEss = std::numeric_limits<double>::infinity();
    for (const PosteriorColumn& c : r.columns) worstEss = std::min(worstEss, c.summary.ess);
    state.counters["runs"] = static_cast<double>(r.runs);
    state.counters["fit_runs"] = r.fit.runs;
    state.counters["acceptance"] = r.acceptance;
    state.counters["min_ess"] = worstEss;
    state.counters["min_ess_per_s"] = worstEss / seconds;
    for (const PosteriorColumn& c : r.columns) {
        state.counters["ess_" + c.name] = c.summary.ess;
        state.counters["rhat_" + c.name] = c.summary.rhat;
    }
}
BENCHMARK(BM_Posterior3Parameters300Years)->Unit(benchmark::kSecond)->Iterations(1);

// The sampler's own cost: the same 4 chains of 5,000 samples after 1,000
// burn-in iterations over a 3-dimensional Gaussian that costs next to
// nothing, with the diagnostics of every dimension.
void BM_SamplerOverhead(benchmark::State& state) {
    mcmc::Problem problem;
    problem.lower.assign(3, -10);
    problem.upper.assign(3, 10);
    problem.initial = [](SeededRandom& r) {
        return mcmc::Point{4 * r.Uniform() - 2, 4 * r.Uniform() - 2, 4 * r.Uniform() - 2};
    };
    problem.density = mcmc::PointwiseBatch(
        [](const mcmc::Point& x) { return -0.5 * (x[0] * x[0] + x[1] * x[1] / 4 + x[2] * x[2] / 9); }, 1);
    mcmc::Options options;
    options.samples = 5000;
    options.burnIn = 1000;
    for (auto _ : state) {
        mcmc::Observer observer;
        const mcmc::Result r = mcmc::Sample(problem, options, observer);
        for (size_t j = 0; j < 3; ++j) {
            mcmc::Chains chains;
            for (const auto& chain : r.samples) {
                chains.emplace_back();
                for (const auto& x : chain) chains.back().push_back(x[j]);
            }
            benchmark::DoNotOptimize(mcmc::Summarize(chains));
        }
    }
}
BENCHMARK(BM_SamplerOverhead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
