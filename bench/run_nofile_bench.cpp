// The 300-year run of the examples as quillan-run does it (a context of its
// own, the parameter file read, the options applied), without writing an
// output file: the reference for bench/python_bench.py, which times the same
// run from Python returning its DataFrame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "cmdline/runargs.h"
#include "files/paramfile.h"
#include "run/simulation.h"
#include "test_paths.h"

using namespace quillan;

namespace {

const std::string kExamples = quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR);

void BM_RunWithoutFile(benchmark::State& state) {
    RunSettings settings;
    settings.stop = static_cast<double>(state.range(0));
    long long rows = 0;
    for (auto _ : state) {
        const auto context = std::make_unique<RunContext>();
        RunContext& c = *context;
        StartModel(c);
        ApplyRunSettings(c, settings);
        c.DriverFileName = kExamples + "/forest.drr";
        ReadParamFile(c, kExamples + "/forest.par", c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States,
                      c.ModelDef.NumStates);
        RunObserver observer;
        const RunResult result = ExecuteRun(c, observer, RunOutput::ObserverOnly);
        if (result.outcome == Outcome::Failed) state.SkipWithError(result.message.c_str());
        rows = result.rowsWritten;
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RunWithoutFile)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
