// Plain CSV fields, the JSON file beside a table, tables of earlier versions
// still read, and aligned terminal text.
#include "core_test_support.h"
#include "ensemble/analysis.h"
#include "ensemble/table.h"
#include "files/tidytable.h"
#include "plain_csv.h"

namespace quillan::testing {
namespace {

using TidyTableTest = CoreTest;

// CsvField quotes only a field holding a comma, a quote, a newline or leading space; quotes inside
// are doubled, as in say "hi" written as "say ""hi""". Plain text and the empty string stay bare.
TEST(TidyTable, FieldsQuotedOnlyWhereNeededAndReadBack) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"plant C", "plant C"},   {"1.5E-7", "1.5E-7"},         {"", ""},
        {"a,b", "\"a,b\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {" padded", "\" padded\""}, {"line\nend", "\"line\nend\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CsvField(c.text), c.written);
        // SplitCsvLine reads one line, so only fields without a newline are read back.
        if (std::string(c.text).find('\n') == std::string::npos) {
            // The written field sits between two others, so a quoted comma must not split it.
            EXPECT_EQ(SplitCsvLine("x," + CsvField(c.text) + ",y"), (std::vector<std::string>{"x", c.text, "y"}))
                << c.text;
        }
    }
    // tables padded with ", " read as before
    EXPECT_EQ(SplitCsvLine("run, Pmax,  KC "), (std::vector<std::string>{"run", "Pmax", "KC"}));
    // Spaces outside the quotes are trimmed; the ", " inside the quoted field is kept.
    EXPECT_EQ(SplitCsvLine(" \"a, b\" ,c"), (std::vector<std::string>{"a, b", "c"}));
    // An unclosed quote, or text after a closing quote, is refused.
    EXPECT_THROW(SplitCsvLine("\"open"), Exception);
    EXPECT_THROW(SplitCsvLine("\"a\"b,c"), Exception);
}

// Only a final ".csv" is replaced by ".json"; otherwise ".json" is appended, even to "x.json" and
// to a name whose only dot is in its folder or at its start.
TEST(TidyTable, JsonFileBesideTheTable) {
    EXPECT_EQ(JsonPathFor("runs.csv"), "runs.json");
    EXPECT_EQ(JsonPathFor("out/sum.v2.csv"), "out/sum.v2.json");
    EXPECT_EQ(JsonPathFor("out.d/summary"), "out.d/summary.json");
    EXPECT_EQ(JsonPathFor("x.json"), "x.json.json");
    EXPECT_EQ(JsonPathFor(".hidden"), ".hidden.json");
}

TEST_F(TidyTableTest, JsonWrittenReadsBack) {
    JsonObject inner;
    inner.Add("n", 3).Add("x", 0.5);
    JsonObject json;
    // Quotes, backslash, tab, bytes that are not UTF-8, a control byte and an embedded NUL must
    // all come back byte for byte; the length 12 keeps the NUL in the string.
    const std::vector<std::string> texts{"a \"quoted\" \\ text", "tab\there", "Latin-1 \xe9t\xe9 \x01",
                                         std::string("nul \0 in it", 12), "UTF-8 \xc3\xa9t\xc3\xa9"};
    json.Add("made_by", texts)
        .Add("nan", std::numeric_limits<double>::quiet_NaN())
        .Add("inner", inner)
        .Add("list", std::vector<JsonObject>{inner, inner})
        .Add("flag", true);
    WriteJsonFile(Path("t.json"), json);
    EXPECT_EQ(ReadJsonStrings(Path("t.json"), "made_by"), texts);
    // An absent key gives an empty list, not an exception.
    EXPECT_TRUE(ReadJsonStrings(Path("t.json"), "absent").empty());
    const std::string text = ReadWholeFile(Path("t.json"));
    // NaN has no JSON number, so it is written as null.
    EXPECT_NE(text.find("\"nan\": null,"), std::string::npos) << text;
    // A list of objects puts one object per line, indented four spaces, each object on a single
    // line.
    EXPECT_NE(text.find("\"list\": [\n    {\"n\": 3, \"x\": 0.5},\n    {\"n\": 3, \"x\": 0.5}\n  ],"),
              std::string::npos)
        << text;
    WriteText("escapes.json", "{\"x\": {\"a\": [1, -2.5E3, null]}, \"made_by\": [\"\\u00e9\\ud83d\\ude00\\n\"]}");
    EXPECT_EQ(ReadJsonStrings(Path("escapes.json"), "made_by"),
              std::vector<std::string>{"\xc3\xa9\xf0\x9f\x98\x80\n"});
    // A truncated array, a number where a string is expected, a top-level array and a misspelt
    // literal followed by stray text each throw.
    for (const char* bad : {"{\"made_by\": [\"a\",", "{\"made_by\": [1]}", "[\"made_by\"]", "{\"a\": tru} x"}) {
        WriteText("bad.json", bad);
        EXPECT_THROW(ReadJsonStrings(Path("bad.json"), "made_by"), Exception) << bad;
    }
}

