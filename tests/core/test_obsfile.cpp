// The observation file: what a good file gives, and which line a bad one
// names.
#include "core_test_support.h"
#include "files/obsfile.h"

namespace quillan::testing {
namespace {

class ObsFileTest : public CoreTest {
protected:
    int Column(const std::string& name) { return OutputColumnCalled(name); }
};

// Column numbers match field positions in the output file: drivers keep their own index (CO2 1,
// Temp 4), and states and processes proper sit at 4 plus their index. So States[7] gives 11,
// Processes[12] gives 16 and Processes[60] gives 64, which is OutputColumnCount. A full name and
// its symbol give the same number.
TEST_F(ObsFileTest, ColumnsFollowTheOutputFile) {
    // Drivers, then states, then processes proper, as in the output file.
    EXPECT_EQ(OutputColumnCount(), 64);
    EXPECT_EQ(Column("CO2"), 1);
    EXPECT_EQ(Column("plant C"), 5);
    EXPECT_EQ(Column("BC"), 5) << "a state's symbol";
    EXPECT_EQ(Column("Inorganic N"), 11);
    EXPECT_EQ(Column("NPP"), 16);
    EXPECT_EQ(Column("PN"), 16) << "a process's symbol";
    EXPECT_EQ(OutputColumnName(16), "NPP");
    EXPECT_EQ(Column("Temp"), 4) << "a driver's symbol";
    EXPECT_EQ(Column("plant c"), -1) << "names are matched with case";
    EXPECT_EQ(Column("dBCdt"), -1) << "state derivatives are not in the output";
    EXPECT_EQ(Column("Pmax"), -1) << "parameters are not in the output";
    // Every column's value comes from the array the output row takes it from.
    Drivers[2].Value = 1.5;
    States[7].Value = 2.5;
    Processes[ModelDef.NumStates + 1].Value = 3.5;
    // Column 2 lies among the drivers, so it is read straight from Drivers[2].
    EXPECT_EQ(OutputColumnValue(2, Drivers, States, Processes), 1.5);
    EXPECT_EQ(OutputColumnValue(Column("Inorganic N"), Drivers, States, Processes), 2.5);
    EXPECT_EQ(OutputColumnValue(Column("NPP"), Drivers, States, Processes), 3.5);
}

// Headings match without regard to case. CRLF endings, blank lines, comment lines (even indented
// ones) and spaces around fields are all accepted, and the last line needs no line ending.
TEST_F(ObsFileTest, GoodFiles) {
    const std::string withSd = WriteText("sd.csv",
                                         "# field data, plot 4\r\n"
                                         "\r\n"
                                         "Time, Name, Value, SD\r\n"
                                         "10, plant C, 1.2e4, 500\r\n"
                                         "   \r\n"
                                         "  # a comment after blanks\r\n"
                                         "10.5,EN,0.82,0.1\r\n"
                                         "-3 , temperature , -1.5 , 0.25");
    const ObservationSet s = ReadObservationFile(withSd);
    EXPECT_TRUE(s.hasSd);
    ASSERT_EQ(s.items.size(), 3u);
    EXPECT_EQ(s.items[0].time, 10);
    EXPECT_EQ(s.items[0].column, OutputColumnCalled("plant C"));
    // The text 1.2e4 is parsed as the number 12000.
    EXPECT_EQ(s.items[0].value, 12000);
    EXPECT_EQ(s.items[0].sd, 500);
    EXPECT_EQ(s.items[0].line, 4);
    EXPECT_EQ(s.items[1].time, 10.5);
    // The symbol EN gives the same column as the name Inorganic N.
    EXPECT_EQ(s.items[1].column, OutputColumnCalled("Inorganic N"));
    EXPECT_EQ(s.items[1].line, 7);
    EXPECT_EQ(s.items[2].time, -3);
    // The name temperature resolves to the driver column 4, the same one Temp gives.
    EXPECT_EQ(s.items[2].column, 4);
    EXPECT_EQ(s.items[2].value, -1.5);
    EXPECT_EQ(s.items[2].line, 8);

    const ObservationSet plain =
        ReadObservationFile(WriteText("plain.csv", "time, name, value\n1, NPP, 0\n"));
    EXPECT_FALSE(plain.hasSd);
    ASSERT_EQ(plain.items.size(), 1u);
    // Without an sd heading, hasSd is false and each sd is left at 0.
    EXPECT_EQ(plain.items[0].sd, 0);

    // A file holding only the heading gives an empty set rather than an error.
    EXPECT_TRUE(ReadObservationFile(WriteText("none.csv", "time, name, value\n")).items.empty());
}

// Files as R's write.csv writes them (quoted fields and headings, NA for a
// missing sd, with or without the row names' first column) and as a
// spreadsheet saves them (an empty sd): rows with and without an sd mix,
// those without count as observations without an sd.
TEST_F(ObsFileTest, FilesWrittenByRAndSpreadsheets) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"R, row.names=FALSE",
         "\"time\",\"name\",\"value\",\"sd\"\n5,\"plant C\",10488,202\n5,\"Detrital C\",1.4321e+04,NA\n"
         "10,\"NPP\",1500,40.5\n"},
        {"R, row names", "\"\",\"time\",\"name\",\"value\",\"sd\"\n\"1\",5,\"plant C\",10488,202\n"
                         "\"2\",5,\"Detrital C\",14321,NA\n\"3\",10,\"NPP\",1500,40.5\n"},
        {"spreadsheet", "time,name,value,sd\r\n5,plant C,10488,202\r\n5,Detrital C,14321,\r\n10,\"NPP\",1500,40.5\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same file name, so each one replaces the text of the case
        // before.
        const ObservationSet s = ReadObservationFile(WriteText("r.csv", c.text));
        // hasSd comes from the heading, so it is true even though one row gives no sd.
        EXPECT_TRUE(s.hasSd);
        ASSERT_EQ(s.items.size(), 3u);
        EXPECT_EQ(s.items[0].column, OutputColumnCalled("plant C"));
        EXPECT_EQ(s.items[0].value, 10488);
        EXPECT_EQ(s.items[0].sd, 202);
        EXPECT_EQ(s.items[1].column, OutputColumnCalled("Detrital C"));
        EXPECT_EQ(s.items[1].value, 14321);
        // Both NA and an empty field read as 0. An sd written out as 0 is instead rejected in
        // BadFilesNameTheLine, so a missing sd is not the same as an sd of 0.
        EXPECT_EQ(s.items[1].sd, 0) << "no sd";
        EXPECT_EQ(s.items[2].time, 10);
        EXPECT_EQ(s.items[2].column, OutputColumnCalled("NPP"));
        EXPECT_EQ(s.items[2].sd, 40.5);
        EXPECT_EQ(s.items[2].line, 4);
    }
    // A quote left open names the line and the quotes.
    try {
        ReadObservationFile(WriteText("q.csv", "time,name,value\n5,\"plant C,10\n"));
        ADD_FAILURE() << "accepted an open quote";
    } catch (const EObservationFile& e) {
        EXPECT_EQ(e.Line(), 2);
        EXPECT_NE(std::string(e.what()).find("quoted field"), std::string::npos) << e.what();
    }
}

