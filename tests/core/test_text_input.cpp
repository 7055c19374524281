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
    OutputTable fileTable, textTable;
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

// Every reader of outputs finds a column by one rule: the last column whose
// name matches exactly, else the last whose symbol does. The observation file,
// collect, the output table (the display and quillan-chart) and the lookup
// itself must agree on every name, on duplicate names and on a symbol that is
// also another column's name.
TEST_F(TextInputTest, EveryReaderOfOutputsFindsAColumnByTheSameRule) {
    Model model = NamedContext();
    const int n = OutputColumnCount(model.ModelDef);
    const int d = model.ModelDef.NumDrivers;
    // Columns d+2 and d+3 (the second and third states) share a name; the
    // first process proper's symbol is the first driver's name.
    model.States[3].Name = model.States[2].Name;
    model.Processes[model.ModelDef.NumStates + 1].Symbol = model.Drivers[1].Name;
    OutputTable table;
    table.DefineColumns(model);

    const auto observed = [&](const std::string& name) {
        try {
            return ReadObservationFile(model, TextInput::Text("time, name, value\n1, " + name + ", 2\n"))
                .items.at(0)
                .column;
        } catch (const EObservationFile&) {
            return -1;
        }
    };
    const auto collected = [&](const std::string& name) {
        try {
            return OutputColumns(model, {name}).at(0);
        } catch (const Exception&) {
            return -1;
        }
    };
    struct Case {
        std::string name;
        int column;
    };
    std::vector<Case> cases = {
        {"Time", 0},
        {model.States[2].Name, d + 3},         // the last of two equal names
        {model.Drivers[1].Name, 1},            // a name before another column's symbol
        {model.States[2].Symbol, d + 2},       // a symbol still finds its own column
        {"plant c", -1},                       // with case
        {"Pmax", -1},                          // parameters are not outputs
        {"", -1},
    };
    for (int c = 1; c <= n; ++c)
        if (c != d + 2) cases.push_back({OutputColumnName(model, c), c});
    for (int c = 1; c <= n; ++c)
        if (OutputColumnSymbol(model, c) != model.Drivers[1].Name) cases.push_back({OutputColumnSymbol(model, c), c});

    for (const Case& k : cases) {
        SCOPED_TRACE("'" + k.name + "'");
        EXPECT_EQ(OutputColumnCalled(model, k.name), k.column);
        EXPECT_EQ(table.FindColumn(k.name), k.column);
        EXPECT_EQ(collected(k.name), k.column);
        // The time is no observation.
        EXPECT_EQ(observed(k.name), k.column == 0 ? -1 : k.column);
    }
}

}  // namespace
}  // namespace quillan::testing
