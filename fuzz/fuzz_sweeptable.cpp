// Manifest and summary reader. Any file either reads or fails with a table
// error naming the file and line; a table that reads writes back and reads
// again to the same table; a manifest whose runs are 1, 2, 3 ... gives each
// run's row on its own; a design line that reads writes back unchanged, and
// its design has the number of rows it announces.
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

    // The rows of a manifest on their own.
    bool ordered = true;
    for (size_t r = 0; r < table.runs.size(); ++r) ordered = ordered && table.runs[r] == static_cast<long long>(r + 1);
    for (long long id : {1LL, static_cast<long long>(table.runs.size()), static_cast<long long>(table.runs.size()) + 1}) {
        if (id < 1) continue;
        try {
            const SweepTable one = ReadManifestRows(input, {id});
            Check(ordered && id <= static_cast<long long>(table.rows.size()), "a row read from a bad manifest");
            Check(one.rows.size() == 1 && one.rows[0] == table.rows[static_cast<size_t>(id - 1)],
                  "the run's row differs from the whole table's");
        } catch (const ETableError&) {
            Check(!ordered || id > static_cast<long long>(table.rows.size()), "a good manifest row refused");
        }
    }

    // Several rows at once, in the order asked for.
    if (ordered && table.runs.size() >= 2) {
        const long long last = static_cast<long long>(table.runs.size());
        try {
            const SweepTable two = ReadManifestRows(input, {last, 1});
            Check(two.runs == std::vector<long long>{last, 1} && two.rows.size() == 2 &&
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
