#include "cli/runner.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // The run divides by these intervals.
    const std::pair<const char*, int> intervals[] = {
        {"--repeat-drivers", s.repeat ? s.repeatTime : 1},
        {"--reset-states", s.reset ? s.resetTime : 1},
        {"--ss-time", s.haveSSTime ? s.ssTime : 1}};
    for (const auto& [option, years] : intervals)
        if (years == 0) throw UsageError(std::string(option) + ": the interval must not be 0");
    return s;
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

// Installs a driver file message hook for its lifetime and puts the one before
// it back at its end: the hook may refer to what lives only as long as this.
class DriverMessageHookScope {
public:
    explicit DriverMessageHookScope(std::function<void(const std::string&)> hook)
        : saved_(std::exchange(DriverFileMessageHook, std::move(hook))) {}
    ~DriverMessageHookScope() { DriverFileMessageHook = std::move(saved_); }
    DriverMessageHookScope(const DriverMessageHookScope&) = delete;
    DriverMessageHookScope& operator=(const DriverMessageHookScope&) = delete;

private:
    std::function<void(const std::string&)> saved_;
};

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
    ResetCoreState();
    DefineModel();
    PrevDrivers = Drivers;
    NextDrivers = Drivers;
    Settings settings;
    try {
        settings = Parse(argc, argv);
        Apply(settings);
        DefaultOptions = TRunOptions{};
    } catch (const UsageError& e) {
        err << "quillan-run: " << e.message << '\n' << kUsage << "Try 'quillan-run --help'.\n";
        return kRunnerUsage;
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

    const DriverMessageHookScope hook([&err](const std::string& message) {
        err << "quillan-run: " << message << '\n';
    });
    ConsoleObserver observer(err, showProgress, interrupted);
    const RunResult result = ExecuteRun(observer);
    observer.EndProgress();
    if (result.failed) {
        err << "quillan-run: " << result.message << '\n';
        if (result.started)
            err << "quillan-run: stopped at time " << FormatGeneral(CurrentTime) << "; "
                << result.rowsWritten << " rows written to " << OutputFileName << '\n';
        return kRunnerFailed;
    }
    if (result.aborted) {
        err << "quillan-run: interrupted at time " << FormatGeneral(CurrentTime) << "; "
            << result.rowsWritten << " rows written to " << OutputFileName << '\n';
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
    err << "Reached time " << FormatGeneral(CurrentTime) << "; " << result.rowsWritten
        << " rows written to " << OutputFileName << '\n';
    return kRunnerDone;
}

}  // namespace quillan
