// Every reader takes its text from memory as well as from a file, with the
// same result; and every reader of outputs finds a column by one rule.
#include "core_test_support.h"
#include "ensemble/collect.h"
#include "ensemble/table.h"
#include "files/obsfile.h"
#include "files/outputtable.h"

namespace quillan::testing {
namespace {

class TextInputTest : public CoreTest {};

TEST_F(TextInputTest, ReadersGiveFromMemoryWhatTheyGiveFromTheFile) {
    // The parameter file.
    const std::string parText = ReadWholeFile(ExamplePath("forest.par"));
    Model fromFile = NamedContext(), fromText = NamedContext();
    double residualFile = 0, residualText = 0;
    ReadParamFile(fromFile, ExamplePath("forest.par"), fromFile.ModelDef.NumParams, fromFile.Params, residualFile,
                  fromFile.States, fromFile.ModelDef.NumStates);
    ReadParamFile(fromText, TextInput::Text(parText), fromText.ModelDef.NumParams, fromText.Params, residualText,
                  fromText.States, fromText.ModelDef.NumStates);
    EXPECT_EQ(residualText, residualFile);
    for (int i = 1; i <= ModelDef.NumParams; ++i) ASSERT_EQ(fromText.Params[i].Value, fromFile.Params[i].Value) << i;
    for (int i = 1; i <= ModelDef.NumStates; ++i) {
        EXPECT_EQ(fromText.States[i].Value, fromFile.States[i].Value) << i;
        EXPECT_EQ(fromText.States[i].Reset, fromFile.States[i].Reset) << i;
    }
    // A parameter file of another model is refused from memory too.
    EXPECT_THROW(ReadParamFile(fromText, TextInput::Text("Other model 1.0.0\r\n"), fromText.ModelDef.NumParams,
                               fromText.Params, residualText, fromText.States, fromText.ModelDef.NumStates),
                 EInvalidParFile);

    // The observation file, its faults named by line.
    const std::string obs = "time, name, value, sd\r\n10, NPP, 1.5, 0.1\r\n20, BC, 7000, 100\r\n";
    const ObservationSet a = ReadObservationFile(WriteText("obs.csv", obs));
    const ObservationSet b = ReadObservationFile(TextInput::Text(obs));
    ASSERT_EQ(b.items.size(), 2u);
    for (size_t i = 0; i < a.items.size(); ++i) {
        EXPECT_EQ(b.items[i].column, a.items[i].column);
        EXPECT_EQ(b.items[i].value, a.items[i].value);
        EXPECT_EQ(b.items[i].sd, a.items[i].sd);
    }
    EXPECT_THROW(ReadObservationFile(TextInput::Text("time, name, value\r\n1, nothing, 2\r\n")), EObservationFile);

    // The manifest.
    const std::string manifest = "# a design\r\nrun, Pmax, KC\r\n1, 2.1, 120\r\n2, 2.9, 180.5\r\n";
    const SweepTable t1 = ReadManifestRows(WriteText("runs.csv", manifest), {2});
    const SweepTable t2 = ReadManifestRows(TextInput::Text(manifest, "runs.csv"), {2});
    EXPECT_EQ(t2.runs, t1.runs);
    EXPECT_EQ(t2.rows, t1.rows);
    EXPECT_EQ(t2.columns, t1.columns);

    // The output file, in the output table, and the drivers of a run.
    LoadForest();
    RunModel(1, 40, ExamplePath("forest.drr"), Path("o.out"));
    const std::string outText = ReadWholeFile(Path("o.out"));
    TOutputTable fileTable, textTable;
    fileTable.DefineColumns(NamedContext());
    textTable.DefineColumns(NamedContext());
    fileTable.Load(NamedContext(), Path("o.out"));
    textTable.Load(NamedContext(), TextInput::Text(outText));
    ASSERT_EQ(textTable.DataRowCount(), fileTable.DataRowCount());
    for (int r = 0; r < fileTable.DataRowCount(); ++r)
        for (int c = 0; c < fileTable.ColumnCount(); ++c) ASSERT_EQ(textTable.Value(c, r), fileTable.Value(c, r));

    const std::string drivers = ReadWholeFile(ExamplePath("forest.drr"));
    for (const double t : {1.0, 50.0, 150.0}) {
        driverarray fromDisk = Drivers, fromMemory = Drivers;
        OpenDriverFile(ExamplePath("forest.drr"), ModelDef.NumDrivers, Drivers, false);
        ResetDriverLookup();
        ReadDrivers(fromDisk, t);
        OpenDriverFile(TextInput::Text(drivers), ModelDef.NumDrivers, Drivers, false);
        ResetDriverLookup();
        ReadDrivers(fromMemory, t);
        for (int i = 1; i <= ModelDef.NumDrivers; ++i) EXPECT_EQ(fromMemory[i].Value, fromDisk[i].Value) << t;
    }
    CloseDriverFile();
}

// The observation reader and collect find a column by one rule: by every
// column's Name and by its Symbol it is found itself, and "Time" is the time
// only where collect wants it.
TEST_F(TextInputTest, EveryColumnIsFoundByItsNameAndSymbolAlike) {
    const int n = OutputColumnCount();
    std::vector<std::string> names, symbols;
    for (int c = 1; c <= n; ++c) {
        names.push_back(OutputColumnName(c));
        const int kind = c <= ModelDef.NumDrivers ? vkDriver : c <= ModelDef.NumDrivers + ModelDef.NumStates ? vkState
                                                                                                               : vkProcess;
        const int index = kind == vkDriver ? c : kind == vkState ? c - ModelDef.NumDrivers : c - ModelDef.NumDrivers;
        symbols.push_back(kind == vkDriver  ? Drivers[index].Symbol
                          : kind == vkState ? States[index].Symbol
                                            : Processes[index].Symbol);
    }
    for (int c = 1; c <= n; ++c) {
        EXPECT_EQ(FindOutputColumn(names[c - 1]), c) << names[c - 1];
        EXPECT_EQ(FindOutputColumn(symbols[c - 1]), c) << symbols[c - 1];
    }
    std::vector<int> expected(n);
    for (int c = 1; c <= n; ++c) expected[c - 1] = c;
    EXPECT_EQ(OutputColumns(names), expected);
    EXPECT_EQ(OutputColumns(symbols), expected);
    EXPECT_EQ(OutputColumns({"Time"}), std::vector<int>{0});
    EXPECT_EQ(FindOutputColumn("Time"), 0);
    EXPECT_THROW(OutputColumns({"plant c"}), Exception);
}

}  // namespace
}  // namespace quillan::testing