// Several files read as one set, in order; each observation knows its file,
// and a bad file is named.
TEST_F(ObsFileTest, SeveralFilesAreOneSet) {
    const std::string a = WriteText("a.csv", "time, name, value, sd\n5, plant C, 10, 1\n");
    const std::string b = WriteText("b.csv", "time, name, value\n5, NPP, 3\n6, NPP, 4\n");
    // Items keep the order of the files and then of the lines in each file. The set has an sd if
    // any file has one, and rows from b.csv keep sd 0.
    const ObservationSet s = ReadObservationFiles(NamedContext(), {a, b});
    ASSERT_EQ(s.items.size(), 3u);
    EXPECT_TRUE(s.hasSd);
    EXPECT_EQ(s.items[0].file, 0);
    EXPECT_EQ(s.items[0].sd, 1);
    EXPECT_EQ(s.items[2].file, 1);
    EXPECT_EQ(s.items[2].line, 3);
    EXPECT_EQ(s.items[2].sd, 0);
    EXPECT_EQ(s.columnNames.size(), 2u);
    const std::string bad = WriteText("bad.csv", "time, name, value\n5, plant X, 3\n");
    try {
        ReadObservationFiles(NamedContext(), {a, bad});
        ADD_FAILURE() << "accepted a bad file";
    } catch (const Exception& e) {
        // rfind with position 0 checks for a prefix: the message starts with the bad file's path,
        // then its line and the name it rejects.
        EXPECT_EQ(std::string(e.what()).rfind(bad + ": Line 2: 'plant X'", 0), 0u) << e.what();
    }
}

