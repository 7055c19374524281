// The run options shared by the command-line tools: parsing them from the
// command line, checking them as the options dialog does, and putting them
// into RunOptions and the run times.
#pragma once

#include <csignal>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/objective.h"
#include "run/context.h"

namespace quillan {

// A wrong command line; the tools print the message with their usage.
class UsageError {
public:
    explicit UsageError(std::string message) : message(std::move(message)) {}
    std::string message;
};

// The command line with every "--name=value" taken as "--name" "value", the
// long-option form that GNU tools accept (GNU parallel -X repeats an
// argument such as --run={} once for each value).
class ArgumentList {
public:
    ArgumentList(int argc, const char* const* argv);
    int argc() const { return static_cast<int>(pointers_.size()); }
    const char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::string> arguments_;
    std::vector<const char*> pointers_;
};

struct RunSettings {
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
    std::vector<std::pair<std::string, double>> sets;  // --set SYMBOL=VALUE, in order
};

// What a run option takes after its name: nothing (a switch), a number or a
// whole number.
enum class RunOptionValue { Switch, Number, WholeNumber };

// The value the run option `name` (without its "--": "time-step") takes;
// nullopt when no run option has that name ("set" has none: its values are
// RunSettings::sets) or for an output option without `withOutput`.
std::optional<RunOptionValue> RunOptionKind(const std::string& name, bool withOutput);

// Puts `value` into the setting of the run option `name` (one that
// RunOptionKind knows; `value` is a whole number for a WholeNumber option,
// ignored for a switch). The typed way to the settings, for callers that
// hold numbers rather than command-line text.
void SetRunOption(RunSettings& s, const std::string& name, double value);

// When argv[i] is a run option, takes it (and its value, moving i past it)
// into `s` and returns true. The output options (--output-step,
// --output-offset, --end-of-run-only, --yearly, --append) count only when
// `withOutput` is set. Raises UsageError for a missing or bad value.
bool TakeRunOption(int argc, const char* const* argv, int& i, RunSettings& s, bool withOutput);

// Whether `arg` is one of the output options named above.
bool IsOutputOption(const std::string& arg);

// The checks that need the whole command line (stop after start, a positive
// time step, options that go together or exclude each other).
void CheckRunSettings(const RunSettings& s);

// Puts the settings into StartTime, StopTime and RunOptions (from the
// defaults); the step checks act as in the options dialog, but a failed
// check is a UsageError here.
void ApplyRunSettings(RunContext& context, const RunSettings& s);

// Sets the parameter of each --set (its symbol or its name); raises
// UsageError naming the closest symbols for an unknown one.
void ApplyParameterSets(RunContext& context, const RunSettings& s);

// A --fit argument: SYMBOL or SYMBOL=LOW:HIGH.
struct FitArg {
    std::string symbol;
    bool haveBounds = false;
    double low = 0, high = 0;
};
FitArg ParseFitArg(const std::string& text);

// The parameter index and bounds of a --fit argument against the values now
// in the model's Params (without bounds: DefaultBounds of its value);
// UsageError for an unknown symbol or a start value of 0 without bounds.
void ResolveFitArg(const Model& model, const FitArg& f, int& index, double& low, double& high);

// The index into Params of the parameter named by `text` (symbol or name)
// for `option`; UsageError "OPTION: X is not a parameter; did you mean Y?".
int ParameterArg(const Model& model, const std::string& option, const std::string& text);

// The inputs of a fit or a sampling, PARAMFILE DRIVERFILE OBSFILE [OBSFILE
// ...]: the parameter file read into the context (which takes the two file
// names) and the observations of every OBSFILE read against it as one set. A file that cannot be read, or
// observations that cannot be weighted (they average 0 and give no sd), are
// reported on `err` after "PROGRAM: " and give false.
bool ReadFitParamFile(RunContext& context, const std::vector<std::string>& files, const std::string& program,
                      std::ostream& err);
bool ReadFitObservations(const RunContext& context, const std::vector<std::string>& paths,
                         const std::string& program, std::ostream& err, Objective& objective);

// The command line as a shell would take it back, after `program`.
std::string CommandText(const std::string& program, int argc, const char* const* argv);

// With --list-symbols among the arguments, writes every driver, state,
// parameter and process with symbol, name and units to `out` and returns
// true.
bool PrintSymbolsIfAsked(int argc, const char* const* argv, std::ostream& out);

// A number or a whole number given with an option; UsageError otherwise.
double NumberArg(const std::string& option, const char* text);
int IntegerArg(const std::string& option, const char* text);

// A number of seconds from 0 (--checkpoint-every).
double SecondsArg(const std::string& option, const char* text);

// The command line of a tool going on from a checkpoint: --resume FILE and
// the few options that may go with it; the rest is the checkpoint's.
struct ResumeArguments {
    std::string checkpoint;
    bool force = false;
    int threads = 0;               // 0: as the checkpoint's command line says
    double checkpointEvery = -1;   // below 0: as the checkpoint's command line says
    int samples = 0;               // more samples (quillan-mcmc); 0: as the checkpoint says
};

// The arguments of `--resume` when they are among argv (joined with '=' or
// not); nullopt without it. Raises UsageError for any other option than
// --force, --threads, --checkpoint-every and, with `withSamples`, --samples.
std::optional<ResumeArguments> ParseResumeArguments(int argc, const char* const* argv, bool withSamples);

// A progress line on standard error, drawn over itself while a tool works
// on a terminal, and the interruption flag set by the tool's signal handler.
class ConsoleProgress {
public:
    ConsoleProgress(std::ostream& err, bool show, const volatile std::sig_atomic_t* interrupted)
        : err_(err), show_(show), interrupted_(interrupted) {}
    // Replaces the line by `text` (nothing when not on a terminal).
    void Draw(const std::string& text) {
        if (!show_) return;
        err_ << '\r' << text << std::flush;
        drawn_ = true;
    }
    // Ends a drawn line, so that the next message starts on its own.
    void End() {
        if (drawn_) err_ << '\n';
        drawn_ = false;
    }
    bool Interrupted() const { return interrupted_ != nullptr && *interrupted_ != 0; }

private:
    std::ostream& err_;
    bool show_;
    const volatile std::sig_atomic_t* interrupted_;
    bool drawn_ = false;
};

// Makes SIGINT and SIGTERM (Ctrl+C, a scheduler's time limit) set the flag
// returned, which the tools check after each step, and returns it.
const volatile std::sig_atomic_t* CatchInterrupts();

// Help text of --list-symbols.
extern const char* const kListSymbolsHelp;

// Help text of the run options: times and steps, and the special runs.
extern const char* const kTimesHelp;
extern const char* const kSpecialRunsHelp;

}  // namespace quillan
