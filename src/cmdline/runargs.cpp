/*
 * Parses and checks the command-line options shared by the run programs, and carries them into a
 * RunContext. ArgumentList first splits each "--name=value" word into two arguments, so later
 * scanners see the name and the value separately. TakeRunOption then consumes one option at a time
 * into a RunSettings through the kRunOptions table. CheckRunSettings rejects inconsistent
 * combinations before ApplyRunSettings and ApplyParameterSets copy the settings into the context.
 * Command-line faults are raised as UsageError, while file faults are written to the error stream
 * and reported by a false return.
 */
#include "cmdline/runargs.h"

#include <cmath>

#include <csignal>
#include <memory>
#include <string_view>

#include "files/obsfile.h"
#include "files/paramfile.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/options.h"
#include "run/simulation.h"
#include "run/symbols.h"

namespace quillan {

// Help for the time options that kRunOptions maps to start, stop, time-step, discrete-step and
// error-mult.
const char* const kTimesHelp = R"(Times and steps:
  --start T            model time at which the run starts (default 1)
  --stop T             model time of the last year run (default 2); must be
                       greater than the start time
  --time-step H        integrator time step (default 1); must be greater than 0
  --discrete-step H    interval of discrete events (default: the time step);
                       a multiple of the time step, at most the run length
  --error-mult N       whole number that scales the integrator's error
                       allowance; larger values allow larger errors (default 1)
)";

const char* const kSpecialRunsHelp = R"(Special runs:
  --repeat-drivers N   replay the driver file in a cycle of N years
  --reset-states N     every N years set the states marked Reset in PARAMFILE
                       back to their starting values
  --hold-constant      keep the states marked Holdconstant in PARAMFILE at
                       their starting values
  --steady-state PERCENT --ss-time N
                       every N years compare the states with those of the
                       last check and stop when none changed by more than
                       PERCENT per cent
)";

namespace {
// Only the signal handlers write this flag, and they only ever set it to 1; nothing here clears
// it.
volatile std::sig_atomic_t interrupted = 0;
}  // namespace

// Both handlers just set the flag, which is all a handler may safely do with a volatile
// sig_atomic_t. The caller gets the flag's address to poll between steps. Captureless lambdas are
// used because they convert to the plain function pointers that std::signal needs.
const volatile std::sig_atomic_t* CatchInterrupts() {
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });
    return &interrupted;
}

// Only the first '=' splits a word, so "--stop=5" gives "--stop" and "5", and "--set=a=1" gives
// "--set" and "a=1", which --set parses further. argv[0], words without a leading "--", and words
// like "--=x" whose '=' sits at index 2 or earlier are kept whole.
ArgumentList::ArgumentList(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (i > 0 && arg.rfind("--", 0) == 0 && eq != std::string::npos && eq > 2) {
            arguments_.push_back(arg.substr(0, eq));
            arguments_.push_back(arg.substr(eq + 1));
        } else {
            arguments_.push_back(arg);
        }
    }
    // The pointers are taken only after arguments_ has stopped growing, because a reallocation can
    // move the strings and leave earlier c_str() pointers dangling.
    for (const auto& a : arguments_) pointers_.push_back(a.c_str());
}

// NaN fails the >= test and infinity fails isfinite, so only finite values of 0 or more pass.
double SecondsArg(const std::string& option, const char* text) {
    const double seconds = NumberArg(option, text);
    if (!(seconds >= 0 && std::isfinite(seconds))) throw UsageError(option + " must be 0 or more seconds");
    return seconds;
}

