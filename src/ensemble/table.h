// Manifests and summaries: CSV tables of runs, a header whose first field is
// "run", then one row per run. The commands that made a table (the first
// names the design) are kept in the JSON file beside it (runs.csv, runs.json)
// under "made_by"; tables written by earlier versions keep them in lines
// beginning with '#' before the header, which are still read. Fields are
// read with the spaces around them trimmed, so tables padded with ", " read
// the same. Written tables end their lines in CR LF like the model's files
// and replace a file only when complete.
#pragma once

#include <string>
#include <vector>

#include "ensemble/design.h"
#include "files/textfile.h"
#include "files/tidytable.h"
#include "model/stypes.h"

namespace quillan {

struct SweepTable {
    std::vector<std::string> comments;          // the commands, each as a '#' line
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

// Reads a whole table, and, from a file, the commands from its JSON file
// when it has no '#' lines. Raises EInOutError when the file cannot be read
// and ETableError when the header is missing, a row has the wrong number of
// fields, an id is not a whole number above 0 or repeats, or the JSON file is
// damaged.
SweepTable ReadSweepTable(const TextInput& input);

// The columns of a chains file that are not parameters: "chain",
// "iteration", "log_posterior" and the error sds "sd_SYMBOL". A manifest
// reader passes over them, so that every kept sample is a run.
bool IsChainsBookkeepingColumn(const std::string& name);

// Reads a manifest for some of its runs: checks every row as ReadSweepTable
// does (the ids are names: any runs in any order, each once), but keeps only
// the rows of the runs in `ids`, in the order of `ids`. Raises ETableError
// when one of them is not in the manifest.
SweepTable ReadManifestRows(const TextInput& input, const std::vector<long long>& ids);

// The manifest of a design: its design line, a column per parameter and a
// row per run, numbered from 1, each value in the general number format.
SweepTable DesignTable(const SweepDesign& plan);

// The command of a '#' line: the line without its '#' and the blanks
// around the rest. The JSON file keeps the commands; a table read back has
// each as the line "# COMMAND".
std::string CommentCommand(const std::string& comment);

// The design as a JSON object (method, n, seed, parameters, runs).
JsonObject DesignJson(const SweepDesign& plan);

// The JSON object of a table's commands: "made_by" and the "design".
JsonObject TableJson(const SweepTable& table);

// Writes the table (ids in `runs`, fields in `rows`) and its JSON file with
// the safe save; `details` (when given) goes into the JSON file.
void WriteSweepTable(const std::string& path, const SweepTable& table, const JsonObject* details = nullptr);

// `pattern` with every "{run}" replaced by the id.
std::string RunPath(const std::string& pattern, long long id);

}  // namespace quillan
