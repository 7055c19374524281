#include "cli/runner.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/runargs.h"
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

  --help               show this text

Exit status: 0 the run completed; 1 a file could not be read or written, or
the run failed (the output file keeps the rows written before the failure);
2 the command line is wrong.
)";

struct Settings {
    std::vector<std::string> files;
    RunSettings run;
    std::string writePar;
};

Settings Parse(int argc, const char* const* argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakeRunOption(argc, argv, i, s.run, true)) continue;
        if (arg == "--write-par") {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            s.writePar = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") throw UsageError("unknown option " + arg);
        else s.files.push_back(arg);
    }
    if (s.files.size() != 3)
        throw UsageError("expected PARAMFILE DRIVERFILE OUTPUTFILE, got " +
                         std::to_string(s.files.size()) + " file name(s)");
    CheckRunSettings(s.run);
    return s;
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
        ApplyRunSettings(settings.run);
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
        ApplyParameterSets(settings.run);
    } catch (const UsageError& e) {
        err << "quillan-run: " << e.message << '\n' << kUsage;
        return kRunnerUsage;
    }

    DriverFileMessageHook = [&err](const std::string& message) {
        err << "quillan-run: " << message << '\n';
    };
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
