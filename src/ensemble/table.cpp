/*
 * Reads and writes the CSV tables of runs that serve as manifests and summaries, and builds their
 * JSON companion. One internal reader, Read, parses the comment lines, the "run" header and each
 * row, checking field counts and ids. ReadSweepTable uses it for whole tables and, when a file had
 * no '#' lines, recovers the commands from the JSON file. ReadManifestRows uses it to keep a few
 * runs in the caller's order. DesignTable turns a design into a table whose comment is the design
 * line, and WriteSweepTable writes the CSV and then its JSON file with the commands and the parsed
 * design.
 */
#include "ensemble/table.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include "files/textfile.h"
#include "files/tidytable.h"
#include "model/numbers.h"

namespace quillan {

namespace {

// The fields of a line; `fault` makes the error for a quote left open.
template <class Fault>
std::vector<std::string> SplitFields(std::string_view line, const Fault& fault) {
    try {
        return SplitCsvLine(line);
    } catch (const Exception& e) {
        throw fault(e.what());
    }
}

// The number of fields of a line, without splitting it when no field is
// quoted (a manifest of millions of runs is read by each of its runs).
template <class Fault>
size_t FieldCount(std::string_view line, const Fault& fault) {
    // Without quotes every comma separates two fields, so "1, 0.5, 2" has 2 commas and 3 fields.
    // With a quote the line is split properly, since a quoted field may hold commas.
    if (line.find('"') == std::string_view::npos)
        return static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1;
    return SplitFields(line, fault).size();
}

bool ParseId(std::string_view text, long long& id) {
    text = TrimBlanks(text);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Blanks around the id are trimmed first. The whole text must be the number and it must be
    // positive, so "0", "-3" and "12a" fail.
    return ec == std::errc() && end == text.data() + text.size() && id > 0;
}

// The reading shared by whole tables and manifest rows; with `only`, keeps
// the rows of those runs alone (ids are names: any order, each once)
SweepTable Read(const TextInput& input, const std::set<long long>* only = nullptr,
                long long* total = nullptr) {
    LineReader reader;
    const std::string& path = input.Name();
    reader.Open(input);
    SweepTable table;
    std::string line;
    long long lineNo = 0;
    const auto fault = [&](const std::string& why) {
        return ETableError(path + " line " + std::to_string(lineNo) + ": " + why);
    };
    // Before the header, lines starting with '#' are kept as comments; after it, every non-blank
    // line is a row. commas holds the number of data columns, one less than the fields each row
    // needs.
    bool haveHeader = false;
    size_t commas = 0;
    std::set<long long> seen;
    std::vector<std::pair<long long, long long>> idLines;  // (id, line) of every row, with `only`
    while (reader.ReadLine(line)) {
        ++lineNo;
        if (TrimBlanks(line).empty()) continue;
        if (!haveHeader) {
            if (line[0] == '#') {
                table.comments.push_back(line);
                continue;
            }
            std::vector<std::string> header = SplitFields(line, fault);
            if (header[0] != "run") throw fault("the header must begin with \"run\"");
            for (size_t i = 1; i < header.size(); ++i)
                if (header[i].empty()) throw fault("column " + std::to_string(i + 1) + " has no name");
            table.columns.assign(header.begin() + 1, header.end());
            commas = table.columns.size();
            haveHeader = true;
            continue;
        }
        const size_t count = FieldCount(line, fault);
        if (count != commas + 1)
            throw fault("expected " + std::to_string(commas + 1) + " fields, found " + std::to_string(count));
        // The id is the text before the first comma, or the whole line when there is no comma.
        const std::string_view idText(line.data(), std::min(line.find(','), line.size()));
        long long id = 0;
        if (!ParseId(idText, id))
            throw fault("run id '" + std::string(TrimBlanks(idText)) + "' is not a whole number above 0");
        // With only, every row's id is recorded before filtering, so duplicates are found among
        // all rows. Rows of other runs are skipped before the costly split.
        if (only != nullptr) {
            // ids are names: any subset in any order, each once (checked at
            // the end, faster than a set for a manifest of millions of runs)
            idLines.emplace_back(id, lineNo);
            if (only->count(id) == 0) continue;
        } else if (!seen.insert(id).second) {
            throw fault("run " + std::to_string(id) + " appears twice");
        }
        std::vector<std::string> fields = SplitFields(line, fault);
        table.runs.push_back(id);
        table.rows.emplace_back(fields.begin() + 1, fields.end());
    }
    if (!haveHeader) throw ETableError(path + ": no header line beginning with \"run\"");
    std::sort(idLines.begin(), idLines.end());
    for (size_t i = 1; i < idLines.size(); ++i)
        if (idLines[i].first == idLines[i - 1].first) {
            // The fault names the later of the two lines that hold the repeated id.
            lineNo = std::max(idLines[i].second, idLines[i - 1].second);
            throw fault("run " + std::to_string(idLines[i].first) + " appears twice");
        }
    // idLines is filled only when only is given, so total counts the file's rows only in that
    // mode.
    if (total != nullptr) *total = static_cast<long long>(idLines.size());
    return table;
}

}  // namespace

SweepDesign SweepTable::Design() const {
    SweepDesign plan;
    // The first comment that is a design line wins; a damaged design line raises rather than being
    // passed over.
    for (const auto& c : comments)
        if (ParseDesignComment(c, plan)) return plan;
    throw Exception("no line \"# quillan-sweep design ...\" naming the design");
}

SweepTable ReadSweepTable(const TextInput& input) {
    SweepTable table = Read(input);
    // Tables written with their '#' lines need no JSON file.
    if (table.comments.empty() && !input.InMemory()) {
        const std::string json = JsonPathFor(input.Name());
        try {
            for (const std::string& command : ReadJsonStrings(json, kMadeByKey))
                table.comments.push_back("# " + command);
        } catch (const EInOutError&) {
            // no JSON file: a table without its history
        } catch (const Exception& e) {
            throw ETableError(std::string(e.what()));
        }
    }
    return table;
}

SweepTable ReadManifestRows(const TextInput& input, const std::vector<long long>& ids) {
    const std::string& path = input.Name();
    // The set filters rows while reading. The loop below then finds each id among the kept rows by
    // linear search, in the order of ids, so an id listed twice in ids yields its row twice.
    const std::set<long long> wanted(ids.begin(), ids.end());
    long long total = 0;
    const SweepTable found = Read(input, &wanted, &total);
    SweepTable table;
    table.comments = found.comments;
    table.columns = found.columns;
    for (const long long id : ids) {
        const auto at = std::find(found.runs.begin(), found.runs.end(), id) - found.runs.begin();
        // The message gives the manifest's run count, such as "it has 40 runs", or "it has no
        // runs".
        if (at == static_cast<long>(found.runs.size()))
            throw ETableError(path + ": no run " + std::to_string(id) + " in the manifest (" +
                              (total == 0 ? std::string("it has no runs") : "it has " + std::to_string(total) +
                                                                                " runs") +
                              ")");
        table.runs.push_back(id);
        table.rows.push_back(found.rows[static_cast<size_t>(at)]);
    }
    return table;
}

SweepTable DesignTable(const SweepDesign& plan) {
    SweepTable table;
    table.comments.push_back(DesignComment(plan));
    for (const auto& p : plan.params) table.columns.push_back(p.symbol);
    for (const auto& row : MakeDesign(plan)) {
        // Runs are numbered 1, 2, ... in UnitDesign's run order.
        table.runs.push_back(static_cast<long long>(table.runs.size()) + 1);
        std::vector<std::string> fields;
        // MakeDesign has already rounded these values to this format, so the text reads back to
        // the same doubles.
        for (const double v : row) fields.push_back(FormatGeneral(v));
        table.rows.push_back(std::move(fields));
    }
    return table;
}

std::string CommentCommand(const std::string& comment) {
    std::string_view text = comment;
    // "#  cmd  " gives "cmd"; a line without '#' is only trimmed.
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    return std::string(TrimBlanks(text));
}

JsonObject DesignJson(const SweepDesign& plan) {
    JsonObject design;
    design.Add("method", MethodName(plan.method)).Add("n", plan.n).Add("seed", static_cast<long long>(plan.seed));
    std::vector<JsonObject> params;
    for (const auto& p : plan.params) {
        JsonObject o;
        o.Add("symbol", p.symbol).Add("low", p.low).Add("high", p.high).Add("scale", p.log ? "log" : "linear");
        params.push_back(o);
    }
    design.Add("parameters", params);
    // The run count comes from DesignRunCount, the same figure that CheckSweepDesign limits.
    design.Add("runs", DesignRunCount(plan));
    if (plan.method == DesignMethod::Saltelli)
        design.Add("sobol_points", "from the third, each coordinate's 53 bits XORed with a random digital shift "
                                   "drawn from the seed");
    return design;
}

JsonObject TableJson(const SweepTable& table) {
    JsonObject json;
    std::vector<std::string> commands;
    for (const auto& c : table.comments) commands.push_back(CommentCommand(c));
    json.Add(kMadeByKey, commands);
    // Only the first design line that parses is added. Damaged ones are skipped, so writing a
    // table never fails because of its comments.
    for (const auto& c : table.comments) {
        SweepDesign plan;
        try {
            if (ParseDesignComment(c, plan)) {
                json.Add("design", DesignJson(plan));
                break;
            }
        } catch (const Exception&) {
            // a damaged design line is kept as text alone
        }
    }
    return json;
}

void WriteSweepTable(const std::string& path, const SweepTable& table, const JsonObject* details) {
    std::vector<std::vector<std::string>> lines;
    lines.reserve(table.rows.size() + 1);
    // Row 0 is the header, "run" followed by the columns. Each later row is its id followed by its
    // fields, so runs needs at least as many entries as rows.
    lines.push_back({"run"});
    lines[0].insert(lines[0].end(), table.columns.begin(), table.columns.end());
    for (size_t r = 0; r < table.rows.size(); ++r) {
        lines.push_back({std::to_string(table.runs[r])});
        lines.back().insert(lines.back().end(), table.rows[r].begin(), table.rows[r].end());
    }
    // The CSV is written before its JSON file, which adds the row count and any details to the
    // commands and the design.
    WriteCsvTable(path, lines);
    JsonObject json = TableJson(table);
    json.Add("rows", static_cast<long long>(table.rows.size()));
    if (details != nullptr) json.Add("details", *details);
    WriteJsonFile(JsonPathFor(path), json);
}

std::string RunPath(const std::string& pattern, long long id) {
    std::string out = pattern;
    const std::string key = "{run}", value = std::to_string(id);
    // The search resumes after the inserted id: "out/{run}/r{run}.csv" with id 12 gives
    // "out/12/r12.csv".
    for (size_t p = out.find(key); p != std::string::npos; p = out.find(key, p + value.size()))
        out.replace(p, key.size(), value);
    return out;
}

bool IsChainsBookkeepingColumn(const std::string& name) {
    // rfind at position 0 tests for a prefix: "sd_BC" matches, "BC_sd" does not.
    return name == "chain" || name == "iteration" || name == "log_posterior" || name.rfind("sd_", 0) == 0;
}

}  // namespace quillan
