// The output file: header, 65 fields, number formats, appending and the
// reader's positional quirks.
#include "core_test_support.h"

namespace quillan::testing {
namespace {

// Rows are written from the model's arrays and read back into the separate r arrays, so what was
// read can be compared with what was written.
class OutputFileTest : public CoreTest {
protected:
    void OpenWrite(const std::string& path) {
        OpenOutputFile(path, ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, true, Drivers, RunOptions.AppendOutput);
    }
    void OpenRead(const std::string& path) {
        // Reading never appends, and it fills rStates and rProcesses.
        OpenOutputFile(path, ModelDef.NumStates, rStates, ModelDef.NumProcesses, rProcesses, false, Drivers, false);
    }
    // ReadOutputFile returns false once no data row is left.
    bool ReadRow(double& t) {
        return ReadOutputFile(t, rDrivers, ModelDef.NumStates, rStates, ModelDef.NumProcesses,
                              rProcesses);
    }
    // Two heading lines come before the rows; the reader skips them whatever they say.
    std::string DataFile(const std::string& rows) {
        return WriteText("data.out", "Time, a\r\nyears, b\r\n" + rows);
    }
    // Field i holds the number i and field 0 holds first: Row(3) is "1, 1, 2" and Row(65, 7) is a
    // full row at time 7.
    static std::string Row(int fields, double first = 1) {
        std::string s = FormatGeneral(first);
        for (int i = 1; i < fields; ++i) s += ", " + std::to_string(i);
        return s;
    }
    // These are value-initialised, so any name the reader never touches stays empty.
    driverarray rDrivers{};
    statearray rStates{};
    processarray rProcesses{};
};

TEST_F(OutputFileTest, HeaderAndRows) {
    const std::string path = Path("run.out");
    OpenWrite(path);
    Drivers[1].Value = 0.0001;
    Drivers[2].Value = 0.00001;
    Drivers[3].Value = 123456789012345.0;
    Drivers[4].Value = 1234567890123456.0;
    States[1].Value = 2.5;
    States[2].Value = 100;
    States[3].Value = -2.25e-7;
    States[4].Value = 1.5e20;
    Processes[1].Value = 777;  // a derivative: never written
    Processes[12].Value = 1.0 / 3;
    Processes[60].Value = -0.5;
    WriteOutputRow(ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, 0, Drivers);
    CloseOutputFile();
    const auto lines = FileLines(path);
    ASSERT_EQ(lines.size(), 3u);
    // 65 fields: time, 4 drivers, 11 states and processes 12 to 60, with the derivatives 1 to 11
    // left out.
    for (const auto& l : lines) EXPECT_EQ(SplitFields(l).size(), 65u);
    EXPECT_EQ(lines[0].substr(0, 69),
              "Time, CO2, N deposition, P inputs, temperature, plant C, plant N, pla");
    EXPECT_EQ(lines[1].substr(0, 70),
              "years, MJ m-2 year-1, g N m-2 year-1, g P m-2 year-1, oC, g C m-2, g N");
    const auto names = SplitFields(lines[0]);
    EXPECT_EQ(names[15], "effort P");
    EXPECT_EQ(names[16], "NPP");
    EXPECT_EQ(names[64], "microb effort P");
    const auto f = SplitFields(lines[2]);
    // Numbers are written with 15 significant digits and an upper-case E exponent that has no plus
    // sign or leading zeros. 0.00001 becomes 1E-5, and the 16-digit driver is rounded to
    // 1.23456789012346E15.
    const std::vector<std::string> expected = {"0",   "0.0001", "1E-5", "123456789012345",
                                               "1.23456789012346E15", "2.5", "100",
                                               "-2.25E-7", "1.5E20"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(f[i], expected[i]) << i;
    // Field 16 is Processes[12], and one third keeps 15 digits.
    EXPECT_EQ(f[16], "0.333333333333333");
    EXPECT_EQ(f[64], "-0.5");
    EXPECT_EQ(ReadWholeFile(path).find("777"), std::string::npos);
    const std::string text = ReadWholeFile(path);
    // Every line, the last one included, ends in CRLF.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(OutputFileTest, WrittenRowsReadBack) {
    const std::string path = Path("back.out");
    OpenWrite(path);
    for (int r = 0; r < 3; ++r) {
        for (int i = 1; i <= 4; ++i) Drivers[i].Value = r * 10 + i;
        for (int i = 1; i <= 11; ++i) States[i].Value = r + i / 7.0;
        for (int i = 12; i <= 60; ++i) Processes[i].Value = -r * i * 1e-6;
        // The times written are -1, 0 and 1.
        WriteOutputRow(ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, r - 1, Drivers);
    }
    CloseOutputFile();
    OpenRead(path);
    double t = 99;
    for (int r = 0; r < 3; ++r) {
        ASSERT_TRUE(ReadRow(t));
        EXPECT_EQ(t, r - 1);
        EXPECT_EQ(rDrivers[4].Value, r * 10 + 4);
        // Values are compared only to within a tolerance because the file keeps only 15
        // significant digits.
        EXPECT_NEAR(rStates[11].Value, r + 11 / 7.0, 1e-13);
        EXPECT_NEAR(rProcesses[60].Value, -r * 60e-6, 1e-18);
    }
    EXPECT_FALSE(ReadRow(t));
    EXPECT_EQ(t, 1) << "the end changes nothing";
    EXPECT_TRUE(rStates[1].Name.empty()) << "names are not touched";
    CloseOutputFile();
}

TEST_F(OutputFileTest, FilesWithoutRows) {
    // None of these files has a data row: an empty file, one heading, two headings, and two
    // headings with no final line ending.
    for (const std::string text : {"", "Time, a\r\n", "Time, a\r\nyears, b\r\n", "Time\nyears"}) {
        OpenRead(WriteText("empty.out", text));
        double t = 5;
        EXPECT_FALSE(ReadRow(t)) << text;
        EXPECT_EQ(t, 5);
        CloseOutputFile();
    }
}

TEST_F(OutputFileTest, ReaderQuirks) {
    double t = 0;
    // more fields than the model has: the extra ones are ignored
    OpenRead(DataFile(Row(70) + "\r\n"));
    ASSERT_TRUE(ReadRow(t));
    EXPECT_EQ(rProcesses[60].Value, 64);
    CloseOutputFile();
    // a row that stops inside the processes: the last field is read again
    OpenRead(DataFile(Row(30) + "\r\n"));
    ASSERT_TRUE(ReadRow(t));
    EXPECT_EQ(rProcesses[13].Value, 17);
    EXPECT_EQ(rProcesses[25].Value, 29);
    EXPECT_EQ(rProcesses[26].Value, 29);
    EXPECT_EQ(rProcesses[60].Value, 29);
    CloseOutputFile();
    // lines ending in a line feed alone
    OpenRead(WriteText("lf.out", "Time\nyears\n" + Row(65, 3) + "\n" + Row(65, 4)));
    ASSERT_TRUE(ReadRow(t));
    EXPECT_EQ(t, 3);
    ASSERT_TRUE(ReadRow(t));
    EXPECT_EQ(t, 4);
    EXPECT_EQ(rProcesses[60].Value, 64);
    EXPECT_FALSE(ReadRow(t));
    CloseOutputFile();
}

// Leading and trailing spaces are accepted, but a leading tab, INF, NAN and a second decimal point
// are rejected.
TEST_F(OutputFileTest, FieldTexts) {
    const std::pair<std::string, bool> cases[] = {
        {"12.5", true}, {"   12.5", true}, {"1.25e1", true}, {" 1.25E+1 ", true},
        {"\t12.5", false}, {"INF", false}, {"NAN", false}, {"-INF", false}, {"1.2.5", false},
    };
    for (const auto& [text, ok] : cases) {
        // the text as the value of the first state
        std::string row = "0, 1, 2, 3, 4, " + text;
        for (int i = 6; i < 65; ++i) row += ", 1";
        OpenRead(DataFile(row + "\r\n"));
        double t = 0;
        if (ok) {
            ASSERT_TRUE(ReadRow(t)) << text;
            EXPECT_EQ(rStates[1].Value, 12.5) << text;
        } else {
            EXPECT_THROW(ReadRow(t), EConvertError) << text;
        }
        CloseOutputFile();
    }
}

// A row that ends among the drivers or states, or an empty row, fails with the text of the empty
// field, unlike the short row at time 29 above. Only the second read throws, because the row at
// time 7 before it reads normally.
TEST_F(OutputFileTest, RowsThatFail) {
    const std::pair<std::string, std::string> cases[] = {
        {Row(10), "'' is not a valid floating point value"},    // ends in the states
        {Row(3), "'' is not a valid floating point value"},     // ends in the drivers
        {"", "'' is not a valid floating point value"},         // an empty line
        {"12.5", "'' is not a valid floating point value"},     // no comma at all
        {"0, 1, x, 3", "' x' is not a valid floating point value"},
    };
    for (const auto& [row, message] : cases) {
        OpenRead(DataFile(Row(65, 7) + "\r\n" + row + "\r\n" + Row(65, 8) + "\r\n"));
        double t = 0;
        ASSERT_TRUE(ReadRow(t));
        EXPECT_EQ(t, 7);
        try {
            ReadRow(t);
            ADD_FAILURE() << "accepted '" << row << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), message) << row;
        }
        CloseOutputFile();
    }
}

// Appending to a missing file throws and creates nothing. Appending to an existing file keeps its
// headings and rows and adds only the new row, which makes four lines.
TEST_F(OutputFileTest, AppendAndMissingFiles) {
    try {
        OpenRead(Path("absent.out"));
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found");
    }
    RunOptions.AppendOutput = true;
    try {
        OpenWrite(Path("absent.out"));
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found");
    }
    EXPECT_FALSE(std::filesystem::exists(Path("absent.out")));
    const std::string path = WriteText("grow.out", "Time, a\r\nyears, b\r\n" + Row(65, 1) + "\r\n");
    OpenWrite(path);
    WriteOutputRow(ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, 2, Drivers);
    CloseOutputFile();
    const auto lines = FileLines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Time, a");
    EXPECT_EQ(SplitFields(lines[3])[0], "2");
}

TEST_F(OutputFileTest, FailedCreateKeepsTheOldFile) {
    const std::string path = WriteText("old.out", "previous run\r\n");
    OpenWrite(path);
    WriteOutputRow(ModelDef.NumStates, States, ModelDef.NumProcesses, Processes, 0, Drivers);
    EXPECT_EQ(ReadWholeFile(path), "previous run\r\n") << "replaced only when complete";
    AbandonOutputFile();
    EXPECT_EQ(ReadWholeFile(path), "previous run\r\n");
    // saves that fail: DamagedFiles.SavesThatFailKeepTheOldFile
}

}  // namespace
}  // namespace quillan::testing
