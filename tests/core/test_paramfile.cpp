// The parameter file: exact columns and line lengths, round trip, heading
// match, flags, residual, failures, and the whole-file replacement on save.

#include <cmath>
#include <filesystem>

#include "core_test_support.h"

namespace quillan::testing {
namespace {

class ParamFileTest : public CoreTest {
protected:
    bool Read(const std::string& path) {
        return ReadParamFile(path, ModelDef.NumParams, Params, TotalResidual, States,
                             ModelDef.NumStates);
    }
    void Write(const std::string& path) {
        WriteParamFile(path, ModelDef.NumParams, Params, TotalResidual, States, ModelDef.NumStates);
    }
    // The example file with line `index` (0-based) replaced.
    std::string ForestWith(size_t index, const std::string& line) {
        // Index 0 is the heading, 1 to 11 the states, 12 to 62 the parameters and 63 the residual,
        // so ForestWith(14, …) edits Params[3].
        auto lines = FileLines(ExamplePath("forest.par"));
        lines.at(index) = line;
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        return WriteText("edited.par", text);
    }
    // Fields in the file are 25 characters wide and separated by one space; a longer string is
    // left as it is here, so only Write shows cutting.
    static std::string Pad(const std::string& s, size_t n = 25) {
        return s + std::string(n > s.size() ? n - s.size() : 0, ' ');
    }
};

TEST_F(ParamFileTest, ExactLayout) {
    LoadForest();
    States[2].HoldConstant = true;
    States[3].Reset = true;
    Params[1].Value = -2.5e-3;
    TotalResidual = 12.5;
    ParamsChanged = true;
    const std::string path = Path("out.par");
    Write(path);
    // Writing clears the unsaved-changes flag.
    EXPECT_FALSE(ParamsChanged);
    const std::string text = ReadWholeFile(path);
    const auto lines = FileLines(path);
    // One heading, 11 state lines, 51 parameter lines and one residual line: 64 in all.
    ASSERT_EQ(lines.size(), 1u + 11 + 51 + 1);
    // every line ends with CR LF, and there is nothing after the last one
    size_t crlf = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++crlf;
    // Counting CR LF pairs against the lines, together with the final two bytes, shows that no
    // line ends with LF alone and nothing follows the residual line.
    EXPECT_EQ(crlf, lines.size());
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

    // The heading is 25 + 1 + 25 + 1 for name and version, then three 26-wide column words, the
    // last padded to 25: 129 characters.
    EXPECT_EQ(lines[0], Pad("Meridale Models") + " " + Pad("1.0.0") + " " +
                            "Units                     Holdconstant              Reset" +
                            std::string(20, ' '));
    EXPECT_EQ(lines[0].size(), 129u);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(lines[i].size(), 129u) << i;
    // A parameter line has three fields (name, value, units): 3 × 25 + 2 = 77; the residual line
    // has two: 2 × 25 + 1 = 51.
    for (int i = 12; i <= 62; ++i) EXPECT_EQ(lines[i].size(), 77u) << i;
    EXPECT_EQ(lines[63].size(), 51u);

    // Values are written with 15 significant digits and a signed three-digit exponent: 10000
    // becomes 1.00000000000000E+004.
    EXPECT_EQ(lines[1], Pad("plant C") + " " + Pad("1.00000000000000E+004") + " " + Pad("g C m-2") +
                            " " + Pad("False") + " " + Pad("False"));
    // Column 78 (0-based) starts the fourth field, so this compares the HoldConstant and Reset
    // fields of state 2 and state 3.
    EXPECT_EQ(lines[2].substr(78), Pad("True") + " " + Pad("False"));
    EXPECT_EQ(lines[3].substr(78), Pad("False") + " " + Pad("True"));
    EXPECT_EQ(lines[12], Pad("Max NPP rate") + " " + Pad("-2.50000000000000E-003") + " " +
                             Pad("g C m-2 year-1"));
    EXPECT_EQ(lines[13].substr(26, 25), Pad("1.50000000000000E+002"));
    EXPECT_EQ(lines[63], Pad("Total Residual ") + " " + Pad("12.5"));
    // columns 53, 79, 105 of the heading carry the words of the state columns
    EXPECT_EQ(lines[0].substr(52, 5), "Units");
    EXPECT_EQ(lines[0].substr(78, 12), "Holdconstant");
    EXPECT_EQ(lines[0].substr(104, 5), "Reset");
    // a parameter's units field may be cut to 25 characters
    EXPECT_EQ(lines[12 + 37].substr(52), "g N g-2/3 C m-2/3 yr-1   ");
}

TEST_F(ParamFileTest, ResidualFormats) {
    // The residual has its own shorter form, unlike state and parameter values: 1e-5 becomes
    // "1E-005" and 0.0001 stays plain.
    const std::pair<double, const char*> cases[] = {
        {999, "999"}, {1e-5, "1E-005"}, {1.5e20, "1.5E020"}, {0.0001, "0.0001"}};
    for (const auto& [value, text] : cases) {
        TotalResidual = value;
        Write(Path("r.par"));
        EXPECT_EQ(FileLines(Path("r.par")).back(), Pad("Total Residual ") + " " + Pad(text));
    }
}

TEST_F(ParamFileTest, RoundTrip) {
    LoadForest();
    for (int i = 1; i <= 11; ++i) {
        // Values alternate in sign and span 10^-4/3 to 10^6/3; for example i = 3 gives -1/3,
        // HoldConstant true and Reset false.
        States[i].Value = (i % 2 ? -1 : 1) * std::pow(10.0, i - 5) / 3;
        States[i].HoldConstant = i % 3 == 0;
        States[i].Reset = i % 4 == 0;
    }
    for (int i = 1; i <= 51; ++i) Params[i].Value = i * 1.0 / 7 * std::pow(10.0, (i % 9) - 4);
    TotalResidual = 1e-5;
    const statearray states = States;
    const paramarray params = Params;
    Write(Path("rt.par"));
    // The model is rebuilt before reading, so every value checked afterwards must come from the
    // file and not from what was left in memory.
    ClearModelState();
    DefineModel();
    ParamsChanged = true;
    EXPECT_TRUE(Read(Path("rt.par")));
    EXPECT_FALSE(ParamsChanged);
    for (int i = 1; i <= 11; ++i) {
        // 15 written digits allow a relative error of about 1e-14.
        EXPECT_NEAR(States[i].Value, states[i].Value, std::fabs(states[i].Value) * 1e-14);
        EXPECT_EQ(States[i].HoldConstant, states[i].HoldConstant);
        EXPECT_EQ(States[i].Reset, states[i].Reset);
    }
    for (int i = 1; i <= 51; ++i)
        EXPECT_NEAR(Params[i].Value, params[i].Value, std::fabs(params[i].Value) * 1e-14);
    // "1E-005" parses back to exactly the double 0.00001.
    EXPECT_EQ(TotalResidual, 0.00001);
}

TEST_F(ParamFileTest, ExampleResidualZeroReadsAs999) {
    LoadForest();
    EXPECT_EQ(TotalResidual, 999);
    EXPECT_EQ(States[1].Value, 10000);
    EXPECT_EQ(Params[1].Value, 2.668);
    EXPECT_EQ(Params[39].Value, 3);
}

TEST_F(ParamFileTest, LongNamesAreCutNotChanged) {
    States[1].Name = "a state name of thirty chars!!";
    ASSERT_EQ(States[1].Name.size(), 30u);
    Write(Path("long.par"));
    // Only the file is cut to 25 characters; reading back leaves the in-memory 30-character name
    // unchanged, so Read does not take names from the file.
    EXPECT_EQ(FileLines(Path("long.par"))[1].substr(0, 26), "a state name of thirty ch ");
    EXPECT_TRUE(Read(Path("long.par")));
    EXPECT_EQ(States[1].Name, "a state name of thirty chars!!");
}

TEST_F(ParamFileTest, HeadingMatch) {
    const std::string rest = " " + Pad("1.0.0") + " Units";
    const std::string accepted[] = {
        Pad("Meridale Models"),   Pad("meridale models"), Pad("MERIDALEMODELS"),
        Pad("  Meridale   Models"), Pad("Meri dale Mod els"),
    };
    // Case and blanks inside the model name are ignored, but the version must be exactly "1.0.0".
    for (const auto& name : accepted) {
        ClearModelState();
        DefineModel();
        EXPECT_NO_THROW(Read(ForestWith(0, name + rest))) << name;
        EXPECT_EQ(States[1].Value, 10000) << name;
    }
    const std::string refused[] = {
        Pad("Meridale Models") + " " + Pad("1.0.0a"),
        Pad("Meridale Models") + " " + Pad("1.0"),
        Pad("Meridale Models") + " " + Pad("1.0.1"),
        Pad("Meridale Models") + " ",
        Pad("Meridale Model") + " " + Pad("1.0.0"),
        // no heading: the first line is a state line
        FileLines(ExamplePath("forest.par"))[1],
    };
    for (const auto& heading : refused) {
        ClearModelState();
        DefineModel();
        // Sentinel values show that a refused heading stops the read before any state or parameter
        // is set, while ParamsChanged is still cleared.
        States[1].Value = -7;
        Params[1].Value = -8;
        ParamsChanged = true;
        try {
            Read(ForestWith(0, heading));
            ADD_FAILURE() << "accepted " << heading;
        } catch (const EInvalidParFile& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The parameter file selected is not compatible with this model. No parameters read.");
        }
        EXPECT_EQ(States[1].Value, -7);
        EXPECT_EQ(Params[1].Value, -8);
        EXPECT_FALSE(ParamsChanged);
    }
    // a model whose version is "Unknown" takes a file without heading
    ModelDef.ModelVersion = "Unknown";
    auto lines = FileLines(ExamplePath("forest.par"));
    std::string text;
    for (size_t i = 1; i < lines.size(); ++i) text += lines[i] + "\r\n";
    EXPECT_TRUE(Read(WriteText("noheading.par", text)));
    EXPECT_EQ(States[1].Value, 10000);
    EXPECT_EQ(TotalResidual, 999);
}

TEST_F(ParamFileTest, Flags) {
    const std::pair<const char*, bool> cases[] = {
        {"True", true},  {"TRUE", true},  {"t", true},    {"  true", true}, {"False", false},
        {"yes", false},  {"1", false},    {"", false},    {"F", false},
    };
    // The first 78 characters hold the name, value and units fields; the flag text goes into
    // HoldConstant and then into Reset.
    const std::string head = FileLines(ExamplePath("forest.par"))[1].substr(0, 78);
    for (const auto& [flag, value] : cases) {
        Read(ForestWith(1, head + Pad(flag) + " " + flag));
        EXPECT_EQ(States[1].HoldConstant, value) << flag;
        EXPECT_EQ(States[1].Reset, value) << flag;
    }
    // a line that ends before the flag columns reads both as false
    Read(ForestWith(1, head.substr(0, 48)));
    EXPECT_FALSE(States[1].HoldConstant);
    EXPECT_FALSE(States[1].Reset);
    EXPECT_EQ(States[1].Value, 10000);
}

TEST_F(ParamFileTest, StateValueNotANumber) {
    const std::string line = Pad("plant C") + " " + Pad("12x") + " rest";
    try {
        Read(ForestWith(1, line));
        ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
        // The message quotes 26 characters: the padded value field and the separator after it.
        EXPECT_EQ(std::string(e.what()), "'" + Pad("12x") + " ' is not a valid floating point value");
    }
}

TEST_F(ParamFileTest, ParameterValueFailures) {
    const std::string name = Pad("Max N up rate") + " ";
    const std::string bad[] = {
        name + "abc",        // letters
        name,                // a present line with no number
        name + "   ",        // blanks only
        Pad("Max N up rate"), // a line shorter than the number column
        name + "1,5",        // comma decimal
        name + "inf",
        name + "0x10",
    };
    for (const auto& line : bad) {
        ClearModelState();
        DefineModel();
        Params[3].Value = -1;
        Params[4].Value = -1;
        try {
            Read(ForestWith(12 + 2, line));
            ADD_FAILURE() << "accepted '" << line << "'";
        } catch (const EInOutError& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid numeric input") << line;
        }
        EXPECT_EQ(Params[1].Value, 2.668) << "read before the failure";
        EXPECT_EQ(Params[2].Value, 150);
        EXPECT_EQ(Params[3].Value, -1);
        EXPECT_EQ(Params[4].Value, -1) << "the next line is not read";
    }
}

TEST_F(ParamFileTest, ParameterNumberToken) {
    const std::string name = Pad("Max N up rate") + " ";
    const std::pair<std::string, double> cases[] = {
        {name + "12.5 trailing words", 12.5},
        {name + "\t  -1.25E+1\tx", -12.5},
        {name + "0." + std::string(63, '0') + "1E70", 1e6},  // a token of 69 characters
        {Pad("Max N up rate") + "X7", 7},                    // column 26 is skipped whatever it holds
    };
    for (const auto& [line, value] : cases) {
        Read(ForestWith(14, line));
        EXPECT_DOUBLE_EQ(Params[3].Value, value) << line;
        // Params[4] keeps its file value of 1, so the line after an odd token is still read
        // normally.
        EXPECT_EQ(Params[4].Value, 1);
    }
}

TEST_F(ParamFileTest, ShortFiles) {
    auto lines = FileLines(ExamplePath("forest.par"));
    std::string text;
    for (size_t i = 0; i < 12; ++i) text += lines[i] + "\r\n";  // heading and states only
    // Setting Params[5] to 3 shows that missing parameter lines overwrite it with 0 rather than
    // leaving it as it was.
    Params[5].Value = 3;
    EXPECT_TRUE(Read(WriteText("states.par", text)));
    EXPECT_EQ(States[1].Value, 10000);
    for (int i = 1; i <= 51; ++i) EXPECT_EQ(Params[i].Value, 0) << i;
    EXPECT_EQ(TotalResidual, 999);
    // a missing state line fails as an empty value
    text.clear();
    for (size_t i = 0; i < 5; ++i) text += lines[i] + "\r\n";
    // Only 4 state lines are present, so state 5 reads an empty value and throws.
    EXPECT_THROW(Read(WriteText("few.par", text)), EConvertError);
    // lines ending with LF alone read the same
    text.clear();
    for (const auto& l : lines) text += l + "\n";
    EXPECT_TRUE(Read(WriteText("lf.par", text)));
    EXPECT_EQ(Params[51].Value, 2);
}

TEST_F(ParamFileTest, MissingFile) {
    ParamsChanged = true;
    States[1].Value = 5;
    try {
        Read(Path("nope.par"));
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), "File not found");
    }
    // A missing file still clears ParamsChanged but leaves the states untouched.
    EXPECT_FALSE(ParamsChanged);
    EXPECT_EQ(States[1].Value, 5);
}

}  // namespace
}  // namespace quillan::testing
