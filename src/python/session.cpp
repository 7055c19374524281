/*
 * Gives the Python bindings a model read from its parameter file, with runs, fits, posterior
 * samplings, sweep designs and analyses, and bands built on it. Runs, fits and samplings work on a
 * heap copy of the held model; only WriteParams uses the model itself. Errors from the core become
 * OptionError (option names turned into keywords by KeywordMessage), FileError (the path, and
 * whether the system could not read it) or NameError. Each run passes its rows through
 * RowCollector into one flat RunRows buffer, and RunRowsOf spreads a table of parameter rows over
 * threads for RunMany and Band. Stopping goes through the shared StopControl: StopChecker asks the
 * caller's poll only on the polling thread, and every run reads the one atomic flag.
 */
#include "python/session.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>


#include "batch/batch.h"
#include "ensemble/collect.h"
#include "ensemble/table.h"
#include "files/checkpoint.h"
#include "files/driverfile.h"
#include "files/obsfile.h"
#include "files/outputfile.h"
#include "files/paramfile.h"
#include "files/textfile.h"
#include "model/numbers.h"
#include "run/simulation.h"
#include "run/symbols.h"
#include "fit/samplingcheckpoint.h"

namespace quillan::python {

double FileNumber(double value) {
    // The early return also turns a negative zero into +0. Any other value goes through 15-digit
    // rounding, so a sum such as 0.1 + 0.2 comes back as 0.3, as the output file would hold it.
    if (value == 0) return 0.0;
    return RoundSignificant(value, 15);
}

std::string KeywordMessage(const std::string& message) {
    std::string out;
    // The index moves by hand: one character at a time outside options, and across the whole
    // option name inside one.
    for (size_t i = 0; i < message.size();) {
        // An option is "--" followed by a lowercase letter, at the start of the message or after a
        // space or '('. So "a--b", "--X" and a lone trailing "--" are copied unchanged.
        const bool option = message.compare(i, 2, "--") == 0 && i + 2 < message.size() &&
                            message[i + 2] >= 'a' && message[i + 2] <= 'z' &&
                            (i == 0 || message[i - 1] == ' ' || message[i - 1] == '(');
        if (!option) {
            out += message[i++];
            continue;
        }
        // The dashes are skipped, then the name's lowercase letters and dashes are copied with
        // each dash as an underscore. For example "(--time-step 2)" becomes "(time_step 2)".
        // Digits, capitals or a space end the name, and the outer loop copies them.
        i += 2;
        while (i < message.size() && ((message[i] >= 'a' && message[i] <= 'z') || message[i] == '-'))
            out += message[i] == '-' ? '_' : message[i], ++i;
    }
    return out;
}

namespace {

// Checks the stop flag once a step, and on the polling thread asks the
// caller's poll every 50 ms.
class StopChecker {
public:
    // Whether this checker ever polls is fixed when it is built: only if a poll function is set
    // and the checker is made on the thread recorded in pollThread. Checkers on other threads only
    // read the shared flag.
    explicit StopChecker(StopControl& stop)
        : stop_(stop), polls_(stop.poll && std::this_thread::get_id() == stop.pollThread) {}

    // Once the flag is set, every checker returns true with no more polling. On the polling thread
    // the poll is called at most once per 50 ms since the last call; the first call comes 50 ms
    // after construction.
    bool Stop() {
        if (stop_.stopped) return true;
        if (!polls_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(50)) return false;
        last_ = now;
        // The flag lives in the shared StopControl, so a true poll stops every run that checks it,
        // on any thread.
        if (stop_.poll()) stop_.stopped = true;
        return stop_.stopped;
    }

private:
    StopControl& stop_;
    const bool polls_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Turns each row a run reports into values appended to RunRows, and turns a stop request into the
// run's abort flag.
class RowCollector : public RunObserver {
public:
    RowCollector(RunContext& context, RunRows& rows, StopControl& stop)
        : context_(context), rows_(rows), stop_(stop) {}

