// Manifest and summary reader. Any file either reads or fails with a table
// error naming the file and line; a table that reads writes back and reads
// again to the same table; a manifest gives each of its runs' rows on its
// own, by id, and refuses an id it has not; a design line that reads writes back unchanged, and
// its design has the number of rows it announces.
#include <algorithm>
#include <cstdint>
#include <string>

#include "ensemble/design.h"
#include "ensemble/table.h"
#include "fuzz_common.h"
#include "ui/named_context.h"
#include "model/stypes.h"

using fuzzing::Check;
using namespace quillan;

namespace {

// The '#' lines go into the JSON file beside the table as the commands they
// hold, and come back as "# COMMAND".
std::vector<std::string> Commands(const SweepTable& t) {
    std::vector<std::string> commands;
    for (const auto& c : t.comments) commands.push_back(CommentCommand(c));
    return commands;
}

bool SameTable(const SweepTable& a, const SweepTable& b) {
    return Commands(a) == Commands(b) && a.columns == b.columns && a.runs == b.runs && a.rows == b.rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16)) return 0;
    static const std::string copy = fuzzing::ScratchFile("copy.csv");
    // The input is read from memory, as it came.
    const quillan::TextInput input =
        quillan::TextInput::Text(std::string_view(reinterpret_cast<const char*>(data), size), "input");

    SweepTable table;
    try {
        table = ReadSweepTable(input);
    } catch (const ETableError& e) {
        Check(fuzzing::StartsWith(e.what(), input.Name()), std::string("table error without the file: ") + e.what());
        return 0;
    }
    Check(table.runs.size() == table.rows.size(), "ids and rows differ in number");
    for (const auto& row : table.rows) Check(row.size() == table.columns.size(), "row width");

    // A written table reads back the same (comments holding a line end
    // would not: comments are whole lines that start with '#').
    bool plain = true;
    for (const auto& c : table.comments) plain = plain && c.find('\r') == std::string::npos;
    if (plain) {
        try {
            WriteSweepTable(copy, table);
            Check(SameTable(ReadSweepTable(copy), table), "the table written does not read back the same");
        } catch (const Exception& e) {
            fuzzing::Fail(std::string("writing or rereading the table failed: ") + e.what());
        }
    }

    // The rows of a manifest on their own: ids are names, any runs in any
    // order, each once (the whole table has checked that).
    long long largest = 0;
    for (const long long id : table.runs) largest = std::max(largest, id);
    std::vector<long long> asked{largest + 1};
    if (!table.runs.empty()) asked = {table.runs.front(), table.runs.back(), largest + 1};
    const auto rowOf = [&](long long id) -> const std::vector<std::string>* {
        for (size_t r = 0; r < table.runs.size(); ++r)
            if (table.runs[r] == id) return &table.rows[r];
        return nullptr;
    };
    for (const long long id : asked) {
        const std::vector<std::string>* row = rowOf(id);
        try {
            const SweepTable one = ReadManifestRows(input, {id});
            Check(row != nullptr, "a run read that the manifest has not");
            Check(one.rows.size() == 1 && one.rows[0] == *row, "the run's row differs from the whole table's");
        } catch (const ETableError&) {
            Check(row == nullptr, "a run of the manifest refused");
        }
    }

    // Several rows at once, in the order asked for.
    if (table.runs.size() >= 2) {
        const long long first = table.runs.front(), last = table.runs.back();
        try {
            const SweepTable two = ReadManifestRows(input, {last, first});
            Check(two.runs == std::vector<long long>{last, first} && two.rows.size() == 2 &&
                      two.rows[0] == table.rows.back() && two.rows[1] == table.rows.front(),
                  "rows read together differ from the whole table's");
        } catch (const ETableError&) {
            fuzzing::Fail("the rows of a good manifest refused");
        }
    }

    // The design line.
    try {
        const SweepDesign plan = table.Design();
        SweepDesign again;
        Check(ParseDesignComment(DesignComment(plan), again) && DesignComment(again) == DesignComment(plan),
              "the design line does not read back the same");
        if (DesignRunCount(plan) <= 2000)
            Check(static_cast<long long>(MakeDesign(plan).size()) == DesignRunCount(plan), "design size");
    } catch (const ETableError& e) {
        fuzzing::Fail(std::string("a table error from the design line: ") + e.what());
    } catch (const Exception&) {
    }
    return 0;
}
