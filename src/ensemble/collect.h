// Collecting: the chosen outputs of each run of a manifest, read from the
// runs' output files with the output file reader. The model only names the
// columns: its arrays are never touched.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/stypes.h"

namespace quillan {

struct CollectChoice {
    enum class When { LastRow, At, MeanOver };
    std::vector<std::string> vars;  // output column names ("plant C") or symbols ("BC")
    When when = When::LastRow;
    double at = 0;          // When::At: the row labelled this time
    double from = 0, to = 0;  // When::MeanOver: rows labelled from .. to, both included
};

// The text of the collect step's comment line in a summary.
std::string CollectComment(const std::string& pattern, const CollectChoice& plan);

// Column of each variable in an output row: 0 the time, then the drivers,
// the states and the processes, as the output file lists them. Needs the
// model defined; raises Exception naming an unknown variable.
std::vector<int> OutputColumns(const Model& model, const std::vector<std::string>& vars);

// Reads one run's output file row by row, calling `row` with the time label
// and the values of the given columns of each data row. Raises Exception
// with the reason, which begins "missing:", "failed:" (with the reason the
// run left), "damaged:" (naming the data row) or "empty:", when the run
// cannot be read; exceptions that `row` raises go on as they are.
void ReadRunRows(const Model& model, const std::string& outputPath, const std::vector<int>& columns,
                 const std::function<void(double time, const std::vector<double>& values)>& row);

// The values of the given columns in one output file. Raises Exception with
// the reason when the run is missing, failed or has no row to take.
std::vector<double> CollectRun(const Model& model, const std::string& outputPath,
                               const std::vector<int>& columns, const CollectChoice& plan);

// Where a manifest run that failed leaves the rows it wrote, and where it
// leaves the reason of its failure (one line of text).
std::string FailedPath(const std::string& outputPath);
std::string FailureReasonPath(const std::string& outputPath);
void WriteFailureReason(const std::string& outputPath, const std::string& reason);
// The reason left by a failed run; empty when it left none.
std::string ReadFailureReason(const std::string& outputPath);

}  // namespace quillan
