#include "cli/runner.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

constexpr const char* kHelp = R"(Usage: quillan-run PARAMFILE DRIVERFILE OUTPUTFILE [options]

Runs the Meridale Models ecosystem model without windows: reads the initial
states, their flags and the parameters from PARAMFILE (.par), the drivers
(CO2, N deposition, P inputs, temperature) from DRIVERFILE (.drr), and writes
the drivers, states and processes at every output time to OUTPUTFILE (.out).
Times are in years. The run starts at the start time and goes on through the
year that begins at the stop time; the row labelled t holds the states at the
end of year t, and a first row labelled start - 1 holds the starting states.

Times and steps:
  --start T            model time at which the run starts (default 1)
  --stop T             model time of the last year run (default 2); must be
                       greater than the start time
  --time-step H        integrator time step (default 1); must be greater than 0
  --discrete-step H    interval of discrete events (default: the time step);
                       a multiple of the time step, at most the run length
  --error-mult N       whole number that scales the integrator's error
                       allowance; larger values allow larger errors (default 1)

Output:
  --output-step H      interval between output rows (default: the time step);
                       a multiple of the time step, at most the run length
  --output-offset N    write no interval rows before model time N (default 0);
                       at most the stop time
  --end-of-run-only    write only the rows of the last year of the run
  --yearly DAY         write a row at every step whose day of year is DAY
  --append             add the rows to the end of an existing OUTPUTFILE
                       instead of starting a new file with its header lines

Special runs:
  --repeat-drivers N   replay the driver file in a cycle of N years
  --reset-states N     every N years set the states marked Reset in PARAMFILE
                       back to their starting values
  --hold-constant      keep the states marked Holdconstant in PARAMFILE at
                       their starting values
  --steady-state PERCENT --ss-time N
                       every N years compare the states with those of the
                       last check and stop when none changed by more than
                       PERCENT per cent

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

class UsageError {
public:
    explicit UsageError(std::string message) : message(std::move(message)) {}
    std::string message;
};

struct Settings {
    std::vector<std::string> files;
    double start = 1, stop = 2, timeStep = 1;
    bool haveDiscrete = false, haveOutputStep = false, haveOffset = false;
    double discreteStep = 0, outputStep = 0, offset = 0;
    int errorMult = 1;
    bool endOfRunOnly = false, append = false, holdConstant = false;
    bool yearly = false;
    double yearlyDay = 0;
    bool repeat = false, reset = false, steady = false, haveSSTime = false;
    int repeatTime = 0, resetTime = 0, ssTime = 0;
    double ssPercent = 0;
    std::vector<std::pair<std::string, double>> sets;
    std::string writePar;
    std::string manifest;
    long long runId = 0;
    bool haveRun = false, skipExisting = false;
};

double NumberArg(const std::string& option, const char* text) {
    double value = 0;
    if (!TryStrToFloat(text, value))
        throw UsageError(option + ": '" + text + "' is not a valid floating point value");
    return value;
}

int IntegerArg(const std::string& option, const char* text) {
    try {
        return StrToInt(text);
    } catch (const EConvertError& e) {
        throw UsageError(option + ": " + e.what());
    }
}

Settings Parse(int argc, const char* const* argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--start") s.start = NumberArg(arg, value());
        else if (arg == "--stop") s.stop = NumberArg(arg, value());
        else if (arg == "--time-step") s.timeStep = NumberArg(arg, value());
        else if (arg == "--discrete-step") { s.discreteStep = NumberArg(arg, value()); s.haveDiscrete = true; }
        else if (arg == "--error-mult") s.errorMult = IntegerArg(arg, value());
        else if (arg == "--output-step") { s.outputStep = NumberArg(arg, value()); s.haveOutputStep = true; }
        else if (arg == "--output-offset") { s.offset = NumberArg(arg, value()); s.haveOffset = true; }
        else if (arg == "--end-of-run-only") s.endOfRunOnly = true;
        else if (arg == "--yearly") { s.yearly = true; s.yearlyDay = NumberArg(arg, value()); }
        else if (arg == "--append") s.append = true;
        else if (arg == "--repeat-drivers") { s.repeat = true; s.repeatTime = IntegerArg(arg, value()); }
        else if (arg == "--reset-states") { s.reset = true; s.resetTime = IntegerArg(arg, value()); }
        else if (arg == "--hold-constant") s.holdConstant = true;
        else if (arg == "--steady-state") { s.steady = true; s.ssPercent = NumberArg(arg, value()); }
        else if (arg == "--ss-time") { s.haveSSTime = true; s.ssTime = IntegerArg(arg, value()); }
        else if (arg == "--set") {
            const std::string assignment = value();
            const size_t eq = assignment.find('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError("--set takes SYMBOL=VALUE, not '" + assignment + "'");
            s.sets.emplace_back(assignment.substr(0, eq),
                                NumberArg("--set " + assignment.substr(0, eq), assignment.c_str() + eq + 1));
        } else if (arg == "--write-par") s.writePar = value();
        else if (arg == "--manifest") s.manifest = value();
        else if (arg == "--run") { s.haveRun = true; s.runId = IntegerArg(arg, value()); }
        else if (arg == "--skip-existing") s.skipExisting = true;
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-") throw UsageError("unknown option " + arg);
        else s.files.push_back(arg);
    }
    if (s.files.size() != 3)
        throw UsageError("expected PARAMFILE DRIVERFILE OUTPUTFILE, got " +
                         std::to_string(s.files.size()) + " file name(s)");
    if (!(s.stop > s.start)) throw UsageError("the stop time must be greater than the start time");
    if (!(s.timeStep > 0)) throw UsageError("the time step must be greater than 0");
    if (s.endOfRunOnly && s.yearly)
        throw UsageError("--end-of-run-only and --yearly exclude each other");
    if (s.steady != s.haveSSTime)
        throw UsageError("--steady-state and --ss-time go together");
    if (s.manifest.empty() != !s.haveRun) throw UsageError("--manifest and --run go together");
    if (s.skipExisting && s.append) throw UsageError("--skip-existing and --append exclude each other");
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
        for (const auto& [given, value] : s.sets)
            if (given == symbol)
                throw UsageError("--set " + symbol + ": the manifest already sets " + symbol);
        sets.emplace_back(symbol, NumberArg("--manifest: " + s.manifest + ": run " + std::to_string(s.runId) +
                                                ": " + symbol,
                                            row.rows[0][i].c_str()));
    }
    s.sets.insert(s.sets.begin(), sets.begin(), sets.end());
    s.files[2] = RunPath(s.files[2], s.runId);
    if (!s.writePar.empty()) s.writePar = RunPath(s.writePar, s.runId);
}

