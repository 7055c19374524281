#include "cli/runner.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/runargs.h"
#include "ensemble/collect.h"
#include "ensemble/table.h"
#include "files/driverfile.h"
#include "files/paramfile.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "run/options.h"
#include "run/simulation.h"

namespace quillan {

namespace {

constexpr const char* kUsage =
    "Usage: quillan-run PARAMFILE DRIVERFILE OUTPUTFILE [options]\n";

const std::string kHelp = std::string(R"(Usage: quillan-run PARAMFILE DRIVERFILE OUTPUTFILE [options]

Runs the Meridale Models ecosystem model without windows: reads the initial
states, their flags and the parameters from PARAMFILE (.par), the drivers
(CO2, N deposition, P inputs, temperature) from DRIVERFILE (.drr), and writes
the drivers, states and processes at every output time to OUTPUTFILE (.out).
Times are in years. The run starts at the start time and goes on through the
year that begins at the stop time; the row labelled t holds the states at the
end of year t, and a first row labelled start - 1 holds the starting states.

)") + kTimesHelp + R"(
Output:
  --output-step H      interval between output rows (default: the time step);
                       a multiple of the time step, at most the run length
  --output-offset N    write no interval rows before model time N (default 0);
                       at most the stop time
  --end-of-run-only    write only the rows of the last year of the run
  --yearly DAY         write a row at every step whose day of year is DAY
  --append             add the rows to the end of an existing OUTPUTFILE
                       instead of starting a new file with its header lines

)" + kSpecialRunsHelp + R"(
Parameters:
  --set SYMBOL=VALUE   run with the parameter SYMBOL (for example Pmax or
                       flag1) set to VALUE; repeat for more parameters.
                       PARAMFILE itself is not changed
  --write-par FILE     after the run, write the states reached, with the
                       parameters used, to the parameter file FILE (a spin-up:
                       run to a steady state, start the next run from it)

Ensembles (manifests written by quillan-sweep design):
  --manifest FILE --run ID
                       run with the parameter values of run ID of the
                       manifest FILE, as --set would; {run} in OUTPUTFILE and
                       in --write-par becomes ID. A run that fails leaves the
                       rows it wrote in OUTPUTFILE.failed, never in OUTPUTFILE
  --skip-existing      do nothing when OUTPUTFILE exists (an output file
                       appears only complete), so a resubmitted job resumes

  --help               show this text

Exit status: 0 the run completed; 1 a file could not be read or written, or
the run failed (the output file keeps the rows written before the failure);
2 the command line is wrong.
)";

struct Settings {
    std::vector<std::string> files;
    RunSettings run;
    std::string writePar;
    std::string manifest;
    long long runId = 0;
    bool haveRun = false, skipExisting = false;
};

Settings Parse(int argc, const char* const* argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakeRunOption(argc, argv, i, s.run, true)) continue;
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--write-par") s.writePar = value();
        else if (arg == "--manifest") s.manifest = value();
        else if (arg == "--run") { s.haveRun = true; s.runId = IntegerArg(arg, value()); }
        else if (arg == "--skip-existing") s.skipExisting = true;
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-") throw UsageError("unknown option " + arg);
        else s.files.push_back(arg);
    }
    if (s.files.size() != 3)
        throw UsageError("expected PARAMFILE DRIVERFILE OUTPUTFILE, got " +
                         std::to_string(s.files.size()) + " file name(s)");
    CheckRunSettings(s.run);
    if (s.manifest.empty() != !s.haveRun) throw UsageError("--manifest and --run go together");
    if (s.skipExisting && s.run.append) throw UsageError("--skip-existing and --append exclude each other");
    return s;
}

// The values of the run named by --manifest and --run go in front of the
// --set values, and {run} in the output file names becomes the id. A fault
// in the manifest is a usage error; a manifest that cannot be read is not.
void ApplyManifest(Settings& s) {
    if (s.manifest.empty()) return;
    if (s.runId < 1) throw UsageError("--run: the run id must be 1 or more");
    SweepTable row;
    try {
        row = ReadManifestRow(s.manifest, s.runId);
    } catch (const ETableError& e) {
        throw UsageError(std::string("--manifest: ") + e.what());
    }
    std::vector<std::pair<std::string, double>> sets;
    for (size_t i = 0; i < row.columns.size(); ++i) {
        const std::string& symbol = row.columns[i];
        try {
            GetArrayIndex(vkParam, symbol);
        } catch (const Exception& e) {
            throw UsageError("--manifest: " + s.manifest + ": " + e.what());
        }
        for (const auto& [given, value] : s.run.sets)
            if (given == symbol)
                throw UsageError("--set " + symbol + ": the manifest already sets " + symbol);
        sets.emplace_back(symbol, NumberArg("--manifest: " + s.manifest + ": run " + std::to_string(s.runId) +
                                                ": " + symbol,
                                            row.rows[0][i].c_str()));
    }
    s.run.sets.insert(s.run.sets.begin(), sets.begin(), sets.end());
    s.files[2] = RunPath(s.files[2], s.runId);
    if (!s.writePar.empty()) s.writePar = RunPath(s.writePar, s.runId);
}