    // A row is the time, drivers 1..NumDrivers, states 1..NumStates, then processes from
    // NumStates+1 to NumProcesses. Each value is rounded by FileNumber so the row equals what the
    // output file would read back. This column order must match OutputNames and OutputUnits.
    void Row(double time, const driverarray& drivers, const statearray& states,
             const processarray& processes) override {
        const TModelDef& def = context_.ModelDef;
        std::vector<double>& v = rows_.values;
        v.push_back(FileNumber(time));
        for (int i = 1; i <= def.NumDrivers; ++i) v.push_back(FileNumber(drivers[i].Value));
        for (int i = 1; i <= def.NumStates; ++i) v.push_back(FileNumber(states[i].Value));
        for (int i = def.NumStates + 1; i <= def.NumProcesses; ++i) v.push_back(FileNumber(processes[i].Value));
        // The row count is kept alongside the flat buffer, whose size is then rows times (1 + the
        // output column count).
        ++rows_.rows;
    }
    void ProcessEvents() override {
        // Setting AbortRun is how the run learns of a stop; ExecuteRun then reports the run as
        // cancelled.
        if (stop_.Stop()) context_.AbortRun = true;
    }

private:
    RunContext& context_;
    RunRows& rows_;
    StopChecker stop_;
};

// The run of quillan-run on a copy of `model`: the settings, then their sets.
RunRows RunCopy(const RunContext& model, const RunSettings& settings, StopControl& stop) {
    RunRows rows;
    // The copy lives on the heap and is changed by the settings, so the caller's model is never
    // altered.
    const auto copy = std::make_unique<RunContext>(model);
    RunContext& c = *copy;
    // The run settings are applied before the parameter sets. A UsageError from either becomes an
    // OptionError with keyword option names.
    try {
        ApplyRunSettings(c, settings);
        ApplyParameterSets(c, settings);
    } catch (const UsageError& e) {
        throw OptionError(KeywordMessage(e.message));
    }
    // While the run lasts, the driver file's messages go into the rows' warnings instead of
    // elsewhere.
    const DriverMessageHookScope hook(c.DriverInput,
                                      [&rows](const std::string& message) { rows.warnings.push_back(message); });
    RowCollector observer(c, rows, stop);
    // One extra column for the time.
    const int columns = 1 + OutputColumnCount(c.ModelDef);
    // The reservation assumes one row per step plus the start, capped at 100000 rows. For 10 steps
    // and 8 columns that is 88 values. A longer run grows past the reservation as rows arrive.
    rows.values.reserve(static_cast<size_t>(columns) *
                        static_cast<size_t>(std::min(RunStepCount(c.StartTime, c.StopTime, c.RunOptions.TimeStep) + 1,
                                                     100000LL)));
    // ObserverOnly leaves the rows to the observer, so nothing is written to an output file here.
    const RunResult result = ExecuteRun(c, observer, RunOutput::ObserverOnly);
    rows.failed = result.outcome == Outcome::Failed;
    rows.aborted = result.outcome == Outcome::Cancelled;
    // A failed run still counts as finished; only a cancelled one does not.
    rows.finished = !rows.aborted;
    rows.message = result.message;
    return rows;
}

}  // namespace

Session::Session(const std::string& paramFile, const std::string& driverFile)
    : context_(std::make_unique<RunContext>()) {
    RunContext& c = *context_;
    // The model is started before the file names are set and the parameter file is read into it.
    StartModel(c);
    c.ParamFileName = paramFile;
    c.DriverFileName = driverFile;
    try {
        // EInOutError is caught first so that it is reported as unreadable; every other core
        // Exception marks the content as wrong.
        ReadParamFile(c, paramFile, c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States, c.ModelDef.NumStates);
    } catch (const EInOutError& e) {
        throw FileError(paramFile, e.what(), true);
    } catch (const Exception& e) {
        throw FileError(paramFile, e.what(), false);
    }
    // The driver file must be readable now, not only at the first run.
    try {
        // A driver file that is missing is only a message to the run.
        std::vector<std::string> messages;
        {
            // The messages are gathered while the file is opened and closed at once; the file is
            // read again for each run.
            const DriverMessageHookScope hook(c.DriverInput,
                                              [&messages](const std::string& m) { messages.push_back(m); });
            OpenDriverFile(c.DriverInput, c.ModelDef, driverFile, c.ModelDef.NumDrivers, c.Drivers, false);
            CloseDriverFile(c.DriverInput);
        }
        // A message means the file could not be used. Trying fopen tells which kind: if the system
        // cannot open it, the error is unreadable with the system's reason; otherwise the first
        // message is reported as wrong content.
        if (!messages.empty()) {
            std::FILE* f = std::fopen(driverFile.c_str(), "rb");
            if (f == nullptr) throw FileError(driverFile, SystemMessage(errno), true);
            std::fclose(f);
            throw FileError(driverFile, messages.front(), false);
        }
    } catch (const EInOutError& e) {
        // The driver input is abandoned on failure so the model holds no half-open driver file.
        AbandonDriverFile(c.DriverInput);
        throw FileError(driverFile, e.what(), true);
    } catch (const Exception& e) {
        AbandonDriverFile(c.DriverInput);
        throw FileError(driverFile, e.what(), false);
    }
    // The values just read count as unchanged.
    c.ParamsChanged = false;
}

// A deep copy: the two sessions share no model state.
Session::Session(const Session& other) : context_(std::make_unique<RunContext>(*other.context_)) {}

std::vector<std::string> OutputNames(const Model& model) {
    // The time column comes first, then output columns 1..OutputColumnCount, the same order as
    // RowCollector's rows.
    std::vector<std::string> names{"Time"};
    for (int c = 1; c <= OutputColumnCount(model.ModelDef); ++c) names.push_back(OutputColumnName(model, c));
    return names;
}

std::vector<std::string> BuiltInOutputNames() {
    // A freshly started model with no files read gives the built-in model's columns.
    const auto c = std::make_unique<RunContext>();
    StartModel(*c);
    return OutputNames(*c);
}

std::vector<std::string> BuiltInOutputUnits() {
    const auto c = std::make_unique<RunContext>();
    StartModel(*c);
    return OutputUnits(*c);
}

std::vector<std::string> OutputUnits(const Model& m) {
    std::vector<std::string> units{m.ModelDef.TimeUnit};
    // Units follow the row layout: the time unit, then drivers, states, and processes from
    // NumStates+1.
    for (int i = 1; i <= m.ModelDef.NumDrivers; ++i) units.push_back(m.Drivers[i].Units);
    for (int i = 1; i <= m.ModelDef.NumStates; ++i) units.push_back(m.States[i].Units);
    for (int i = m.ModelDef.NumStates + 1; i <= m.ModelDef.NumProcesses; ++i) units.push_back(m.Processes[i].Units);
    return units;
}

RunRows Session::Run(const RunSettings& settings, StopControl& stop) const {
    return RunCopy(*context_, settings, stop);
}

namespace {

// The runs of `values` (one row per run, one value per symbol, applied
// before the settings' sets) on `threads` threads, each handed to
// `use(row, rows)` as it ends, on the thread that made it.
template <class Use>
void RunRowsOf(const RunContext& model, const RunSettings& settings, const std::vector<std::string>& symbols,
               const std::vector<std::vector<double>>& values, int threads, StopControl& stop, const Use& use) {
    // Each job starts as a copy of the settings. The row's symbol values are put in front of the
    // settings' own sets. Each row of values must hold at least one value per symbol, since it is
    // indexed by the symbol's position.
    std::vector<RunSettings> jobs(values.size(), settings);
    for (size_t r = 0; r < values.size(); ++r) {
        std::vector<std::pair<std::string, double>> sets;
        for (size_t i = 0; i < symbols.size(); ++i) sets.emplace_back(symbols[i], values[r][i]);
        jobs[r].sets.insert(jobs[r].sets.begin(), sets.begin(), sets.end());
    }
    // The first OptionError is remembered across threads. exchange lets exactly one thread write
    // the message, and the error is raised only after every job has returned.
    std::atomic<bool> usage{false};
    std::string usageMessage;
    ForEach(values.size(), ThreadCount(threads), [&](size_t, size_t r) {
        // After a stop or a usage error, the jobs not yet begun return at once, and their results
        // stay as default RunRows (finished false).
        if (stop.stopped || usage) return;
        try {
            use(r, RunCopy(model, jobs[r], stop));
        } catch (const OptionError& e) {
            if (!usage.exchange(true)) usageMessage = e.what();
        }
    });
    if (usage) throw OptionError(usageMessage);
}

}  // namespace

std::vector<RunRows> Session::RunMany(const RunSettings& settings, const std::vector<std::string>& symbols,
                                      const std::vector<std::vector<double>>& values, int threads,
                                      StopControl& stop) const {
    std::vector<RunRows> results(values.size());
    // Each job writes only its own row's slot, so threads never write the same element, and the
    // results stay in row order whatever the finishing order.
    RunRowsOf(*context_, settings, symbols, values, threads, stop,
              [&results](size_t r, RunRows&& rows) { results[r] = std::move(rows); });
    return results;
}

FitResult Session::Fit(const RunSettings& settings, const std::string& observationFile,
                       const std::vector<FitArg>& fits, const std::string& method, int maxRuns, int threads,
                       StopControl& stop, std::vector<std::string>& warnings, bool knownSd) const {
    // The fit works on a copy; its settings and fitted values never reach the held model.
    const auto copy = std::make_unique<RunContext>(*context_);
    RunContext& c = *copy;
    FitOptions options;
    try {
        ApplyRunSettings(c, settings);
        ApplyParameterSets(c, settings);
        // The default method stands unless a non-empty name parses. An unknown name raises a
        // UsageError whose "--method" turns into "method" below.
        options.method = kDefaultFitMethod;
        if (!method.empty() && !ParseFitMethod(method, options.method))
            throw UsageError("--method: '" + method + "' is not lsq, bobyqa, sbplx, neldermead or global");
        options.maxRuns = maxRuns;
        options.threads = threads;
        options.knownSd = knownSd;
        for (const FitArg& f : fits) {
            FitParameter p;
            // Each fit argument is resolved to a parameter index and its bounds on the copy, after
            // the sets were applied.
            ResolveFitArg(c, f, p.index, p.low, p.high);
            options.parameters.push_back(p);
        }
        CheckFitOptions(c, options);
    } catch (const Exception& e) {
        // Core errors from the fit arguments get a "--fit: " prefix, shown to the caller as "fit:
        // ".
        throw OptionError(KeywordMessage(std::string("--fit: ") + e.what()));
    } catch (const UsageError& e) {
        throw OptionError(KeywordMessage(e.message));
    }
    Objective objective;
    try {
        // An unreadable observation file is told apart from one whose content is wrong, as for the
        // model's own files.
        objective = Objective(ReadObservationFile(c, observationFile));
    } catch (const EInOutError& e) {
        throw FileError(observationFile, e.what(), true);
    } catch (const Exception& e) {
        throw FileError(observationFile, e.what(), false);
    }
    const DriverMessageHookScope hook(c.DriverInput,
                                      [&warnings](const std::string& message) { warnings.push_back(message); });
    // Lets the fit ask, between its runs, whether to cancel; asking may poll the caller if the fit
    // runs on the polling thread.
    class Observer : public FitObserver {
    public:
        explicit Observer(StopControl& stop) : stop_(stop) {}
        bool CancelRequested() override { return stop_.Stop(); }

    private:
        StopChecker stop_;
    } observer(stop);
    return FitParameters(c, objective, options, observer);
}

void ReadOutputRows(const std::string& path, RunRows& rows) {
    // Private arrays of a model of its own: reading fills their values.
    const auto context = std::make_unique<RunContext>();
    RunContext& c = *context;
    StartModel(c);
    const TModelDef& def = c.ModelDef;
    OutputChannel channel;
    long long line = 2;
    try {
        OpenOutputFile(channel, def, path, def.NumStates, c.States, def.NumProcesses, c.Processes, false, c.Drivers,
                       false);
        double time = 0;
        std::vector<double>& v = rows.values;
        for (;;) {
            ++line;
            // A false return means the end of the data, not an error.
            if (!ReadOutputFile(channel, def, time, c.Drivers, def.NumStates, c.States, def.NumProcesses,
                                c.Processes))
                break;
            // Values are stored as read, in the same order as a run's rows.
            v.push_back(time);
            for (int i = 1; i <= def.NumDrivers; ++i) v.push_back(c.Drivers[i].Value);
            for (int i = 1; i <= def.NumStates; ++i) v.push_back(c.States[i].Value);
            for (int i = def.NumStates + 1; i <= def.NumProcesses; ++i) v.push_back(c.Processes[i].Value);
            ++rows.rows;
        }
    } catch (const EInOutError& e) {
        CloseOutputFile(channel);
        throw FileError(path, e.what(), true);
    } catch (const Exception& e) {
        CloseOutputFile(channel);
        throw FileError(path, "line " + std::to_string(line) + ": " + e.what(), false);
    }
    CloseOutputFile(channel);
}

void Session::WriteParams(const std::string& path) {
    RunContext& c = *context_;
    // Writes the held model itself, not a copy, which is why this method is not const.
    WriteParamFile(c, path, c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States, c.ModelDef.NumStates);
}

std::string ResolveSymbol(const Model& model, int kind, const std::string& text) {
    const TModelDef& d = model.ModelDef;
    if (kind == vkParam) {
        try {
            // Parameters are looked up by FindParameter; its core error becomes a NameError.
            return model.Params[FindParameter(model, text)].Symbol;
        } catch (const Exception& e) {
            throw NameError(e.what());
        }
    }
    // Symbols are matched across the whole range before any name, so a symbol wins over an earlier
    // entry's equal name. 0 means not found, which relies on the arrays starting at index 1.
    const auto find = [&text](const auto& array, int first, int last) {
        for (int i = first; i <= last; ++i)
            if (array[i].Symbol == text) return i;
        for (int i = first; i <= last; ++i)
            if (array[i].Name == text) return i;
        return 0;
    };
    const char* what = "an output";
    if (kind == vkState) {
        if (const int i = find(model.States, 1, d.NumStates)) return model.States[i].Symbol;
        what = "a state";
    } else if (kind == vkDriver) {
        if (const int i = find(model.Drivers, 1, d.NumDrivers)) return model.Drivers[i].Symbol;
        what = "a driver";
    } else if (kind == vkProcess) {
        if (const int i = find(model.Processes, d.NumStates + 1, d.NumProcesses)) return model.Processes[i].Symbol;
        what = "a process";
    } else {
        const int column = OutputColumnCalled(model, text);
        if (column > 0) return OutputColumnName(model, column);
        kind = kOutputVariables;
    }
    const std::vector<std::string> close = ClosestSymbols(model, kind, text);
    // Suggestions are joined with "or", e.g. "Pmx is not a state; did you mean Pmax?"; with none
    // found the message ends at the kind.
    throw NameError(text + " is not " + what + (close.empty() ? "" : "; did you mean " + JoinWords(close, "or") + "?"));
}

namespace {

// The shortest text that reads back as the same double.
std::string ShortestText(double v) {
    // to_chars with no format writes the shortest text that reads back exactly, which fits well
    // within 32 characters for a double.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

}  // namespace

std::vector<std::vector<double>> DesignValues(SweepDesign& plan) {
    // The design is checked against the built-in model, not a session's model.
    const auto model = std::make_unique<RunContext>();
    StartModel(*model);
    try {
        // Each range checked as quillan-sweep checks its --param.
        for (SweepParam& p : plan.params) {
            // A name becomes its symbol. The range is then written out as the command line's text
            // and parsed again, so it passes the same checks. For example Pmax from 0.5 to 2 on a
            // log scale becomes "Pmax=0.5:2:log". Shortest text keeps the bounds exact.
            p.symbol = ResolveSymbol(*model, vkParam, p.symbol);
            p = ParseSweepParam(p.symbol + "=" + ShortestText(p.low) + ":" + ShortestText(p.high) +
                                (p.log ? ":log" : ""));
        }
        CheckSweepDesign(plan);
    } catch (const Exception& e) {
        throw OptionError(e.what());
    }
    return MakeDesign(plan);
}

Sensitivity AnalyseSummary(const SweepDesign& plan, const std::vector<std::string>& columns,
                           const std::vector<long long>& runs, const std::vector<std::vector<double>>& rows) {
    // Builds the table the command would read from a summary file, with each value as shortest
    // text so that Analyse parses back exactly the caller's numbers.
    SweepTable table;
    table.comments = {DesignComment(plan)};
    table.columns = columns;
    table.runs = runs;
    for (const auto& row : rows) {
        std::vector<std::string> fields;
        for (const double v : row) fields.push_back(ShortestText(v));
        table.rows.push_back(std::move(fields));
    }
    try {
        return Analyse(table);
    } catch (const Exception& e) {
        throw OptionError(e.what());
    }
}

SweepDesign ManifestDesign(const std::string& path) {
    try {
        // An unreadable manifest is told apart from one whose content is wrong.
        return ReadSweepTable(path).Design();
    } catch (const EInOutError& e) {
        throw FileError(path, e.what(), true);
    } catch (const Exception& e) {
        throw FileError(path, e.what(), false);
    }
}

namespace {

// What identifies the module's checkpoints: one of another version, or of
// quillan-mcmc, is not taken up.
const std::string kSamplingProgram = std::string("quillan Python module ") + QUILLAN_VERSION;

// Reports the sampling's progress to the caller, polls the stop and keeps
// the checkpoint as quillan-mcmc keeps its own: at the end of the burn-in
// and at most every so many seconds.
class SampleObserver : public PosteriorObserver {
public:
    // lastSave_ starts at construction, so the first timed save comes checkpointEvery seconds
    // after sampling starts.
    SampleObserver(StopControl& stop, const std::function<void(const PosteriorProgress&)>& progress,
                   const SampleSettings& settings, SamplingCheckpoint& header, SampleReport& report)
        : stop_(stop), pollThread_(stop.pollThread), progress_(progress), settings_(settings), header_(header),
          report_(report), lastSave_(std::chrono::steady_clock::now()) {}