// Returns nullopt when "--resume" appears nowhere, leaving the caller to do its normal parse.
// Otherwise every other argument must be a resume option, and --resume may appear at any position
// because the first loop scans the whole list. --samples is accepted only when withSamples is
// true. If an option is repeated, its last value wins.
std::optional<ResumeArguments> ParseResumeArguments(int argc, const char* const* argv, bool withSamples) {
    const ArgumentList arguments(argc, argv);
    const int n = arguments.argc();
    const char* const* args = arguments.argv();
    bool resume = false;
    for (int i = 1; i < n; ++i) resume = resume || std::string_view(args[i]) == "--resume";
    if (!resume) return std::nullopt;
    ResumeArguments r;
    for (int i = 1; i < n; ++i) {
        const std::string arg = args[i];
        // The lambda advances i past the value it returns, so the loop never reads a value as an
        // option.
        const auto value = [&]() -> const char* {
            if (i + 1 >= n) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        const auto positive = [&](int& into) {
            into = IntegerArg(arg, value());
            if (into < 1) throw UsageError(arg + " must be at least 1");
        };
        if (arg == "--resume") r.checkpoint = value();
        else if (arg == "--force") r.force = true;
        else if (arg == "--threads") positive(r.threads);
        else if (arg == "--checkpoint-every") r.checkpointEvery = SecondsArg(arg, value());
        else if (arg == "--samples" && withSamples) positive(r.samples);
        else
            throw UsageError(std::string("--resume takes no other arguments than --force, --threads") +
                             (withSamples ? ", --checkpoint-every and --samples" : " and --checkpoint-every") +
                             ", not " + arg);
    }
    return r;
}

// The message quotes the rejected text so the user sees exactly what failed to parse.
double NumberArg(const std::string& option, const char* text) {
    double value = 0;
    if (!TryStrToFloat(text, value))
        throw UsageError(option + ": '" + text + "' is not a valid floating point value");
    return value;
}

// Rewraps a conversion failure as a UsageError prefixed with the option, so it is reported as a
// command-line fault.
int IntegerArg(const std::string& option, const char* text) {
    try {
        return StrToInt(text);
    } catch (const EConvertError& e) {
        throw UsageError(option + ": " + e.what());
    }
}

// For example, "k=0.1:2" gives symbol k with bounds 0.1 and 2, while a plain "k" gives no bounds.
// An empty symbol such as "=1:2" is rejected, and so are equal or reversed bounds like "k=2:1".
FitArg ParseFitArg(const std::string& text) {
    FitArg f;
    const size_t eq = text.find('=');
    f.symbol = text.substr(0, eq);
    if (f.symbol.empty()) throw UsageError("--fit takes SYMBOL or SYMBOL=LOW:HIGH, not '" + text + "'");
    if (eq == std::string::npos) return f;
    const std::string bounds = text.substr(eq + 1);
    const size_t colon = bounds.find(':');
    if (colon == std::string::npos)
        throw UsageError("--fit takes SYMBOL or SYMBOL=LOW:HIGH, not '" + text + "'");
    f.haveBounds = true;
    f.low = NumberArg("--fit " + f.symbol, bounds.substr(0, colon).c_str());
    f.high = NumberArg("--fit " + f.symbol, bounds.substr(colon + 1).c_str());
    if (!(f.low < f.high))
        throw UsageError("--fit " + f.symbol + ": the lower bound must be below the upper bound");
    return f;
}

// The bounds come from the argument when it gives them, and otherwise from DefaultBounds applied
// to the parameter's start value. A false result from DefaultBounds is reported as a zero start
// value.
void ResolveFitArg(const Model& model, const FitArg& f, int& index, double& low, double& high) {
    index = ParameterArg(model, "--fit", f.symbol);
    if (f.haveBounds) {
        low = f.low;
        high = f.high;
    } else if (!DefaultBounds(model.Params[index].Value, low, high)) {
        throw UsageError("--fit " + f.symbol + ": its start value is 0; give bounds as " + f.symbol +
                         "=LOW:HIGH");
    }
}

namespace {

// Every run option: its name, what it takes, whether it is an output option,
// and where its value goes.
struct RunOptionEntry {
    // The option name without its leading "--".
    const char* name;
    RunOptionValue value;
    // True for options that only programs writing output accept.
    bool output;
    // Stores the parsed value in RunSettings; switches ignore the value.
    void (*set)(RunSettings&, double);
};

constexpr RunOptionValue kSwitch = RunOptionValue::Switch, kNumber = RunOptionValue::Number,
                         kWhole = RunOptionValue::WholeNumber;

// Lookup is a linear scan, and the first entry with a matching name wins. Whole-number options
// arrive as a double produced by IntegerArg and are cast back to int.
constexpr RunOptionEntry kRunOptions[] = {
    {"start", kNumber, false, [](RunSettings& s, double v) { s.start = v; }},
    {"stop", kNumber, false, [](RunSettings& s, double v) { s.stop = v; }},
    {"time-step", kNumber, false, [](RunSettings& s, double v) { s.timeStep = v; }},
    {"discrete-step", kNumber, false, [](RunSettings& s, double v) { s.discreteStep = v; s.haveDiscrete = true; }},
    {"error-mult", kWhole, false, [](RunSettings& s, double v) { s.errorMult = static_cast<int>(v); }},
    {"output-step", kNumber, true, [](RunSettings& s, double v) { s.outputStep = v; s.haveOutputStep = true; }},
    {"output-offset", kNumber, true, [](RunSettings& s, double v) { s.offset = v; s.haveOffset = true; }},
    {"end-of-run-only", kSwitch, true, [](RunSettings& s, double) { s.endOfRunOnly = true; }},
    {"yearly", kNumber, true, [](RunSettings& s, double v) { s.yearly = true; s.yearlyDay = v; }},
    {"append", kSwitch, true, [](RunSettings& s, double) { s.append = true; }},
    {"repeat-drivers", kWhole, false,
     [](RunSettings& s, double v) { s.repeat = true; s.repeatTime = static_cast<int>(v); }},
    {"reset-states", kWhole, false,
     [](RunSettings& s, double v) { s.reset = true; s.resetTime = static_cast<int>(v); }},
    {"hold-constant", kSwitch, false, [](RunSettings& s, double) { s.holdConstant = true; }},
    {"steady-state", kNumber, false, [](RunSettings& s, double v) { s.steady = true; s.ssPercent = v; }},
    {"ss-time", kWhole, false, [](RunSettings& s, double v) { s.haveSSTime = true; s.ssTime = static_cast<int>(v); }},
};

const RunOptionEntry* FindRunOption(const std::string& name) {
    for (const RunOptionEntry& e : kRunOptions)
        if (name == e.name) return &e;
    return nullptr;
}

}  // namespace

// Takes the full argument, dashes included; anything without "--" or not in the table gives false.
bool IsOutputOption(const std::string& arg) {
    const RunOptionEntry* e = arg.rfind("--", 0) == 0 ? FindRunOption(arg.substr(2)) : nullptr;
    return e != nullptr && e->output;
}

// When withOutput is false, output options come back as nullopt, so a program without output
// treats them as unknown.
std::optional<RunOptionValue> RunOptionKind(const std::string& name, bool withOutput) {
    const RunOptionEntry* e = FindRunOption(name);
    if (e == nullptr || (e->output && !withOutput)) return std::nullopt;
    return e->value;
}

// The name must be one that RunOptionKind has accepted.
void SetRunOption(RunSettings& s, const std::string& name, double value) {
    FindRunOption(name)->set(s, value);
}

// Returns true after consuming argv[i], and its value if it takes one, with i advanced past that
// value. On false, i is unchanged so the caller can try its own options. --set is handled before
// the table and regardless of withOutput; for example, "--set k=3" appends the pair ("k", 3).
bool TakeRunOption(int argc, const char* const* argv, int& i, RunSettings& s, bool withOutput) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* {
        if (i + 1 >= argc) throw UsageError(arg + " needs a value");
        return argv[++i];
    };
    if (arg == "--set") {
        const std::string assignment = value();
        const size_t eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("--set takes SYMBOL=VALUE, not '" + assignment + "'");
        s.sets.emplace_back(assignment.substr(0, eq),
                            NumberArg("--set " + assignment.substr(0, eq), assignment.c_str() + eq + 1));
        return true;
    }
    if (arg.rfind("--", 0) != 0) return false;
    const std::string name = arg.substr(2);
    const std::optional<RunOptionValue> kind = RunOptionKind(name, withOutput);
    if (!kind) return false;
    double v = 0;
    // Switches read no value, and v stays 0 for them.
    if (*kind == RunOptionValue::Number) v = NumberArg(arg, value());
    if (*kind == RunOptionValue::WholeNumber) v = IntegerArg(arg, value());
    SetRunOption(s, name, v);
    return true;
}