TEST_F(ObsFileTest, BadFilesNameTheLine) {
    struct Case {
        const char* text;
        int line;
        const char* needle;
    };
    const Case cases[] = {
        {"", 1, "no heading line"},
        {"# only a comment\n\n", 3, "no heading line"},
        {"# c\n1, plant C, 5\n", 2, "heading line"},
        {"time, name, value, weight\n", 1, "heading line"},
        {"time, name\n", 1, "heading line"},
        {"time, name, value\n1, plant C, 5\n2, plant C\n", 3, "expected 3 fields (time, name, value), found 2"},
        {"time, name, value\n1, plant C, 5, 1\n", 2, "expected 3 fields"},
        {"time, name, value, sd\n1, plant C, 5\n", 2, "expected 4 fields (time, name, value, sd), found 3"},
        {"time, name, value, sd\n1, plant C, 5, 1,\n", 2, "found 5"},
        {"time, name, value\n\n# c\nten, plant C, 5\n", 4, "time: 'ten' is not a valid floating point value"},
        {"time, name, value\n1, plant C, 5,5\n", 2, "expected 3 fields"},
        {"time, name, value\n1, plant C, 1,5e3\n", 2, "expected 3 fields"},
        {"time, name, value\n1, plant C, 1e999\n", 2, "value: '1e999' is not a valid floating point value"},
        {"time, name, value\n1, plant C, \n", 2, "value: '' is not a valid floating point value"},
        {"time, name, value\n1, plant X, 5\n", 2, "'plant X' is not a driver, state or process"},
        {"time, name, value\n1, Pmax, 5\n", 2, "'Pmax' is not a driver, state or process"},
        {"time, name, value\n1, , 5\n", 2, "'' is not a driver, state or process"},
        {"time, name, value, sd\n1, BC, 5, 0\n", 2, "the standard deviation must be greater than 0, not '0'"},
        {"time, name, value, sd\n1, BC, 5, 1\n2, BC, 5, -2\n", 3, "greater than 0, not '-2'"},
        {"time, name, value, sd\n1, BC, 5, x\n", 2, "sd: 'x' is not a valid floating point value"},
    };
    for (const Case& c : cases) {
        // Each case writes over the same file.
        const std::string path = WriteText("bad.csv", c.text);
        try {
            ReadObservationFile(path);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EObservationFile& e) {
            EXPECT_EQ(e.Line(), c.line) << c.text;
            const std::string message = e.what();
            // Every message starts with the prefix "Line n: ", which is checked with rfind at
            // position 0.
            EXPECT_EQ(message.rfind("Line " + std::to_string(c.line) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.needle), std::string::npos) << message;
        }
    }
    // A file that does not exist raises EInOutError, not EObservationFile.
    EXPECT_THROW(ReadObservationFile(Path("missing.csv")), EInOutError);
}

}  // namespace
}  // namespace quillan::testing