bool FileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

class ConsoleObserver : public RunObserver {
public:
    ConsoleObserver(std::ostream& err, bool showProgress,
                    const volatile std::sig_atomic_t* interrupted)
        : line_(err, showProgress, interrupted) {}

    void Progress(int percent) override {
        constexpr int width = 40;
        const int filled = percent * width / 100;
        line_.Draw("[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " +
                   std::to_string(percent) + "%");
    }
    void ProcessEvents() override {
        if (line_.Interrupted()) AbortRun = true;
    }
    void EndProgress() { line_.End(); }

private:
    ConsoleProgress line_;
};

}  // namespace

int RunnerMain(int argc, const char* const* argv, std::ostream& err, bool showProgress,
               const volatile std::sig_atomic_t* interrupted) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            err << kHelp;
            return kRunnerDone;
        }
    }
    ResetCoreState();
    DefineModel();
    PrevDrivers = Drivers;
    NextDrivers = Drivers;
    Settings settings;
    try {
        settings = Parse(argc, argv);
        ApplyRunSettings(settings.run);
        DefaultOptions = TRunOptions{};
        ApplyManifest(settings);
    } catch (const UsageError& e) {
        err << "quillan-run: " << e.message << '\n' << kUsage << "Try 'quillan-run --help'.\n";
        return kRunnerUsage;
    } catch (const Exception& e) {
        err << "quillan-run: " << settings.manifest << ": " << e.what() << '\n';
        return kRunnerFailed;
    }
    if (settings.skipExisting && FileExists(settings.files[2])) {
        err << "quillan-run: " << settings.files[2] << " exists; run skipped\n";
        return kRunnerDone;
    }
    ParamFileName = settings.files[0];
    DriverFileName = settings.files[1];
    OutputFileName = settings.files[2];

    try {
        ReadParamFile(ParamFileName, ModelDef.NumParams, Params, TotalResidual, States,
                      ModelDef.NumStates);
    } catch (const std::exception& e) {
        err << "quillan-run: " << ParamFileName << ": " << e.what() << '\n';
        return kRunnerFailed;
    }
    try {
        ApplyParameterSets(settings.run);
    } catch (const UsageError& e) {
        err << "quillan-run: " << e.message << '\n' << kUsage;
        return kRunnerUsage;
    }

    const DriverMessageHookScope hook([&err](const std::string& message) {
        err << "quillan-run: " << message << '\n';
    });
    ConsoleObserver observer(err, showProgress, interrupted);
    const RunResult result = ExecuteRun(observer);
    observer.EndProgress();
    // A run of a manifest that did not complete leaves no output file under
    // its name: resuming reruns it, and collecting reports it as failed.
    const bool manifestRun = !settings.manifest.empty();
    std::string rowsFile = OutputFileName;
    if (manifestRun && !settings.run.append && (result.failed || result.aborted) && result.started &&
        std::rename(OutputFileName.c_str(), FailedPath(OutputFileName).c_str()) == 0)
        rowsFile = FailedPath(OutputFileName);
    if (result.failed) {
        err << "quillan-run: " << result.message << '\n';
        if (result.started)
            err << "quillan-run: stopped at time " << FormatGeneral(CurrentTime) << "; "
                << result.rowsWritten << " rows written to " << rowsFile << '\n';
        return kRunnerFailed;
    }
    if (result.aborted) {
        err << "quillan-run: interrupted at time " << FormatGeneral(CurrentTime) << "; "
            << result.rowsWritten << " rows written to " << rowsFile << '\n';
        return kRunnerFailed;
    }
    if (!settings.writePar.empty()) {
        try {
            WriteParamFile(settings.writePar, ModelDef.NumParams, Params, TotalResidual, States,
                           ModelDef.NumStates);
        } catch (const std::exception& e) {
            err << "quillan-run: " << settings.writePar << ": " << e.what() << '\n';
            return kRunnerFailed;
        }
    }
    if (manifestRun) std::remove(FailedPath(OutputFileName).c_str());
    err << "Reached time " << FormatGeneral(CurrentTime) << "; " << result.rowsWritten
        << " rows written to " << OutputFileName << '\n';
    return kRunnerDone;
}

}  // namespace quillan