    void Progress(const PosteriorProgress& p) override {
        // Progress is reported only on the polling thread and at most once per 100 ms. The last
        // iteration always gets through. lastProgress_ starts at the clock's epoch, so the first
        // report does too.
        if (!progress_ || std::this_thread::get_id() != pollThread_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress_ < std::chrono::milliseconds(100) && p.iteration != p.iterations) return;
        lastProgress_ = now;
        progress_(p);
    }
    // Only refreshes the shared stop flag; the sampler reads it through CancelRequested.
    void ProcessEvents() override { stop_.Stop(); }
    bool CancelRequested() override { return stop_.Stop(); }
    void Recorded(const PosteriorResult& soFar, const mcmc::Result& sampled) override {
        if (settings_.checkpoint.empty()) return;
        const int done = sampled.continuation.iterationsDone;
        // The burn-in save happens once: at the first record whose completed iterations reach
        // burnIn and are above zero. With burnIn 500 and checkpointEvery 60, it saves at the first
        // record at 500 or more, then whenever 60 s have passed since the last save. An interval
        // of 0 disables the timed saves.
        const bool burntIn = !burnInSaved_ && done >= settings_.burnIn && done > 0;
        const bool due = settings_.checkpointEvery > 0 &&
                         std::chrono::steady_clock::now() - lastSave_ >=
                             std::chrono::duration<double>(settings_.checkpointEvery);
        if (!burntIn && !due) return;
        Save(sampled, soFar.continuationRuns, soFar.continuationFailedRuns);
        // The burn-in counts as saved even if the write was skipped after an earlier write error.
        burnInSaved_ = burnInSaved_ || burntIn;
    }

