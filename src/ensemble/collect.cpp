#include "ensemble/collect.h"

#include <sys/stat.h>

#include "files/outputfile.h"
#include "files/textfile.h"
#include "model/numbers.h"
#include "model/stypes.h"

namespace quillan {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The value of output column `c` after ReadOutputFile filled the arrays.
double ColumnValue(int c, double time) {
    if (c == 0) return time;
    c -= 1;
    if (c < ModelDef.NumDrivers) return Drivers[c + 1].Value;
    c -= ModelDef.NumDrivers;
    if (c < ModelDef.NumStates) return States[c + 1].Value;
    c -= ModelDef.NumStates;
    return Processes[ModelDef.NumStates + 1 + c].Value;
}

}  // namespace

std::string FailedPath(const std::string& outputPath) { return outputPath + ".failed"; }

std::string FailureReasonPath(const std::string& outputPath) { return outputPath + ".failed.reason"; }

void WriteFailureReason(const std::string& outputPath, const std::string& reason) {
    TextWriter w;
    w.Open(FailureReasonPath(outputPath), TextWriter::Mode::Replace);
    w.WriteLine(reason);
    w.Commit();
}

std::string ReadFailureReason(const std::string& outputPath) {
    if (!Exists(FailureReasonPath(outputPath))) return {};
    LineReader reader;
    reader.Open(FailureReasonPath(outputPath));
    std::string reason, line;
    while (reader.ReadLine(line))
        if (!TrimBlanks(line).empty()) reason += (reason.empty() ? "" : " ") + std::string(TrimBlanks(line));
    return reason;
}

std::string CollectComment(const std::string& pattern, const CollectChoice& plan) {
    std::string line = "# quillan-sweep collect " + pattern;
    for (const auto& v : plan.vars) line += " --var '" + v + "'";
    if (plan.when == CollectChoice::When::At) line += " --at " + FormatGeneral(plan.at);
    if (plan.when == CollectChoice::When::MeanOver)
        line += " --mean-over " + FormatGeneral(plan.from) + ":" + FormatGeneral(plan.to);
    return line;
}

std::vector<int> OutputColumns(const std::vector<std::string>& vars) {
    std::vector<int> columns;
    for (const auto& v : vars) {
        int found = -1;
        // Names as in the output file's names line first, then symbols.
        for (int pass = 0; pass < 2 && found < 0; ++pass) {
            const auto match = [&](const std::string& name, const std::string& symbol) {
                return pass == 0 ? name == v : symbol == v;
            };
            int c = 0;
            if (pass == 0 && v == "Time") found = 0;
            for (int i = 1; i <= ModelDef.NumDrivers && found < 0; ++i)
                if (++c, match(Drivers[i].Name, Drivers[i].Symbol)) found = c;
            c = ModelDef.NumDrivers;
            for (int i = 1; i <= ModelDef.NumStates && found < 0; ++i)
                if (++c, match(States[i].Name, States[i].Symbol)) found = c;
            c = ModelDef.NumDrivers + ModelDef.NumStates;
            for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses && found < 0; ++i)
                if (++c, match(Processes[i].Name, Processes[i].Symbol)) found = c;
        }
        if (found < 0)
            throw Exception("no output named '" + v +
                            "' (use a name of the output file's names line, or a state, process or driver symbol)");
        columns.push_back(found);
    }
    return columns;
}

std::vector<double> CollectRun(const std::string& outputPath, const std::vector<int>& columns,
                               const CollectChoice& plan) {
    if (!Exists(outputPath)) {
        const std::string reason = ReadFailureReason(outputPath);
        const std::string rows = Exists(FailedPath(outputPath))
                                     ? "the rows written before the failure are in " + FailedPath(outputPath)
                                     : std::string();
        if (!reason.empty()) throw Exception("failed: " + reason + (rows.empty() ? "" : "; " + rows));
        if (!rows.empty()) throw Exception("failed: " + rows);
        throw Exception("missing: " + outputPath + " does not exist");
    }
    std::vector<double> taken(columns.size(), 0);
    long long rows = 0, inWindow = 0;
    bool found = false;
    double time = 0, lastTime = 0;
    try {
        OpenOutputFile(outputPath, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, false, Drivers, false);
        for (;;) {
            bool more = false;
            try {
                more = ReadOutputFile(time, Drivers, ModelDef.NumStates, States, ModelDef.NumProcesses,
                                      Processes);
            } catch (const Exception& e) {
                throw Exception("damaged: " + outputPath + " data row " + std::to_string(rows + 1) + ": " +
                                e.what());
            }
            if (!more) break;
            ++rows;
            lastTime = time;
            const bool take = plan.when == CollectChoice::When::LastRow ||
                              (plan.when == CollectChoice::When::At && time == plan.at);
            if (take) {
                for (size_t k = 0; k < columns.size(); ++k) taken[k] = ColumnValue(columns[k], time);
                found = true;
            }
            if (plan.when == CollectChoice::When::MeanOver && time >= plan.from && time <= plan.to) {
                for (size_t k = 0; k < columns.size(); ++k) taken[k] += ColumnValue(columns[k], time);
                ++inWindow;
            }
        }
        CloseOutputFile();
    } catch (...) {
        AbandonOutputFile();
        throw;
    }
    if (rows == 0) throw Exception("empty: " + outputPath + " has no data rows");
    switch (plan.when) {
        case CollectChoice::When::LastRow: break;
        case CollectChoice::When::At:
            if (!found)
                throw Exception("no row labelled " + FormatGeneral(plan.at) + " in " + outputPath +
                                " (its last row is labelled " + FormatGeneral(lastTime) + ")");
            break;
        case CollectChoice::When::MeanOver:
            if (inWindow == 0 || lastTime < plan.to)
                throw Exception("incomplete: " + outputPath + " ends at time " + FormatGeneral(lastTime) +
                                ", before the end of the window " + FormatGeneral(plan.to));
            for (auto& v : taken) v /= static_cast<double>(inWindow);
            break;
    }
    return taken;
}

}  // namespace quillan
