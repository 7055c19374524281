/*
 * Reads the output files of an ensemble's runs and turns each run into values of chosen output
 * columns. ReadRunRows checks that the file exists and explains an absent one from the .failed and
 * .failed.reason files beside it. It then streams each data row's chosen columns to a callback.
 * CollectRun reduces those rows to one value per column: the last row, the row labelled with a
 * given time, or the mean over a window. The reading errors begin with a word that classes them
 * (failed, missing, damaged, empty), and CollectRun adds incomplete.
 */
#include "ensemble/collect.h"

#include <sys/stat.h>

#include <functional>
#include <memory>

#include "files/obsfile.h"
#include "files/outputfile.h"
#include "files/textfile.h"
#include "model/numbers.h"
#include "model/stypes.h"

namespace quillan {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    // Any kind of file system entry that stat can reach counts as existing.
    return ::stat(path.c_str(), &st) == 0;
}

// One row of an output file: private copies of the model's arrays, whose
// values ReadOutputFile fills.
struct RowArrays {
    explicit RowArrays(const Model& model)
        : def(model.ModelDef), drivers(model.Drivers), states(model.States), processes(model.Processes) {}
    const TModelDef& def;
    driverarray drivers;
    statearray states;
    processarray processes;

    // The value of output column `c` after ReadOutputFile filled the arrays.
    double ColumnValue(int c, double time) const {
        if (c == 0) return time;
        return OutputColumnValue(def, c, drivers, states, processes);
    }
};

}  // namespace

// For example "run1.out" gives "run1.out.failed", and FailureReasonPath gives
// "run1.out.failed.reason".
std::string FailedPath(const std::string& outputPath) { return outputPath + ".failed"; }

std::string FailureReasonPath(const std::string& outputPath) { return outputPath + ".failed.reason"; }

void WriteFailureReason(const std::string& outputPath, const std::string& reason) {
    TextWriter w;
    // Replace mode with Commit overwrites any earlier reason for the same output.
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
    // LastRow adds no option. With At 10 the line ends "--var 'C' --at 10".
    if (plan.when == CollectChoice::When::At) line += " --at " + FormatGeneral(plan.at);
    if (plan.when == CollectChoice::When::MeanOver)
        line += " --mean-over " + FormatGeneral(plan.from) + ":" + FormatGeneral(plan.to);
    return line;
}

std::vector<int> OutputColumns(const Model& model, const std::vector<std::string>& vars) {
    std::vector<int> columns;
    for (const auto& v : vars) {
        const int found = OutputColumnCalled(model, v);
        // Only a negative result is refused; every name is checked before any column is returned.
        if (found < 0)
            throw Exception("no output named '" + v +
                            "' (use a name of the output file's names line, or a state, process or driver symbol)");
        columns.push_back(found);
    }
    return columns;
}

void ReadRunRows(const Model& model, const std::string& outputPath, const std::vector<int>& columns,
                 const std::function<void(double time, const std::vector<double>& values)>& row) {
    if (!Exists(outputPath)) {
        // An absent output is reported by the evidence that remains: the reason and the file of
        // partial rows, either one alone, or neither, which means the run is missing.
        const std::string reason = ReadFailureReason(outputPath);
        const std::string rows = Exists(FailedPath(outputPath))
                                     ? "the rows written before the failure are in " + FailedPath(outputPath)
                                     : std::string();
        if (!reason.empty()) throw Exception("failed: " + reason + (rows.empty() ? "" : "; " + rows));
        if (!rows.empty()) throw Exception("failed: " + rows);
        throw Exception("missing: " + outputPath + " does not exist");
    }
    // The same buffer is handed to the callback for every row, so a callback that keeps the values
    // must copy them.
    std::vector<double> values(columns.size(), 0);
    long long rows = 0;
    double time = 0;
    const auto arrays = std::make_unique<RowArrays>(model);
    const TModelDef& def = model.ModelDef;
    OutputChannel channel;
    try {
        OpenOutputFile(channel, def, outputPath, def.NumStates, arrays->states, def.NumProcesses,
                       arrays->processes, false, arrays->drivers, false);
        for (;;) {
            bool more = false;
            try {
                more = ReadOutputFile(channel, def, time, arrays->drivers, def.NumStates, arrays->states,
                                      def.NumProcesses, arrays->processes);
            } catch (const Exception& e) {
                // The failing row is the one after the rows read so far, counted from 1.
                throw Exception("damaged: " + outputPath + " data row " + std::to_string(rows + 1) + ": " +
                                e.what());
            }
            if (!more) break;
            ++rows;
            for (size_t k = 0; k < columns.size(); ++k) values[k] = arrays->ColumnValue(columns[k], time);
            row(time, values);
        }
        CloseOutputFile(channel);
    } catch (...) {
        AbandonOutputFile(channel);
        throw;
    }
    // The check comes after the file is closed, and it guarantees that callers have seen at least
    // one row.
    if (rows == 0) throw Exception("empty: " + outputPath + " has no data rows");
}

std::vector<double> CollectRun(const Model& model, const std::string& outputPath,
                               const std::vector<int>& columns, const CollectChoice& plan) {
    std::vector<double> taken(columns.size(), 0);
    long long inWindow = 0;
    bool found = false;
    double lastTime = 0;
    ReadRunRows(model, outputPath, columns, [&](double time, const std::vector<double>& values) {
        lastTime = time;
        // LastRow takes every row, so the last one read wins. At compares times exactly, and if
        // several rows carry that time the last of them wins.
        const bool take = plan.when == CollectChoice::When::LastRow ||
                          (plan.when == CollectChoice::When::At && time == plan.at);
        if (take) {
            taken = values;
            found = true;
        }
        // The window is inclusive at both ends. Sums accumulate on top of taken, which starts at
        // zeros.
        if (plan.when == CollectChoice::When::MeanOver && time >= plan.from && time <= plan.to) {
            for (size_t k = 0; k < columns.size(); ++k) taken[k] += values[k];
            ++inWindow;
        }
    });
    switch (plan.when) {
        case CollectChoice::When::LastRow: break;
        case CollectChoice::When::At:
            if (!found)
                throw Exception("no row labelled " + FormatGeneral(plan.at) + " in " + outputPath +
                                " (its last row is labelled " + FormatGeneral(lastTime) + ")");
            break;
        case CollectChoice::When::MeanOver:
            // A run must reach the window's end, not merely have rows inside it. With a window of
            // 5:10, rows at 4, 6, 8 and 11 give the mean of rows 6 and 8, while a run that ends at
            // 8 is incomplete.
            if (inWindow == 0 || lastTime < plan.to)
                throw Exception("incomplete: " + outputPath + " ends at time " + FormatGeneral(lastTime) +
                                ", before the end of the window " + FormatGeneral(plan.to));
            for (auto& v : taken) v /= static_cast<double>(inWindow);
            break;
    }
    return taken;
}

}  // namespace quillan