// For example, --steady-state without --ss-time is rejected because the two flags differ.
void CheckRunSettings(const RunSettings& s) {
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
    // Options not given count as 1, so only intervals that were actually given are tested.
    for (const auto& [option, years] : intervals)
        if (years == 0) throw UsageError(std::string(option) + ": the interval must not be 0");
}

// Resetting RunOptions first keeps values from an earlier apply from lingering. The discrete and
// output steps default to the time step. Start and stop are stored before the checks, which
// receive the context, and each check gets a copy of its value that it may change; the copy is
// what gets stored. Any failing check is turned into a UsageError.
void ApplyRunSettings(RunContext& context, const RunSettings& s) {
    TRunOptions& RunOptions = context.RunOptions;
    context.StartTime = s.start;
    context.StopTime = s.stop;
    RunOptions = TRunOptions{};
    RunOptions.TimeStep = s.timeStep;
    RunOptions.DiscreteStep = s.timeStep;
    RunOptions.OutputTimeStep = s.timeStep;
    try {
        if (s.haveOutputStep) {
            double step = s.outputStep;
            CheckOutputStep(context, step);
            RunOptions.OutputTimeStep = step;
        }
        if (s.haveDiscrete) {
            double step = s.discreteStep;
            CheckDiscreteStep(context, step);
            RunOptions.DiscreteStep = step;
        }
        if (s.haveOffset) {
            CheckOutputOffset(context, s.offset);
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
    // Converts the percentage to a fraction; for example, 5 becomes 0.05.
    RunOptions.SSCriteria = s.ssPercent / 100;
    RunOptions.SSTime = s.ssTime;
    // A normal run is one with no repeat, reset, hold or steady-state option.
    RunOptions.NormalRun = !(s.repeat || s.reset || s.holdConstant || s.steady);
}

void ApplyParameterSets(RunContext& context, const RunSettings& s) {
    // The pairs are applied in command-line order, so a later --set of the same symbol wins; an
    // unknown symbol raises UsageError.
    for (const auto& [symbol, value] : s.sets) context.Params[ParameterArg(context, "--set", symbol)].Value = value;
}

// Prefixes a failed symbol lookup with the option name so the user knows which argument was wrong.
int ParameterArg(const Model& model, const std::string& option, const std::string& text) {
    try {
        return FindParameter(model, text);
    } catch (const Exception& e) {
        throw UsageError(option + ": " + e.what());
    }
}

// files must hold the parameter file first and the driver file second. Both names are stored in
// the context even when the read fails.
bool ReadFitParamFile(RunContext& c, const std::vector<std::string>& files, const std::string& program,
                      std::ostream& err) {
    c.ParamFileName = files[0];
    c.DriverFileName = files[1];
    try {
        ReadParamFile(c, c.ParamFileName, c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States,
                      c.ModelDef.NumStates);
    } catch (const std::exception& e) {
        err << program << ": " << c.ParamFileName << ": " << e.what() << '\n';
        return false;
    }
    return true;
}

// The error message prints no file name of its own because the caught exception's text already
// names the file.
bool ReadFitObservations(const RunContext& c, const std::vector<std::string>& paths, const std::string& program,
                         std::ostream& err, Objective& objective) {
    try {
        objective = Objective(ReadObservationFiles(c, paths));
    } catch (const std::exception& e) {
        err << program << ": " << e.what() << '\n';  // names the file
        return false;
    }
    // Observations that cannot be weighted are a fault of the file, not of a run.
    for (size_t i = 0; i < objective.Observations().size(); ++i) {
        // Only the first observation that cannot be weighted is reported, and then reading stops.
        // o.file indexes paths, so its file is named in the message.
        if (objective.Scale(i) > 0) continue;
        const Observation& o = objective.Observations()[i];
        err << program << ": " << paths[static_cast<size_t>(o.file)] << ": line " << o.line << ": the observations of '"
            << OutputColumnName(c, o.column) << "' average 0 and the file gives no sd: they cannot be weighted; "
            << "give their sd in a fourth column\n";
        return false;
    }
    return true;
}

// Plain arguments are copied as they are; others are wrapped in single quotes with each quote
// inside written as '\'' so that a shell reads the line back unchanged. For example, it's becomes
// 'it'\''s', and an empty argument becomes ''. The given program name replaces argv[0].
std::string CommandText(const std::string& program, int argc, const char* const* argv) {
    std::string text = program;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool plain = !arg.empty() && arg.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=.,:/+@%") == std::string::npos;
        std::string quoted = "'";
        for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += " " + (plain ? arg : quoted + "'");
    }
    return text;
}

const char* const kListSymbolsHelp =
    "  --list-symbols       list every driver, state, parameter and process with its\n"
    "                       symbol, name and units\n";

// Scans every argument, so --list-symbols works whatever else is given. It starts the model in a
// fresh context only to print the symbol list, and returns true so the caller can stop there.
bool PrintSymbolsIfAsked(int argc, const char* const* argv, std::ostream& out) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--list-symbols") {
            const auto context = std::make_unique<RunContext>();
            StartModel(*context);
            out << SymbolListText(*context);
            return true;
        }
    }
    return false;
}

}  // namespace quillan