bool FileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// Applies the settings to RunOptions and the times; the step checks act as
// in the options dialog, but a failed check is a usage error here.
void Apply(const Settings& s) {
    StartTime = s.start;
    StopTime = s.stop;
    RunOptions = TRunOptions{};
    RunOptions.TimeStep = s.timeStep;
    RunOptions.DiscreteStep = s.timeStep;
    RunOptions.OutputTimeStep = s.timeStep;
    try {
        if (s.haveOutputStep) {
            double step = s.outputStep;
            CheckOutputStep(step);
            RunOptions.OutputTimeStep = step;
        }
        if (s.haveDiscrete) {
            double step = s.discreteStep;
            CheckDiscreteStep(step);
            RunOptions.DiscreteStep = step;
        }
        if (s.haveOffset) {
            CheckOutputOffset(s.offset);
            RunOptions.OutputOffset = s.offset;
        }
    } catch (const Exception& e) {
        throw UsageError(e.what());
    }
    RunOptions.ErrorMult = s.errorMult;
    RunOptions.OutEndofRunOnly = s.endOfRunOnly;
    RunOptions.OutputAnnual = s.yearly;
    RunOptions.OutputDayofYear = s.yearlyDay;
    RunOptions.AppendOutput = s.append;
    RunOptions.RepeatDrivers = s.repeat;
    RunOptions.RepeatDriveTime = s.repeatTime;
    RunOptions.ResetStates = s.reset;
    RunOptions.ResetStateTime = s.resetTime;
    RunOptions.HoldStatesConstant = s.holdConstant;
    RunOptions.RuntoSS = s.steady;
    RunOptions.SSCriteria = s.ssPercent / 100;
    RunOptions.SSTime = s.ssTime;
    RunOptions.NormalRun = !(s.repeat || s.reset || s.holdConstant || s.steady);
}

class ConsoleObserver : public RunObserver {
public:
    ConsoleObserver(std::ostream& err, bool showProgress,
                    const volatile std::sig_atomic_t* interrupted)
        : err_(err), showProgress_(showProgress), interrupted_(interrupted) {}

    void Progress(int percent) override {
        if (!showProgress_) return;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        err_ << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] "
             << percent << "%" << std::flush;
        drawn_ = true;
    }
    void ProcessEvents() override {
        if (interrupted_ != nullptr && *interrupted_ != 0) AbortRun = true;
    }
    void EndProgress() {
        if (drawn_) err_ << '\n';
        drawn_ = false;
    }

private:
    std::ostream& err_;
    bool showProgress_;
    const volatile std::sig_atomic_t* interrupted_;
    bool drawn_ = false;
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
    ClearModelState();
    DefineModel();
    PrevDrivers = Drivers;
    NextDrivers = Drivers;
    Settings settings;
    try {
        settings = Parse(argc, argv);
        Apply(settings);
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
        for (const auto& [symbol, value] : settings.sets) Params[GetArrayIndex(vkParam, symbol)].Value = value;
    } catch (const Exception& e) {
        err << "quillan-run: --set: " << e.what() << '\n' << kUsage;
        return kRunnerUsage;
    }

    DriverFileMessageHook = [&err](const std::string& message) {
        err << "quillan-run: " << message << '\n';
    };
    ConsoleObserver observer(err, showProgress, interrupted);
    const RunResult result = ExecuteRun(observer);
    observer.EndProgress();
    // A run of a manifest that did not complete leaves no output file under
    // its name: resuming reruns it, and collecting reports it as failed.
    const bool manifestRun = !settings.manifest.empty();
    std::string rowsFile = OutputFileName;
    if (manifestRun && !settings.append && (result.failed || result.aborted) && result.started &&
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
