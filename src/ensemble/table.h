// Manifests and summaries: ", "-separated tables of runs. Lines beginning
// with '#' come first (the first names the design), then a header whose first
// field is "run", then one row per run. Fields are read with the spaces
// around them trimmed, so a table written by a spreadsheet or a script with
// plain commas reads the same. Written tables end their lines in CR LF like
// the model's files and replace a file only when complete.
#pragma once

#include <string>
#include <vector>

#include "ensemble/design.h"
#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

struct SweepTable {
    std::vector<std::string> comments;          // the '#' lines, as written
    std::vector<std::string> columns;           // header fields after "run"
    std::vector<long long> runs;                // run id of each row
    std::vector<std::vector<std::string>> rows; // fields after the id, as text

    // The design named by the first design comment; raises Exception when
    // there is none or it is damaged.
    SweepDesign Design() const;
};

// A fault in a table's content; the message names the file and line.
class ETableError : public Exception {
    using Exception::Exception;
};

// Reads a whole table. Raises EInOutError when the file cannot be read and
// ETableError when the header is missing, a row has the wrong number of
// fields or an id is not a whole number above 0 or repeats.
SweepTable ReadSweepTable(const TextInput& input);

// Reads a manifest for some of its runs: checks every row as ReadSweepTable
// does and that the ids are 1, 2, 3 ... in order, but keeps only the rows of
// the runs in `ids`, in the order of `ids`. Raises ETableError when one of
// them is not in the manifest.
SweepTable ReadManifestRows(const TextInput& input, const std::vector<long long>& ids);

// The manifest of a design: its design line, a column per parameter and a
// row per run, numbered from 1, each value in the general number format.
SweepTable DesignTable(const SweepDesign& plan);

// Writes the table (ids in `runs`, fields in `rows`) with the safe save.
void WriteSweepTable(const std::string& path, const SweepTable& table);

// Writes comment lines and ", "-separated lines with the safe save.
void WriteCsv(const std::string& path, const std::vector<std::string>& comments,
              const std::vector<std::vector<std::string>>& lines);

// `pattern` with every "{run}" replaced by the id.
std::string RunPath(const std::string& pattern, long long id);

}  // namespace quillan
