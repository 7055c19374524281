// The cost of running one row of a manifest: quillan-run with --manifest and
// --run against the same run with --set, in one process, and the manifest
// lookup alone for manifests of 1,000 and 10,000 runs of five parameters.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "call_main.h"
#include "cli/runner.h"
#include "ui/named_context.h"
#include "ensemble/design.h"
#include "ensemble/table.h"
#include "model/numbers.h"
#include "test_paths.h"

using namespace quillan;

namespace {

const std::string kExamples = quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR);

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("quillan_bench_" + name)).string();
}

// A Latin hypercube of `runs` runs over five parameters, written once by
// this process.
std::string Manifest(int runs) {
    static std::map<int, std::string> written;
    if (const auto found = written.find(runs); found != written.end()) return found->second;
    SweepDesign plan;
    plan.method = DesignMethod::Lhs;
    plan.n = runs;
    for (const char* p : {"Pmax=2:3", "KC=100:200:log", "UNmax=0.03:0.05", "KN=0.5:2", "UPmax=0.002:0.004"})
        plan.params.push_back(ParseSweepParam(p));
    const std::string path = TempPath("manifest_" + std::to_string(runs) + ".csv");
    WriteSweepTable(path, DesignTable(plan));
    return written[runs] = path;
}

int Runner(const std::vector<std::string>& args) {
    std::ostringstream err;
    const auto runner = [&](int argc, const char** argv) { return RunnerMain(argc, argv, err, false); };
    return CallMain("quillan-run", args, runner);
}

// The last run of the manifest (the whole file is read and checked), with
// the stop time of the argument: 2 (one row) or 300 (the example).
void BM_RunWithManifest(benchmark::State& state) {
    const std::string manifest = Manifest(10000);
    for (auto _ : state)
        if (Runner({kExamples + "/forest.par", kExamples + "/forest.drr", TempPath("m-{run}.out"), "--stop",
                    std::to_string(state.range(0)), "--manifest", manifest, "--run", "10000"}) != 0)
            state.SkipWithError("run failed");
}
BENCHMARK(BM_RunWithManifest)->Arg(2)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_RunWithSet(benchmark::State& state) {
    const SweepTable row = ReadManifestRows(Manifest(10000), {10000});
    std::vector<std::string> args{kExamples + "/forest.par", kExamples + "/forest.drr", TempPath("s.out"),
                                  "--stop", std::to_string(state.range(0))};
    for (size_t i = 0; i < row.columns.size(); ++i) {
        args.push_back("--set");
        args.push_back(row.columns[i] + "=" + row.rows[0][i]);
    }
    for (auto _ : state)
        if (Runner(args) != 0) state.SkipWithError("run failed");
}
BENCHMARK(BM_RunWithSet)->Arg(2)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_ReadManifestRows(benchmark::State& state) {
    const int runs = static_cast<int>(state.range(0));
    const std::string manifest = Manifest(runs);
    for (auto _ : state) benchmark::DoNotOptimize(ReadManifestRows(manifest, {runs}));
}
BENCHMARK(BM_ReadManifestRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
