#include "python/session.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "files/driverfile.h"
#include "files/obsfile.h"
#include "files/outputfile.h"
#include "files/paramfile.h"
#include "files/textfile.h"
#include "model/numbers.h"
#include "run/simulation.h"

namespace quillan::python {

double FileNumber(double value) {
    if (value == 0) return 0.0;
    return RoundSignificant(value, 15);
}

std::string KeywordMessage(const std::string& message) {
    std::string out;
    for (size_t i = 0; i < message.size();) {
        const bool option = message.compare(i, 2, "--") == 0 && i + 2 < message.size() &&
                            message[i + 2] >= 'a' && message[i + 2] <= 'z' &&
                            (i == 0 || message[i - 1] == ' ' || message[i - 1] == '(');
        if (!option) {
            out += message[i++];
            continue;
        }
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
    explicit StopChecker(StopControl& stop)
        : stop_(stop), polls_(stop.poll && std::this_thread::get_id() == stop.pollThread) {}

    bool Stop() {
        if (stop_.stopped) return true;
        if (!polls_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(50)) return false;
        last_ = now;
        if (stop_.poll()) stop_.stopped = true;
        return stop_.stopped;
    }

private:
    StopControl& stop_;
    const bool polls_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

class RowCollector : public RunObserver {
public:
    RowCollector(RunContext& context, RunRows& rows, StopControl& stop)
        : context_(context), rows_(rows), stop_(stop) {}

    void Row(double time, const driverarray& drivers, const statearray& states,
             const processarray& processes) override {
        const TModelDef& def = context_.ModelDef;
        std::vector<double>& v = rows_.values;
        v.push_back(FileNumber(time));
        for (int i = 1; i <= def.NumDrivers; ++i) v.push_back(FileNumber(drivers[i].Value));
        for (int i = 1; i <= def.NumStates; ++i) v.push_back(FileNumber(states[i].Value));
        for (int i = def.NumStates + 1; i <= def.NumProcesses; ++i) v.push_back(FileNumber(processes[i].Value));
        ++rows_.rows;
    }
    void ProcessEvents() override {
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
    const auto copy = std::make_unique<RunContext>(model);
    RunContext& c = *copy;
    try {
        ApplyRunSettings(c, settings);
        ApplyParameterSets(c, settings);
    } catch (const UsageError& e) {
        throw OptionError(KeywordMessage(e.message));
    }
    const DriverMessageHookScope hook(c.DriverInput,
                                      [&rows](const std::string& message) { rows.warnings.push_back(message); });
    RowCollector observer(c, rows, stop);
    const int columns = 1 + OutputColumnCount(c.ModelDef);
    rows.values.reserve(static_cast<size_t>(columns) *
                        static_cast<size_t>(std::min(RunStepCount(c.StartTime, c.StopTime, c.RunOptions.TimeStep) + 1,
                                                     100000LL)));
    const RunResult result = ExecuteRun(c, observer, RunOutput::ObserverOnly);
    rows.failed = result.failed;
    rows.aborted = result.aborted;
    rows.message = result.message;
    return rows;
}

// Runs `body` in an arena of `threads` threads (0: oneTBB's default).
template <class Body>
void InArena(int threads, const Body& body) {
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    arena.execute(body);
}

}  // namespace

Session::Session(const std::string& paramFile, const std::string& driverFile)
    : context_(std::make_unique<RunContext>()) {
    RunContext& c = *context_;
    StartModel(c);
    c.ParamFileName = paramFile;
    c.DriverFileName = driverFile;
    try {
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
            const DriverMessageHookScope hook(c.DriverInput,
                                              [&messages](const std::string& m) { messages.push_back(m); });
            OpenDriverFile(c.DriverInput, c.ModelDef, driverFile, c.ModelDef.NumDrivers, c.Drivers, false);
            CloseDriverFile(c.DriverInput);
        }
        if (!messages.empty()) {
            std::FILE* f = std::fopen(driverFile.c_str(), "rb");
            if (f == nullptr) throw FileError(driverFile, SystemMessage(errno), true);
            std::fclose(f);
            throw FileError(driverFile, messages.front(), false);
        }
    } catch (const EInOutError& e) {
        AbandonDriverFile(c.DriverInput);
        throw FileError(driverFile, e.what(), true);
    } catch (const Exception& e) {
        AbandonDriverFile(c.DriverInput);
        throw FileError(driverFile, e.what(), false);
    }
    c.ParamsChanged = false;
}

Session::Session(const Session& other) : context_(std::make_unique<RunContext>(*other.context_)) {}

RunSettings Session::ParseRunOptions(const std::vector<std::string>& args, bool withOutput, std::string& unknown) {
    std::vector<const char*> argv{"quillan"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    RunSettings s;
    unknown.clear();
    try {
        const int argc = static_cast<int>(argv.size());
        for (int i = 1; i < argc; ++i) {
            if (!withOutput && IsOutputOption(argv[i]))
                throw UsageError(std::string(argv[i]) + ": a fit makes no output rows");
            if (!TakeRunOption(argc, argv.data(), i, s, withOutput)) {
                unknown = argv[i];
                return s;
            }
        }
        CheckRunSettings(s);
    } catch (const UsageError& e) {
        throw OptionError(KeywordMessage(e.message));
    }
    return s;
}

std::vector<std::string> OutputNames(const Model& model) {
    std::vector<std::string> names{"Time"};
    for (int c = 1; c <= OutputColumnCount(model.ModelDef); ++c) names.push_back(OutputColumnName(model, c));
    return names;
}

std::vector<std::string> BuiltInOutputNames() {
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
    for (int i = 1; i <= m.ModelDef.NumDrivers; ++i) units.push_back(m.Drivers[i].Units);
    for (int i = 1; i <= m.ModelDef.NumStates; ++i) units.push_back(m.States[i].Units);
    for (int i = m.ModelDef.NumStates + 1; i <= m.ModelDef.NumProcesses; ++i) units.push_back(m.Processes[i].Units);
    return units;
}

RunRows Session::Run(const RunSettings& settings, StopControl& stop) const {
    return RunCopy(*context_, settings, stop);
}

std::vector<RunRows> Session::RunMany(const RunSettings& settings, const std::vector<std::string>& symbols,
                                      const std::vector<std::vector<double>>& values, int threads,
                                      StopControl& stop) const {
    std::vector<RunRows> results(values.size());
    std::vector<RunSettings> jobs(values.size(), settings);
    for (size_t r = 0; r < values.size(); ++r) {
        std::vector<std::pair<std::string, double>> sets;
        for (size_t i = 0; i < symbols.size(); ++i) sets.emplace_back(symbols[i], values[r][i]);
        jobs[r].sets.insert(jobs[r].sets.begin(), sets.begin(), sets.end());
    }
    std::atomic<bool> usage{false};
    std::string usageMessage;
    InArena(threads, [&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, values.size(), 1),
            [&](const tbb::blocked_range<size_t>& range) {
                for (size_t r = range.begin(); r != range.end(); ++r) {
                    if (stop.stopped || usage) return;
                    try {
                        results[r] = RunCopy(*context_, jobs[r], stop);
                    } catch (const OptionError& e) {
                        if (!usage.exchange(true)) usageMessage = e.what();
                    }
                }
            },
            tbb::simple_partitioner());
    });
    if (usage) throw OptionError(usageMessage);
    return results;
}

FitResult Session::Fit(const RunSettings& settings, const std::string& observationFile,
                       const std::vector<std::string>& fits, const std::string& method, int maxRuns, int threads,
                       StopControl& stop, std::vector<std::string>& warnings) const {
    const auto copy = std::make_unique<RunContext>(*context_);
    RunContext& c = *copy;
    FitOptions options;
    try {
        ApplyRunSettings(c, settings);
        ApplyParameterSets(c, settings);
        options.method = kDefaultFitMethod;
        if (!method.empty() && !ParseFitMethod(method, options.method))
            throw UsageError("--method: '" + method + "' is not lsq, bobyqa, sbplx, neldermead or global");
        options.maxRuns = maxRuns;
        options.threads = threads;
        for (const std::string& f : fits) {
            FitParameter p;
            ResolveFitArg(c, ParseFitArg(f), p.index, p.low, p.high);
            options.parameters.push_back(p);
        }
        CheckFitOptions(c, options);
    } catch (const Exception& e) {
        throw OptionError(KeywordMessage(std::string("--fit: ") + e.what()));
    } catch (const UsageError& e) {
        throw OptionError(KeywordMessage(e.message));
    }
    Objective objective;
    try {
        objective = Objective(ReadObservationFile(c, observationFile));
    } catch (const EInOutError& e) {
        throw FileError(observationFile, e.what(), true);
    } catch (const Exception& e) {
        throw FileError(observationFile, e.what(), false);
    }
    const DriverMessageHookScope hook(c.DriverInput,
                                      [&warnings](const std::string& message) { warnings.push_back(message); });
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
            if (!ReadOutputFile(channel, def, time, c.Drivers, def.NumStates, c.States, def.NumProcesses,
                                c.Processes))
                break;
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
    WriteParamFile(c, path, c.ModelDef.NumParams, c.Params, c.TotalResidual, c.States, c.ModelDef.NumStates);
}

}  // namespace quillan::python