// A summary written before the JSON files existed: '#' lines and ", ".
TEST_F(TidyTableTest, TablesOfEarlierVersionsStillRead) {
    const std::string design = "# quillan-sweep design --method lhs --n 4 --seed 1 --param Pmax=2:3";
    WriteText("old.csv", design + "\r\n# quillan-sweep collect r-{run}.out --var 'y'\r\nrun, Pmax, y\r\n1, 2.1, 5\r\n"
                                  "2, 2.4, 6\r\n3, 2.6, 7\r\n4, 2.9, 9\r\n");
    const SweepTable old = ReadSweepTable(Path("old.csv"));
    // The two '#' lines become comments, and the run column is not counted among columns.
    EXPECT_EQ(old.comments.size(), 2u);
    EXPECT_EQ(old.columns, (std::vector<std::string>{"Pmax", "y"}));
    // y rises with Pmax in all four rows (5, 6, 7, 9 against 2.1 to 2.9), so the rank correlation
    // is exactly 1.
    const Sensitivity s = Analyse(old);
    ASSERT_EQ(s.ranks.size(), 1u);
    EXPECT_DOUBLE_EQ(s.ranks[0].rho, 1);
    // written again, it is plain CSV with the commands in its JSON file
    WriteSweepTable(Path("new.csv"), old);
    // rows[3] is the fourth data row, written without the ", " padding of the old file.
    const PlainCsv csv = ExpectPlainCsv(Path("new.csv"), {"run", "Pmax", "y"});
    EXPECT_EQ(csv.rows[3], (std::vector<std::string>{"4", "2.9", "9"}));
    const SweepTable back = ReadSweepTable(Path("new.csv"));
    // The comments come back from the JSON file beside the table, and the design rebuilt from them
    // gives the first comment again.
    EXPECT_EQ(back.comments, old.comments);
    EXPECT_EQ(back.rows, old.rows);
    EXPECT_EQ(DesignComment(back.Design()), design);
    // a column name with a comma survives
    SweepTable odd = old;
    // The writer must quote this name so the comma does not add a column.
    odd.columns[1] = "y, mean";
    WriteSweepTable(Path("odd.csv"), odd);
    EXPECT_EQ(ReadSweepTable(Path("odd.csv")).columns, odd.columns);
    ExpectPlainCsv(Path("odd.csv"), {"run", "Pmax", "y, mean"});
}

// Each column but the last is padded to its widest cell plus two spaces: "Best" is padded to 21,
// the 19 characters of the long value plus two.
TEST(TidyTable, AlignedTextStaysAlignedForLongValues) {
    const std::string text =
        FormatAligned({{"Symbol", "Best", "Std. error"}, {"Pmax", "3.46840000000001E-5", "1"}, {"KC", "150", "2"}});
    EXPECT_EQ(text,
              "Symbol  Best                 Std. error\n"
              "Pmax    3.46840000000001E-5  1\n"
              "KC      150                  2\n");
}

}  // namespace
}  // namespace quillan::testing