    void Save(const mcmc::Result& sampled, long long runs, long long failedRuns) {
        // After the first failed write, no more writes are tried, and the error is kept in the
        // report.
        if (settings_.checkpoint.empty() || !report_.checkpointError.empty()) return;
        header_.runs = runs;
        header_.failedRuns = failedRuns;
        // The header holds the result only while it is written and is emptied afterwards. The save
        // time advances even when the write fails.
        header_.result = sampled;
        try {
            WriteFileAtomically(settings_.checkpoint, CheckpointText(header_));
        } catch (const std::exception& e) {
            report_.checkpointError = settings_.checkpoint + ": " + e.what();
        }
        header_.result = {};
        lastSave_ = std::chrono::steady_clock::now();
    }

private:
    StopChecker stop_;
    std::thread::id pollThread_;
    const std::function<void(const PosteriorProgress&)>& progress_;
    const SampleSettings& settings_;
    SamplingCheckpoint& header_;
    SampleReport& report_;
    std::chrono::steady_clock::time_point lastSave_, lastProgress_{};
    bool burnInSaved_ = false;
};

}  // namespace

PosteriorResult Session::Sample(const SampleSettings& given, const std::string& observationFile, StopControl& stop,
                                const std::function<void(const PosteriorProgress&)>& progress,
                                SampleReport& report) const {
    // A local copy, so the burn-in can be filled in without changing the caller's settings.
    SampleSettings s = given;
    std::optional<SamplingCheckpoint> checkpoint;
    // An absent checkpoint file just means a fresh start.
    if (!s.checkpoint.empty() && std::filesystem::exists(s.checkpoint)) {
        try {
            checkpoint = ParseCheckpoint(ReadFileBytes(s.checkpoint));
            // A checkpoint made by another program or module version is refused, not taken up.
            if (checkpoint->program != kSamplingProgram)
                throw std::invalid_argument("a checkpoint of " + checkpoint->program + ", not of " + kSamplingProgram);
        } catch (const EInOutError& e) {
            throw FileError(s.checkpoint, e.what(), true);
        } catch (const std::exception& e) {
            throw FileError(s.checkpoint, e.what(), false);
        }
        // More samples keep the burn-in, which would otherwise follow them.
        if (s.burnIn < 0) s.burnIn = checkpoint->options.burnIn;
    }
    if (s.burnIn < 0) s.burnIn = DefaultBurnIn(s.samples, s.thin);
    // The product is taken in long long so large counts cannot overflow int. For example 1000
    // samples, thin 1 and burn-in 1000 give 2000; 100000 times 10000 already reaches the limit
    // before the burn-in is added.
    if (static_cast<long long>(s.samples) * s.thin + s.burnIn > 1000000000LL)
        throw OptionError("samples times thin plus burn_in must be at most 1000000000");

    const auto copy = std::make_unique<RunContext>(*context_);
    RunContext& c = *copy;
    PosteriorOptions options;
    try {
        CheckRunSettings(s.run);
        ApplyRunSettings(c, s.run);
        ApplyParameterSets(c, s.run);
        // Every prior must name a fit parameter by the same text as its fit argument.
        for (const auto& [symbol, prior] : s.priors) {
            bool found = false;
            for (const FitArg& f : s.fits) found = found || f.symbol == symbol;
            if (!found) throw UsageError("priors: " + symbol + " is not a parameter of fit");
        }
        for (const FitArg& f : s.fits) {
            PosteriorParameter p;
            ResolveFitArg(c, f, p.index, p.low, p.high);
            // With two priors for the same symbol, the last one wins.
            for (const auto& [symbol, prior] : s.priors)
                if (symbol == f.symbol) p.prior = prior;
            options.parameters.push_back(p);
        }
        options.sampling.chains = s.chains;
        options.sampling.samples = s.samples;
        options.sampling.burnIn = s.burnIn;
        options.sampling.thin = s.thin;
        options.sampling.seed = s.seed;
        options.startFromFit = s.startFromFit;
        options.threads = s.threads;
        CheckPosteriorOptions(c, options);
    } catch (const UsageError& e) {
        throw OptionError(KeywordMessage(e.message));
    } catch (const Exception& e) {
        throw OptionError(KeywordMessage(e.what()));
    }
    // The report gets the options as resolved, so the caller sees the burn-in actually used.
    report.sampling = options.sampling;
    Objective objective;
    SamplingCheckpoint header;
    try {
        objective = Objective(ReadObservationFile(c, observationFile));
        // The files are fingerprinted so that a checkpoint made with other observation or driver
        // content is refused below.
        header.files.push_back({"observations", FingerprintOf(observationFile)});
    } catch (const EInOutError& e) {
        throw FileError(observationFile, e.what(), true);
    } catch (const Exception& e) {
        throw FileError(observationFile, e.what(), false);
    }
    try {
        header.files.push_back({c.DriverFileName, FingerprintOf(c.DriverFileName)});
    } catch (const EInOutError& e) {
        throw FileError(c.DriverFileName, e.what(), true);
    }
    // The sampling: the caller's settings, then every value of the model
    // it starts from (the parameter file's contents as the model now has
    // them).
    header.program = kSamplingProgram;
    header.arguments = s.identity;
    // After the caller's identity come every parameter and state value in exact text, with the
    // states' held and reset flags. Any change to the model's values therefore makes a checkpoint
    // not match.
    for (int i = 1; i <= c.ModelDef.NumParams; ++i)
        header.arguments.push_back(c.Params[i].Symbol + "=" + ExactText(c.Params[i].Value));
    for (int i = 1; i <= c.ModelDef.NumStates; ++i)
        header.arguments.push_back(c.States[i].Symbol + "=" + ExactText(c.States[i].Value) +
                                   (c.States[i].HoldConstant ? " held" : "") + (c.States[i].Reset ? " reset" : ""));
    header.options = options.sampling;
    PosteriorResume from;
    if (checkpoint) {
        // A checkpoint is taken up only if both its arguments and its file fingerprints equal this
        // sampling's.
        if (checkpoint->arguments != header.arguments || checkpoint->files != header.files)
            throw FileError(s.checkpoint,
                            "a checkpoint of another sampling (other settings, model values, observations or "
                            "driver file); remove it or name another to start afresh",
                            false);
        from = {checkpoint->result, checkpoint->runs, checkpoint->failedRuns};
        report.resumed = true;
    }
    const DriverMessageHookScope hook(c.DriverInput, [&report](const std::string& message) {
        report.driverWarnings.push_back(message);
    });
    SampleObserver observer(stop, progress, s, header, report);
    PosteriorResult result;
    try {
        // The resume point is passed only when a checkpoint was taken up; a core error while
        // sampling is reported against the checkpoint path.
        result = SamplePosterior(c, objective, options, observer, checkpoint ? &from : nullptr);
    } catch (const Exception& e) {
        throw FileError(s.checkpoint, e.what(), false);
    }
    // The final save also covers an interrupted sampling, but only if the start did not fail and
    // some values were drawn.
    if (result.outcome != PosteriorResult::StartFailed && !result.values.empty())
        observer.Save(result.sampled, result.continuationRuns, result.continuationFailedRuns);
    return result;
}

BandReport Session::Band(const RunSettings& settings, const std::vector<std::string>& symbols,
                         const std::vector<std::vector<double>>& values, const std::vector<std::string>& vars,
                         const std::vector<double>& quantiles, int threads, StopControl& stop,
                         const BandNoise* noise) const {
    // The held model is only read here; each run copies it inside RunRowsOf.
    const RunContext& model = *context_;
    std::vector<int> columns;
    for (const std::string& v : vars) {
        // With kind -1, ResolveSymbol returns the column's name, which OutputColumns maps back to
        // its index; index 0 is the time.
        const std::string name = ResolveSymbol(model, -1, v);
        columns.push_back(OutputColumns(model, {name}).front());
        if (columns.back() == 0) throw OptionError("the time is the band's index; vars name outputs");
        // Each new column is compared with the earlier ones, so the message names both texts that
        // mean the same output.
        for (size_t j = 0; j + 1 < columns.size(); ++j)
            if (columns[j] == columns.back())
                throw OptionError("vars: '" + vars[j] + "' and '" + v + "' name the same output");
    }
    if (columns.empty()) throw OptionError("vars: name at least one output");
    std::vector<double> q = quantiles;
    // After sorting, a repeated value sits next to its twin. A NaN fails the range test because
    // its comparisons are all false. For example {0.9, 0.1, 0.5} is checked as {0.1, 0.5, 0.9}.
    std::sort(q.begin(), q.end());
    for (size_t i = 0; i < q.size(); ++i) {
        if (!(q[i] >= 0 && q[i] <= 1)) throw OptionError("quantiles must lie from 0 to 1");
        if (i > 0 && q[i] == q[i - 1]) throw OptionError("quantiles: " + FormatGeneral(q[i]) + " is given twice");
    }
    if (q.empty()) throw OptionError("quantiles: give at least one");
    // A predictive band: each output's error, sampled (a value per row) or given.
    std::vector<ObservationError> given(columns.size());
    std::vector<const std::vector<double>*> sampled(columns.size(), nullptr);
    std::vector<std::string> sources(columns.size());
    if (noise != nullptr) {
        if (noise->ids.size() != values.size()) throw OptionError("a run id per row of values");
        std::vector<bool> haveGiven(columns.size(), false);
        // Each error text must name one of the band's vars; a later text for the same output
        // replaces an earlier one.
        for (const std::string& text : noise->errors) {
            std::pair<std::string, ObservationError> parsed;
            try {
                parsed = ParseObservationError(text);
            } catch (const Exception& e) {
                throw OptionError(std::string("error: ") + e.what());
            }
            const int column = OutputColumnCalled(model, parsed.first);
            const auto at = std::find(columns.begin(), columns.end(), column);
            if (column <= 0 || at == columns.end())
                throw OptionError("error: '" + parsed.first + "' is not one of the band's vars");
            given[static_cast<size_t>(at - columns.begin())] = parsed.second;
            haveGiven[static_cast<size_t>(at - columns.begin())] = true;
        }
        // A sampled "sd_" column wins over a given error for the same output, and there must be
        // one value per row. A relative given error of 0.05 is described as "5% of the value".
        for (size_t v = 0; v < columns.size(); ++v) {
            const std::string sdColumn = "sd_" + OutputColumnSymbol(model, columns[v]);
            for (const auto& [name, sds] : noise->sampledSds)
                if (name == sdColumn) sampled[v] = &sds;
            if (sampled[v] != nullptr) {
                if (sampled[v]->size() != values.size()) throw OptionError(sdColumn + ": a value per row");
                sources[v] = "the sampled column " + sdColumn;
            } else if (haveGiven[v]) {
                sources[v] = given[v].relative ? FormatGeneral(given[v].sd * 100) + "% of the value"
                                               : "sd " + FormatGeneral(given[v].sd);
            } else {
                throw OptionError("a predictive band needs the observation error of '" +
                                  OutputColumnName(model, columns[v]) + "': the table has no column " + sdColumn +
                                  "; give error={'" + OutputColumnName(model, columns[v]) + "': SD or 'PCT%'}");
            }
        }
    }
    // Each run keeps only its times and the band's outputs.
    const size_t width = 1 + static_cast<size_t>(OutputColumnCount(model.ModelDef));
    std::vector<BandBuilder::Run> runs(values.size());
    std::vector<RunRows> ends(values.size());
    // Only the time and the band's columns are kept from each run. The full buffer is freed at
    // once, so memory does not grow with every output of every run. Each job writes only its own
    // row's slot.
    RunRowsOf(model, settings, symbols, values, threads, stop, [&](size_t r, RunRows&& rows) {
        BandBuilder::Run& run = runs[r];
        run.source = "run " + std::to_string(r + 1);
        for (long long i = 0; i < rows.rows; ++i) {
            const double* row = rows.values.data() + static_cast<size_t>(i) * width;
            run.times.push_back(row[0]);
            for (const int c : columns) run.values.push_back(row[c]);
        }
        rows.values = {};
        ends[r] = std::move(rows);
    });
    BandReport report;
    // After a stop the report is returned empty, with no band built.
    if (stop.stopped) return report;
    BandBuilder builder(model, columns, q);
    try {
        for (size_t r = 0; r < runs.size(); ++r) {
            // Failed runs are left out, by row, with their message.
            if (ends[r].failed) {
                report.leftOut.emplace_back(r, ends[r].message);
                continue;
            }
            if (noise != nullptr) {
                // Each run's errors start from the given ones, with a sampled column replaced by
                // that row's value as an absolute sd. The noise seed and the row's run id pick the
                // draws.
                std::vector<ObservationError> sds = given;
                for (size_t v = 0; v < sds.size(); ++v)
                    if (sampled[v] != nullptr) sds[v] = {(*sampled[v])[r], false};
                AddObservationError(runs[r], sds, columns, noise->seed, noise->ids[r]);
            }
            builder.AddRun(runs[r]);
        }
        // Building a band from nothing is an error: with no rows there were no draws, otherwise
        // every run failed.
        if (builder.Runs() == 0) throw Exception(runs.empty() ? "there are no draws" : "no run could be made");
        report.band = builder.Result();
        if (noise != nullptr) report.band.kind = BandKind::Predictive;
        report.errorSources = sources;
    } catch (const Exception& e) {
        throw OptionError(e.what());
    }
    return report;
}

}  // namespace quillan::python
