// The output display's data store: the model's columns, values rounded as
// the cells show them, loading that keeps the rows read before a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/outputfile.h"
#include "files/outputtable.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "ui/named_context.h"

namespace quillan {
namespace {

class OutputTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearModelState();
        DefineModel();
        table.DefineColumns(NamedContext());
        path = (std::filesystem::temp_directory_path() /
                ("quillan_table_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".out"))
                   .string();
    }
    void TearDown() override { std::remove(path.c_str()); }
    // Rows of 65 fields: the row number as time, `value` everywhere else,
    // then the raw text `tail`.
    void Write(int rows, const std::string& value, const std::string& tail = "") {
        std::ofstream f(path, std::ios::binary);
        f << "Time, x\r\nyears, y\r\n";
        for (int r = 0; r < rows; ++r) {
            f << r;
            for (int c = 1; c < 65; ++c) f << ", " << value;
            f << "\r\n";
        }
        f << tail;
    }
    OutputTable table;
    std::string path;
};

TEST_F(OutputTableTest, ColumnsFollowTheOutputFileFieldOrder) {
    ASSERT_EQ(table.ColumnCount(), 65);
    EXPECT_EQ(table.RowCount(), 3);
    EXPECT_EQ(table.CellText(0, 0), "0");
    EXPECT_EQ(table.CellText(64, 0), "64");
    EXPECT_EQ(table.CellText(0, 1), "Time");
    EXPECT_EQ(table.CellText(0, 2), "years");
    EXPECT_EQ(table.Name(5), States[1].Name);
    for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i)
        EXPECT_EQ(table.Name(ModelDef.NumDrivers + i), Processes[i].Name) << i;
    EXPECT_EQ(table.CellText(65, 1), "");
    EXPECT_EQ(table.CellText(0, 3), "") << "no data row yet";
}

TEST_F(OutputTableTest, ValuesAreStoredAsTheCellsShowThem) {
    Write(2, "0.123456789");
    table.Load(NamedContext(), path);
    ASSERT_EQ(table.DataRowCount(), 2);
    EXPECT_EQ(table.CellText(3, 4), "0.123457");
    EXPECT_EQ(table.Value(3, 1), 0.123457);
    EXPECT_EQ(table.Value(0, 1), 1);
    // Loading never changes the model's own values.
    EXPECT_EQ(Drivers[3].Value, 0);
    EXPECT_EQ(Processes[20].Value, 0);
}

// A reader that needs a few columns reads those alone: the same values as a
// whole load there, NaN elsewhere, and a row with too few fields still fails;
// a bad number in a column not read goes unread.
TEST_F(OutputTableTest, OnlyTheColumnsAskedForAreRead) {
    Write(3, "2.5", "3, 1, oops, 1\r\n");
    OutputTable whole = table;
    EXPECT_THROW(whole.Load(NamedContext(), path), EConvertError);
    table.Load(NamedContext(), path, {0, 1, 64});
    ASSERT_EQ(table.DataRowCount(), 4) << "the bad field is in column 2, which is not read";
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(table.RawValue(0, r), whole.RawValue(0, r));
        EXPECT_EQ(table.RawValue(64, r), whole.RawValue(64, r));
        EXPECT_TRUE(std::isnan(table.RawValue(2, r)));
    }
    EXPECT_EQ(table.RawValue(1, 3), 1);

    OutputTable few = whole;
    few.Clear();
    Write(2, "2.5", "2, 1\r\n");
    EXPECT_THROW(few.Load(NamedContext(), path, {0, 1}), EConvertError) << "a short row is found without reading it";
    EXPECT_EQ(few.DataRowCount(), 2);
    EXPECT_THROW(few.Load(NamedContext(), path, {65}), Exception);
}

TEST_F(OutputTableTest, ExtremesFindColumnAndEmptyColumns) {
    EXPECT_THROW(table.ColumnMax(1), EConvertError) << "no data rows: like an empty cell";
    EXPECT_THROW(table.ColumnMin(1), EConvertError);
    Write(4, "2");
    table.Load(NamedContext(), path);
    EXPECT_EQ(table.ColumnMax(0), 3);
    EXPECT_EQ(table.ColumnMin(0), 0);
    EXPECT_EQ(table.FindColumn("Time"), 0);
    EXPECT_EQ(table.FindColumn(States[2].Name), 6);
    EXPECT_EQ(table.FindColumn("time"), -1);
    EXPECT_EQ(table.FindColumn("no such"), -1);
}

TEST_F(OutputTableTest, AFailedLoadKeepsTheRowsBeforeAndClosesTheChannel) {
    Write(3, "1", "3, 1, oops, 1\r\n");
    try {
        table.Load(NamedContext(), path);
        FAIL() << "the bad row must fail";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "' oops' is not a valid floating point value");
    }
    EXPECT_EQ(table.DataRowCount(), 3);
    // The channel was closed: the next load starts at the top again.
    table.Clear();
    Write(2, "1");
    table.Load(NamedContext(), path);
    EXPECT_EQ(table.DataRowCount(), 2);
    EXPECT_THROW(table.Load(NamedContext(), path + ".missing"), EInOutError);
    EXPECT_EQ(table.DataRowCount(), 2) << "a missing file adds nothing";
}

}  // namespace
}  // namespace quillan
