// The run and output options dialog: field validation, switches, display,
// menu marks, Defaults, OK and Cancel, and the page chosen on showing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <functional>
#include <string>

#include "model/equations.h"
#include "ui/desktopmodel.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/options.h"
#include "scripted_prompt.h"
#include "ui/Options.h"
#include "ui/data.h"
#include "ui/windows.h"

using namespace quillan;
using Kind = Prompt::Kind;
using Buttons = Prompt::Buttons;
using Answer = Prompt::Answer;

namespace {

// Stands in for the main window: records what the dialog asks of it.
class StandInMainWindow : public TMainWindowLink {
public:
    // Counts refresh requests from the dialog; the OK and Cancel tests compare it before and after
    // a click, and OK must add exactly one.
    int updates = 0;
    // Counts calls to MeStopTimeExit.
    int stopTimeExits = 0;
    int markCalls = 0;
    // These hold the last values passed to SetOptionsMarks; they start as a normal run with no
    // marks, so a test that never triggers a mark update reads these.
    bool normalRun = true;
    bool timeStepsMark = false;
    bool outputMark = false;
    // Returned by OptionsMenuPage; tests set it before Execute to choose which tab the dialog
    // opens on.
    OptionsPage page = OptionsPage::RunOptions;

    void UpdateFmShellMain() override { ++updates; }
    void MeStopTimeExit() override { ++stopTimeExits; }
    // Each call overwrites all three values, so tests see only the most recent marks and use
    // markCalls if they need the count.
    void SetOptionsMarks(bool normal, bool timeSteps, bool output) override {
        ++markCalls;
        normalRun = normal;
        timeStepsMark = timeSteps;
        outputMark = output;
    }
    OptionsPage OptionsMenuPage() const override { return page; }
};

class OptionsDialogTest : public ::testing::Test {
protected:
    // The globals are reset before the dialog is built, because construction copies RunOptions
    // into DefaultOptions and shows them. StartTime 1 and StopTime 2 give a run length of 1, which
    // the output step table relies on: "3" is longer than the run.
    void SetUp() override {
        ClearModelState();
        DefineModel();
        RunOptions = TRunOptions{};
        DefaultOptions = TRunOptions{};
        OptionsAtShow = TRunOptions{};
        StartTime = 1;
        StopTime = 2;
        savedLink_ = MainWindowLink;
        MainWindowLink = &link;
        dlg = std::make_unique<TFmOptions>();
        // The global FmOptions points at the dialog owned by dlg; TearDown clears it before the
        // dialog is destroyed, so the global never points at a freed dialog.
        FmOptions = dlg.get();
    }
    // TearDown undoes SetUp in reverse order: global pointer, dialog, link, then options and model
    // state.
    void TearDown() override {
        FmOptions = nullptr;
        dlg.reset();
        MainWindowLink = savedLink_;
        RunOptions = TRunOptions{};
        DefaultOptions = TRunOptions{};
        ClearModelState();
    }

    // The user types `text` into the field and leaves it.
    static void Enter(FieldEdit* field, const QString& text) {
        // Marking the field modified stands for typing; without it, leaving the field applies
        // nothing, as OutputStepActsOnlyWhenEditedAndNotEmpty shows.
        field->setText(text);
        field->setModified(true);
        // Exit runs the field's leave handling; when the specific handler throws a conversion
        // error, Exit passes it to the general error handler, which shows an Error message.
        field->Exit();
    }

    // Clicking the radio button goes through the real click handler. ASSERT_FALSE here returns
    // only from this helper, so the calling test continues even if the switch failed.
    void SpecialRun() {
        dlg->RbSpecialRun->click();
        ASSERT_FALSE(RunOptions.NormalRun);
    }

    // Records every message and modal dialog. It answers from the answers queue and runs
    // modalHandlers in order when a dialog is executed.
    ScriptedPrompt prompt;
    StandInMainWindow link;
    std::unique_ptr<TFmOptions> dlg;

private:
    TMainWindowLink* savedLink_ = nullptr;
};

// ---- Captions ----

TEST_F(OptionsDialogTest, CaptionsAndAcceleratorsAreTheProgramsOwn) {
    // Checks the exact captions, including the & accelerators and the tab titles.
    EXPECT_EQ(dlg->windowTitle(), "Run and Output Options");
    const std::pair<QString, QString> captions[] = {
        {dlg->RbNormalRun->text(), "&Normal Run"},
        {dlg->RbSpecialRun->text(), "&Special Run (Select options below)"},
        {dlg->CbRepeatDrivers->text(), "Repeat &drivers every "},
        {dlg->CbResetStates->text(), "&Reset selected state variables every "},
        {dlg->BtnOpenStates->text(), "Ch&oose state variables to reset or hold constant..."},
        {dlg->CbHoldStatesConstant->text(), "&Hold selected state variables constant"},
        {dlg->CbRuntoSS->text(), "Run to S&teady State."},
        {dlg->LblSSCriteria->text(), "&Percent error at steady state"},
        {dlg->LblSSTime->text(), "T&ime to check steady state"},
        {dlg->RbOutputIntervals->text(), "O&utput every "},
        {dlg->RbOutEndofRunOnly->text(), "Output &end of run only"},
        {dlg->RbOutputIntervalsAnnual->text(), "Output &yearly on day "},
        {dlg->CbAppendOutput->text(), "&Append subsequent runs to output file"},
        {dlg->LblTimeStep->text(), "&Integrator Time Step"},
        {dlg->LblDiscreteStep->text(), "Discrete Time Step"},
        {dlg->LblErrorMult->text(), "Error Multiplier"},
        {dlg->LblErrorMult2->text(), "integer, larger values allow larger errors"},
        {dlg->BtnOK->text(), "O&K"},
        {dlg->BtnCancel->text(), "&Cancel"},
        {dlg->BtnDefaults->text(), "De&faults"},
        // The time unit labels.
        {dlg->LblTimeUnit1->text(), "years"},
        {dlg->LblTimeUnit2->text(), "years"},
        {dlg->LblTimeUnit3->text(), "years(s), beginning at years"},
        {dlg->LblTimeUnit4->text(), "years"},
        {dlg->LblTimeUnit5->text(), "years. Use with extreme caution."},
        {dlg->PageControl->tabText(0), "Run Options"},
        {dlg->PageControl->tabText(1), "Output Options"},
        {dlg->PageControl->tabText(2), "Time Steps"},
    };
    // Each pair is compared separately, so a failure shows which caption differs.
    for (const auto& [actual, expected] : captions) EXPECT_EQ(actual, expected);
    // Buddies let a label's accelerator move focus to its field.
    EXPECT_EQ(dlg->LblSSCriteria->buddy(), dlg->EdSSCriteria);
    EXPECT_EQ(dlg->LblSSTime->buddy(), dlg->EdSSTime);
    EXPECT_EQ(dlg->LblTimeStep->buddy(), dlg->METimeStep);
    // Both step fields take five characters at most; TimeStepFieldsTakeAtMostFiveCharacters types
    // "0.12345" and gets "0.123".
    EXPECT_EQ(dlg->METimeStep->maxLength(), 5);
    EXPECT_EQ(dlg->MEDiscreteStep->maxLength(), 5);
    EXPECT_TRUE(dlg->BtnOK->isDefault());
}

TEST_F(OptionsDialogTest, CreatingTheDialogTakesTheDefaultsAndShowsThem) {
    // These are set before a second dialog is constructed; its constructor takes RunOptions as
    // DefaultOptions, so TimeStep 0.5 is read back, while the error multiplier shows its default
    // of 1.
    RunOptions.TimeStep = 0.5;
    RunOptions.DiscreteStep = 0.5;
    RunOptions.OutputTimeStep = 0.5;
    TFmOptions other;
    EXPECT_EQ(DefaultOptions.TimeStep, 0.5);
    EXPECT_EQ(other.METimeStep->text(), "0.5");
    EXPECT_EQ(other.EdOutputTimeStep->text(), "0.5");
    EXPECT_EQ(other.MeErrorMult->text(), "1");
    EXPECT_TRUE(other.RbNormalRun->isChecked());
}

// ---- Special-run interval fields ----

struct SpecialFieldCase {
    // The field name, mapped to its widget and option by SpecialRunFieldTest::For.
    const char* field;
    const char* text;
    bool acts;     // the switch goes on with the value below
    double value;  // as stored
    const char* warning;  // nullptr: no message
};

// Makes failure output name the case, for example EdSSTime <- "20".
std::ostream& operator<<(std::ostream& os, const SpecialFieldCase& c) {
    return os << c.field << " <- \"" << c.text << "\"";
}

class SpecialRunFieldTest : public OptionsDialogTest, public ::testing::WithParamInterface<SpecialFieldCase> {
protected:
    // Binds a field to getters that read RunOptions only when called, so the values read are the
    // ones after the handler has run.
    struct Target {
        FieldEdit* edit;
        std::function<bool()> flag;
        std::function<double()> value;
    };
    // Any name not matched above falls through to EdSSTime, so the table must spell the four names
    // exactly.
    Target For(const std::string& name) {
        TRunOptions& o = RunOptions;
        if (name == "EdRepeatDriveTime")
            return {dlg->EdRepeatDriveTime, [&] { return o.RepeatDrivers; }, [&] { return double(o.RepeatDriveTime); }};
        if (name == "EdResetStateTime")
            return {dlg->EdResetStateTime, [&] { return o.ResetStates; }, [&] { return double(o.ResetStateTime); }};
        if (name == "EdSSCriteria") return {dlg->EdSSCriteria, [&] { return o.RuntoSS; }, [&] { return o.SSCriteria; }};
        return {dlg->EdSSTime, [&] { return o.RuntoSS; }, [&] { return double(o.SSTime); }};
    }
};

// In a warning case, bad text must send the whole run back to normal: the switch stays off, the
// value is unchanged, the field is disabled, and the main window is told. Otherwise no message
// appears, and the switch turns on unless the text is exactly "0".
TEST_P(SpecialRunFieldTest, ActsUnlessTheTextIsExactlyZero) {
    const SpecialFieldCase& c = GetParam();
    SpecialRun();
    Target t = For(c.field);
    // This is read after the switch to a special run, so the warning branch proves the entry
    // itself left the value alone.
    const double before = t.value();
    Enter(t.edit, c.text);
    if (c.warning) {
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0].text, c.warning);
        EXPECT_EQ(prompt.messages[0].kind, Kind::Warning);
        EXPECT_EQ(prompt.messages[0].buttons, Buttons::OK);
        EXPECT_TRUE(RunOptions.NormalRun);
        EXPECT_FALSE(t.flag());
        EXPECT_EQ(t.value(), before);
        EXPECT_TRUE(dlg->RbNormalRun->isChecked());
        EXPECT_FALSE(t.edit->isEnabled());
        EXPECT_TRUE(link.normalRun);
    } else {
        EXPECT_TRUE(prompt.messages.empty());
        EXPECT_FALSE(RunOptions.NormalRun);
        EXPECT_EQ(t.flag(), c.acts);
        EXPECT_DOUBLE_EQ(t.value(), c.value);
    }
}

// "0" leaves a switch off but "00" turns it on with value 0, so the check compares text, not
// number. The intervals must be whole numbers ("1.5" warns), while the criterion takes decimals
// and is stored divided by 100: "1.5" becomes 0.015.
const SpecialFieldCase kSpecialFieldCases[] = {
    {"EdRepeatDriveTime", "0", false, 0, nullptr},
    {"EdRepeatDriveTime", "00", true, 0, nullptr},
    {"EdRepeatDriveTime", "12", true, 12, nullptr},
    {"EdRepeatDriveTime", "abc", false, 0, "Invalid driver repeat time. Run set to Normal run."},
    {"EdRepeatDriveTime", "1.5", false, 0, "Invalid driver repeat time. Run set to Normal run."},
    {"EdRepeatDriveTime", "", false, 0, "Invalid driver repeat time. Run set to Normal run."},
    {"EdResetStateTime", "0", false, 0, nullptr},
    {"EdResetStateTime", "00", true, 0, nullptr},
    {"EdResetStateTime", "5", true, 5, nullptr},
    {"EdResetStateTime", "abc", false, 0, "Invalid state variable reset time. Run set to Normal run."},
    {"EdResetStateTime", "1.5", false, 0, "Invalid state variable reset time. Run set to Normal run."},
    {"EdSSCriteria", "0", false, 0, nullptr},
    {"EdSSCriteria", "1", true, 0.01, nullptr},
    {"EdSSCriteria", "1.5", true, 0.015, nullptr},
    {"EdSSCriteria", "abc", false, 0, "Invalid steady state criteria. Run set to Normal run."},
    {"EdSSTime", "0", false, 0, nullptr},
    {"EdSSTime", "00", true, 0, nullptr},
    {"EdSSTime", "20", true, 20, nullptr},
    {"EdSSTime", "1.5", false, 0, "Invalid steady state time. Run set to Normal run."},
};

// Creates one test per table row, named by the operator<< above.
INSTANTIATE_TEST_SUITE_P(Table, SpecialRunFieldTest, ::testing::ValuesIn(kSpecialFieldCases));

// The criterion is stored as a fraction but shown again as the percent typed, and entering it
// ticks the steady state box.
TEST_F(OptionsDialogTest, SteadyStateCriterionIsAPercentShownAgainAsEntered) {
    SpecialRun();
    Enter(dlg->EdSSCriteria, "1");
    EXPECT_DOUBLE_EQ(RunOptions.SSCriteria, 0.01);
    EXPECT_EQ(dlg->EdSSCriteria->text(), "1");
    EXPECT_TRUE(dlg->CbRuntoSS->isChecked());
}

// While a switch is off, its field shows "0" whatever interval is stored.
TEST_F(OptionsDialogTest, SpecialRunShowsDefaultIntervalsForSwitchesThatAreOff) {
    RunOptions.NormalRun = false;
    RunOptions.RepeatDriveTime = 5;
    RunOptions.ResetStateTime = 6;
    RunOptions.SSCriteria = 0.02;
    RunOptions.SSTime = 7;
    dlg->UpdateFmRunOptions();
    EXPECT_EQ(dlg->EdRepeatDriveTime->text(), "0");
    EXPECT_EQ(dlg->EdResetStateTime->text(), "0");
    EXPECT_EQ(dlg->EdSSCriteria->text(), "0");
    EXPECT_EQ(dlg->EdSSTime->text(), "0");

    // With the switches on, the stored values appear; SSCriteria 0.02 is shown as "2", that is,
    // times 100.
    RunOptions.RepeatDrivers = RunOptions.ResetStates = RunOptions.RuntoSS = true;
    dlg->UpdateFmRunOptions();
    EXPECT_EQ(dlg->EdRepeatDriveTime->text(), "5");
    EXPECT_EQ(dlg->EdResetStateTime->text(), "6");
    EXPECT_EQ(dlg->EdSSCriteria->text(), "2");
    EXPECT_EQ(dlg->EdSSTime->text(), "7");
    EXPECT_TRUE(dlg->CbRepeatDrivers->isChecked());
    EXPECT_TRUE(dlg->EdSSTime->isEnabled());
}

TEST_F(OptionsDialogTest, NormalRunSwitchesEverySpecialOptionOffAndClearsResetFlags) {
    SpecialRun();
    // Each click turns one special switch on, starting from all off.
    for (QCheckBox* b : {dlg->CbRepeatDrivers, dlg->CbResetStates, dlg->CbHoldStatesConstant, dlg->CbRuntoSS}) b->click();
    EXPECT_TRUE(RunOptions.RepeatDrivers && RunOptions.ResetStates && RunOptions.HoldStatesConstant && RunOptions.RuntoSS);
    // Reset flags on two states; switching to normal run must clear them.
    States[2].Reset = true;
    States[7].Reset = true;
    EXPECT_FALSE(link.normalRun);

    // As the main window's "&Normal Run" does it.
    dlg->RbNormalRun->setChecked(true);
    dlg->RbNormalRunClick();
    EXPECT_TRUE(RunOptions.NormalRun);
    EXPECT_FALSE(RunOptions.RepeatDrivers || RunOptions.ResetStates || RunOptions.HoldStatesConstant ||
                 RunOptions.RuntoSS);
    EXPECT_FALSE(States[2].Reset || States[7].Reset);
    // Every special-run control must be disabled; the object name identifies any that is not.
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->CbRepeatDrivers, dlg->CbResetStates,
                                                      dlg->CbHoldStatesConstant, dlg->CbRuntoSS, dlg->EdRepeatDriveTime,
                                                      dlg->EdResetStateTime, dlg->BtnOpenStates, dlg->EdSSCriteria,
                                                      dlg->EdSSTime, dlg->LblSSCriteria, dlg->LblSSTime})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(dlg->CbResetStates->isChecked());
    EXPECT_TRUE(link.normalRun);
}

// Unchecking reset states clears the Reset flag of every state, here states 1 and 11.
TEST_F(OptionsDialogTest, UncheckingResetStatesClearsEveryResetFlag) {
    SpecialRun();
    dlg->CbResetStates->click();
    EXPECT_TRUE(RunOptions.ResetStates);
    States[1].Reset = States[11].Reset = true;
    dlg->CbResetStates->click();
    EXPECT_FALSE(RunOptions.ResetStates);
    EXPECT_FALSE(States[1].Reset);
    EXPECT_FALSE(States[11].Reset);
}

// ---- Output fields ----

struct OutputStepCase {
    // start and stop become StartTime and StopTime; timeStep is the integrator step.
    double start, stop, timeStep;
    const char* text;
    double expected;
    const char* message;  // nullptr: none
};

// Names each case in gtest output by its step and text.
void PrintTo(const OutputStepCase& c, std::ostream* os) { *os << c.timeStep << " / \"" << c.text << "\""; }

class OutputStepTest : public OptionsDialogTest, public ::testing::WithParamInterface<OutputStepCase> {};

// OutputTimeStep starts at 1, so a non-number must leave 1. The field is rewritten with
// FormatGeneral of the corrected value.
TEST_P(OutputStepTest, IsCheckedAndCorrected) {
    const OutputStepCase& c = GetParam();
    StartTime = c.start;
    StopTime = c.stop;
    RunOptions.TimeStep = c.timeStep;
    RunOptions.OutputTimeStep = 1;
    Enter(dlg->EdOutputTimeStep, c.text);
    EXPECT_DOUBLE_EQ(RunOptions.OutputTimeStep, c.expected);
    EXPECT_EQ(dlg->EdOutputTimeStep->text(), QString::fromStdString(FormatGeneral(c.expected)));
    if (c.message) {
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0].text, c.message);
        EXPECT_EQ(prompt.messages[0].kind, Kind::Warning);
    } else {
        EXPECT_TRUE(prompt.messages.empty());
    }
}

const OutputStepCase kOutputStepCases[] = {
    {1, 2, 1, "0.5", 1,
     "Invalid output time step. Output time step is less than integrator time step. Output time step "
     "increased to time step. "},
    {1, 2, 1, "3", 1,
     "Invalid output time step. Output time step is greater than run length. Output time step decreased to "
     "run length. "},
    {1, 11, 0.25, "0.6", 0.25,
     "Invalid output time step. Output time step must be a multiple of integrator time step. Output time step "
     "changed to current integrator time_step. "},
    {1, 11, 1, "10", 10, nullptr},
    {1, 11, 0.5, "2.5", 2.5, nullptr},
    // Not a number: the step keeps its value.
    {1, 2, 1, "abc", 1, "Invalid output time step. 'abc' is not a valid floating point value"},
};

INSTANTIATE_TEST_SUITE_P(Table, OutputStepTest, ::testing::ValuesIn(kOutputStepCases));

// Text set without the modified flag is ignored on leaving, and typed empty text is ignored too,
// so the step stays 1 with no message.
TEST_F(OptionsDialogTest, OutputStepActsOnlyWhenEditedAndNotEmpty) {
    dlg->EdOutputTimeStep->setText("0.5");  // not typed by the user
    dlg->EdOutputTimeStep->Exit();
    Enter(dlg->EdOutputTimeStep, "");
    EXPECT_EQ(RunOptions.OutputTimeStep, 1);
    EXPECT_TRUE(prompt.messages.empty());
}

struct OffsetCase {
    const char* text;
    double expected;
    const char* message;
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class OutputOffsetTest : public OptionsDialogTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(OutputOffsetTest, IsAWholeNumberNotBeyondTheStopTime) {
    const OffsetCase& c = GetParam();
    // With StopTime 10, "10" is accepted and "11" is not; negative offsets pass.
    StopTime = 10;
    RunOptions.TimeStep = 0.5;  // what a bad offset falls back to
    Enter(dlg->EdOutputOffset, c.text);
    EXPECT_EQ(RunOptions.OutputOffset, c.expected);
    if (c.message) {
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0].text, c.message);
        EXPECT_EQ(prompt.messages[0].kind, Kind::Warning);
    } else {
        EXPECT_TRUE(prompt.messages.empty());
    }
}

const OffsetCase kOffsetCases[] = {
    {"3", 3, nullptr},
    {"10", 10, nullptr},
    {"-4", -4, nullptr},
    {"11", 0.5,
     "Invalid output offset. Output offset is greater than simulation length. Output offset reset to simulation "
     "time step. "},
    {"1.5", 0.5, "Invalid output offset. '1.5' is not a valid integer value Output offset reset to simulation time step. "},
};

INSTANTIATE_TEST_SUITE_P(Table, OutputOffsetTest, ::testing::ValuesIn(kOffsetCases));

// OutputAnnual is set and shown first so the day field is enabled before "120" is entered.
TEST_F(OptionsDialogTest, DayOfYearThatIsNotANumberGoesToTheGeneralHandlerAndChangesNothing) {
    RunOptions.OutputAnnual = true;
    dlg->UpdateFmRunOptions();
    Enter(dlg->EdOutputDayofYear, "120");
    EXPECT_EQ(RunOptions.OutputDayofYear, 120);

    // The handler itself lets the conversion error go ...
    dlg->EdOutputDayofYear->setText("abc");
    // The specific handler throws before storing anything; only Exit turns the throw into a
    // message.
    EXPECT_THROW(dlg->EdOutputDayofYearExit(), EConvertError);
    EXPECT_EQ(RunOptions.OutputDayofYear, 120);
    // ... and leaving the field shows it as the general error handler does.
    dlg->EdOutputDayofYear->Exit();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, "'abc' is not a valid floating point value");
    EXPECT_EQ(prompt.messages[0].kind, Kind::Error);
    EXPECT_EQ(RunOptions.OutputDayofYear, 120);
}

// The three output choices behave as one radio group: each enables only its own fields, and only
// end-of-run sets the output menu mark in this sequence.
TEST_F(OptionsDialogTest, OutputChoicesAreExclusiveAndEnableTheirFields) {
    dlg->RbOutEndofRunOnly->click();
    EXPECT_TRUE(RunOptions.OutEndofRunOnly);
    EXPECT_FALSE(RunOptions.OutputAnnual);
    EXPECT_FALSE(dlg->EdOutputTimeStep->isEnabled() || dlg->EdOutputOffset->isEnabled() ||
                 dlg->EdOutputDayofYear->isEnabled());
    EXPECT_TRUE(link.outputMark);

    dlg->RbOutputIntervalsAnnual->click();
    EXPECT_FALSE(RunOptions.OutEndofRunOnly);
    EXPECT_TRUE(RunOptions.OutputAnnual);
    EXPECT_TRUE(dlg->EdOutputDayofYear->isEnabled());
    EXPECT_FALSE(dlg->EdOutputTimeStep->isEnabled() || dlg->EdOutputOffset->isEnabled());

    dlg->RbOutputIntervals->click();
    EXPECT_FALSE(RunOptions.OutEndofRunOnly || RunOptions.OutputAnnual);
    EXPECT_TRUE(dlg->EdOutputTimeStep->isEnabled() && dlg->EdOutputOffset->isEnabled());
    EXPECT_FALSE(dlg->EdOutputDayofYear->isEnabled());
    EXPECT_FALSE(link.outputMark);
}

// ---- Time steps ----

TEST_F(OptionsDialogTest, TimeStepMakesTheRunNotReadyAndRechecksOnlyTheOutputStep) {
    // Both flags are set so the test can see that a time step entry clears them and asks the main
    // window to refresh.
    RunReady = OutputReady = true;
    Enter(dlg->METimeStep, "0.5");
    EXPECT_EQ(RunOptions.TimeStep, 0.5);
    EXPECT_EQ(RunOptions.OutputTimeStep, 1);  // a multiple: kept
    EXPECT_FALSE(RunReady);
    EXPECT_FALSE(OutputReady);
    EXPECT_GE(link.updates, 1);
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_TRUE(link.timeStepsMark);

    // StopTime 11 makes the run length 10, so 0.3 is within it; 1 is not a multiple of 0.3, so the
    // output step becomes 0.3. Here the message lacks the "Invalid output time step." prefix used
    // when the output field itself is edited.
    StopTime = 11;
    Enter(dlg->METimeStep, "0.3");
    EXPECT_EQ(RunOptions.TimeStep, 0.3);
    EXPECT_EQ(RunOptions.OutputTimeStep, 0.3);
    EXPECT_EQ(RunOptions.DiscreteStep, 1);  // not re-checked
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text,
              "Output time step must be a multiple of integrator time step. Output time step changed to current "
              "integrator time_step. ");
    EXPECT_EQ(dlg->EdOutputTimeStep->text(), "0.3");
}

// The throw comes before any change, so the step stays 1 and RunReady stays true; Exit then shows
// the conversion error as an Error.
TEST_F(OptionsDialogTest, TimeStepThatIsNotANumberGoesToTheGeneralHandlerAndChangesNothing) {
    RunReady = true;
    dlg->METimeStep->setText("x");
    dlg->METimeStep->setModified(true);
    EXPECT_THROW(dlg->METimeStepExit(), EConvertError);
    EXPECT_EQ(RunOptions.TimeStep, 1);
    EXPECT_TRUE(RunReady);
    dlg->METimeStep->Exit();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, "'x' is not a valid floating point value");
    EXPECT_EQ(prompt.messages[0].kind, Kind::Error);
    EXPECT_EQ(RunOptions.TimeStep, 1);
}

TEST_F(OptionsDialogTest, TimeStepFieldsTakeAtMostFiveCharacters) {
    dlg->METimeStep->clear();
    QTest::keyClicks(dlg->METimeStep, "0.12345");
    EXPECT_EQ(dlg->METimeStep->text(), "0.123");
}

// The handler runs while Execute is in its modal loop. Return and Enter in the discrete step both
// apply it without closing the dialog. "2" is kept, and "0.5" is below the step 1 and is raised to
// 1.
TEST_F(OptionsDialogTest, EnterInTheDiscreteStepAppliesItAndKeepsTheDialogOpen) {
    StopTime = 11;
    prompt.modalHandlers.push_back([&](QDialog&) {
        dlg->PageControl->setCurrentWidget(dlg->TsTimeSteps);
        dlg->MEDiscreteStep->clear();
        QTest::keyClicks(dlg->MEDiscreteStep, "2");
        QTest::keyClick(dlg->MEDiscreteStep, Qt::Key_Return);
        EXPECT_EQ(RunOptions.DiscreteStep, 2);
        EXPECT_TRUE(dlg->isVisible());
        // A step below the integrator step is corrected, with the check's text alone.
        dlg->MEDiscreteStep->clear();
        QTest::keyClicks(dlg->MEDiscreteStep, "0.5");
        QTest::keyClick(dlg->MEDiscreteStep, Qt::Key_Enter);
        EXPECT_TRUE(dlg->isVisible());
        dlg->BtnOK->click();
        return dlg->result();
    });
    EXPECT_EQ(dlg->Execute(), QDialog::Accepted);
    EXPECT_EQ(RunOptions.DiscreteStep, 1);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text,
              "Discrete time step is less than integrator time step. Discrete time step increased to time step. ");
    // The time steps mark is false again because both steps are back at their default of 1.
    EXPECT_TRUE(link.timeStepsMark == false);  // back at its default
}

// Any whole number is taken, negatives included; "2.5" throws from the handler and leaves 3.
TEST_F(OptionsDialogTest, ErrorMultiplierTakesAnyWholeNumber) {
    Enter(dlg->MeErrorMult, "-4");
    EXPECT_EQ(RunOptions.ErrorMult, -4);
    Enter(dlg->MeErrorMult, "3");
    EXPECT_EQ(RunOptions.ErrorMult, 3);
    dlg->MeErrorMult->setText("2.5");
    EXPECT_THROW(dlg->MeErrorMultExit(), EConvertError);
    EXPECT_EQ(RunOptions.ErrorMult, 3);
}

// ---- Menu marks ----

struct MarkCase {
    const char* what;
    std::function<void(TRunOptions&)> change;
    bool timeSteps;
    bool output;
};

// Each case starts from the defaults and changes one field. TimeStep and DiscreteStep set the time
// steps mark, the output fields set the output mark, and ErrorMult and OutputDayofYear set
// neither.
TEST_F(OptionsDialogTest, MenuMarksFollowTheDifferencesFromTheDefaults) {
    const MarkCase cases[] = {
        {"defaults", [](TRunOptions&) {}, false, false},
        {"TimeStep", [](TRunOptions& o) { o.TimeStep = 0.5; }, true, false},
        {"DiscreteStep", [](TRunOptions& o) { o.DiscreteStep = 2; }, true, false},
        {"ErrorMult", [](TRunOptions& o) { o.ErrorMult = 5; }, false, false},
        {"OutEndofRunOnly", [](TRunOptions& o) { o.OutEndofRunOnly = true; }, false, true},
        {"OutputAnnual", [](TRunOptions& o) { o.OutputAnnual = true; }, false, true},
        {"AppendOutput", [](TRunOptions& o) { o.AppendOutput = true; }, false, true},
        {"OutputTimeStep", [](TRunOptions& o) { o.OutputTimeStep = 2; }, false, true},
        {"OutputOffset", [](TRunOptions& o) { o.OutputOffset = -1; }, false, true},
        {"OutputDayofYear", [](TRunOptions& o) { o.OutputDayofYear = 100; }, false, false},
    };
    for (const MarkCase& c : cases) {
        RunOptions = DefaultOptions;
        c.change(RunOptions);
        dlg->UpdateFmRunOptions();
        EXPECT_EQ(link.timeStepsMark, c.timeSteps) << c.what;
        EXPECT_EQ(link.outputMark, c.output) << c.what;
        EXPECT_TRUE(link.normalRun) << c.what;
    }
    // A special run is reported to the main window and shown on the radio buttons.
    RunOptions.NormalRun = false;
    dlg->UpdateFmRunOptions();
    EXPECT_FALSE(link.normalRun);
    EXPECT_TRUE(dlg->RbSpecialRun->isChecked());
}

// Every path here must run with a null link. Defaults gets no scripted answer, so the prompt's
// default No leaves the 0.5 step in place.
TEST_F(OptionsDialogTest, WorksWithoutAMainWindow) {
    MainWindowLink = nullptr;
    Enter(dlg->METimeStep, "0.5");
    dlg->BtnDefaultsClick();
    EXPECT_EQ(RunOptions.TimeStep, 0.5);  // No is the default answer
    MainWindowLink = &link;
}

// ---- Defaults, OK, Cancel ----

TEST_F(OptionsDialogTest, DefaultsAsksAndResetsEverythingOnlyOnYes) {
    Enter(dlg->METimeStep, "0.5");
    dlg->CbAppendOutput->click();
    const TRunOptions changed = RunOptions;

    // Answers are used in order: No for the first click, Yes for the second.
    prompt.answers.push_back(Answer::No);
    dlg->BtnDefaults->click();
    // No leaves every option as it was; the record comparison uses TRunOptions equality.
    EXPECT_EQ(RunOptions, changed);

    prompt.answers.push_back(Answer::Yes);
    dlg->BtnDefaults->click();
    EXPECT_EQ(RunOptions, DefaultOptions);
    EXPECT_EQ(dlg->METimeStep->text(), "1");
    EXPECT_FALSE(dlg->CbAppendOutput->isChecked());
    EXPECT_FALSE(link.timeStepsMark || link.outputMark);

    // Both clicks asked the same Yes/No warning.
    ASSERT_EQ(prompt.messages.size(), 2u);
    for (const auto& m : prompt.messages) {
        EXPECT_EQ(m.text, "Reset ALL options (Run, Output and Time step options) to the default values?");
        EXPECT_EQ(m.kind, Kind::Warning);
        EXPECT_EQ(m.buttons, Buttons::YesNo);
    }
}

// Cancel restores the record copied when the dialog was shown, but the state Reset flags live in
// States, so those cleared by the normal run click stay cleared.
TEST_F(OptionsDialogTest, CancelRestoresTheOptionsAsShownButNotClearedResetFlags) {
    RunOptions.NormalRun = false;
    RunOptions.ResetStates = true;
    RunOptions.ResetStateTime = 3;
    States[2].Reset = true;
    const TRunOptions atShow = RunOptions;
    prompt.modalHandlers.push_back([&](QDialog&) {
        // OptionsAtShow is taken before the handler runs, matching RunOptions at that moment.
        EXPECT_EQ(OptionsAtShow, atShow);
        Enter(dlg->METimeStep, "0.5");
        dlg->CbAppendOutput->click();
        dlg->RbNormalRun->click();  // clears the Reset flags
        EXPECT_FALSE(States[2].Reset);
        const int updatesBefore = link.updates;
        dlg->BtnCancel->click();
        // Cancel refreshes the main window after restoring.
        EXPECT_GT(link.updates, updatesBefore);
        EXPECT_FALSE(dlg->isVisible());
        return dlg->result();
    });
    EXPECT_EQ(dlg->Execute(), QDialog::Rejected);
    EXPECT_EQ(RunOptions, atShow);
    EXPECT_TRUE(RunOptions.ResetStates);
    EXPECT_FALSE(States[2].Reset);
    EXPECT_FALSE(link.normalRun);
    EXPECT_FALSE(link.timeStepsMark);
    EXPECT_EQ(dlg->METimeStep->text(), "1");
}

// Escape acts as Cancel and restores the record; closing the window keeps the click's change.
TEST_F(OptionsDialogTest, EscapeIsCancelButTheTitleBarButtonKeepsTheChanges) {
    prompt.modalHandlers.push_back([&](QDialog&) {
        dlg->CbAppendOutput->setFocus();
        dlg->CbAppendOutput->click();
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        return dlg->result();
    });
    EXPECT_EQ(dlg->Execute(), QDialog::Rejected);
    EXPECT_FALSE(RunOptions.AppendOutput);

    prompt.modalHandlers.push_back([&](QDialog&) {
        dlg->CbAppendOutput->click();
        dlg->close();
        return dlg->result();
    });
    dlg->Execute();
    EXPECT_TRUE(RunOptions.AppendOutput);
}

// OK keeps the changes, refreshes the main window exactly once, and leaves the output mark set by
// end-of-run.
TEST_F(OptionsDialogTest, OKKeepsTheChangesAndRefreshesTheMainWindow) {
    prompt.modalHandlers.push_back([&](QDialog&) {
        Enter(dlg->EdOutputTimeStep, "1");
        dlg->RbOutEndofRunOnly->click();
        const int updatesBefore = link.updates;
        dlg->BtnOK->click();
        EXPECT_EQ(link.updates, updatesBefore + 1);
        return dlg->result();
    });
    EXPECT_EQ(dlg->Execute(), QDialog::Accepted);
    EXPECT_TRUE(RunOptions.OutEndofRunOnly);
    EXPECT_TRUE(link.outputMark);
}

TEST_F(OptionsDialogTest, TheMenuItemThatOpenedTheDialogChoosesThePage) {
    const std::pair<OptionsPage, QWidget*> cases[] = {
        {OptionsPage::OutputOptions, dlg->TsOutputOptions},
        {OptionsPage::TimeSteps, dlg->TsTimeSteps},
        {OptionsPage::RunOptions, dlg->TsRunOptions},
    };
    // Each pass queues a handler for one Execute; shown is captured by reference and read after
    // Execute returns.
    for (const auto& [page, widget] : cases) {
        link.page = page;
        QWidget* shown = nullptr;
        prompt.modalHandlers.push_back([&](QDialog&) {
            shown = dlg->PageControl->currentWidget();
            // Returns the modal result as an int, the type the handlers give back.
            return int(QDialog::Accepted);
        });
        dlg->Execute();
        EXPECT_EQ(shown, widget);
    }
}

// Showing copies RunOptions into the controls and into OptionsAtShow.
TEST_F(OptionsDialogTest, ShowingTakesTheRecordIntoTheControls) {
    RunOptions.TimeStep = 0.25;
    RunOptions.OutputOffset = 3;
    prompt.modalHandlers.push_back([&](QDialog&) {
        EXPECT_EQ(dlg->METimeStep->text(), "0.25");
        EXPECT_EQ(dlg->EdOutputOffset->text(), "3");
        return int(QDialog::Accepted);
    });
    dlg->Execute();
    EXPECT_EQ(OptionsAtShow.TimeStep, 0.25);
    // No queued prompt answer was left unused.
    EXPECT_TRUE(prompt.unanswered.empty());
}

// The window is activated so focus changes reach it; moving focus away from the offset field
// applies the typed "2" without any explicit Exit call.
TEST_F(OptionsDialogTest, LeavingAFieldAppliesIt) {
    prompt.modalHandlers.push_back([&](QDialog&) {
        dlg->activateWindow();
        QApplication::setActiveWindow(dlg.get());
        dlg->PageControl->setCurrentWidget(dlg->TsOutputOptions);
        dlg->EdOutputOffset->setFocus(Qt::OtherFocusReason);
        dlg->EdOutputOffset->selectAll();
        QTest::keyClicks(dlg->EdOutputOffset, "2");
        dlg->CbAppendOutput->setFocus(Qt::TabFocusReason);
        return int(QDialog::Accepted);
    });
    dlg->Execute();
    EXPECT_EQ(RunOptions.OutputOffset, 2);
}

// The choose button opens the global DataForm modally; the form lives on the stack, so the global
// is cleared straight after use.
TEST_F(OptionsDialogTest, ChooseStatesOpensTheStateEditor) {
    TDataForm form;
    DataForm = &form;
    SpecialRun();
    prompt.modalHandlers.push_back([&](QDialog& d) {
        EXPECT_EQ(&d, &form);
        form.SgData->item(1, 1)->setCheckState(Qt::Checked);  // Reset? of state 2
        form.BtnOK->click();
        return d.result();
    });
    dlg->BtnOpenStates->click();
    DataForm = nullptr;
    // Exactly one modal was run, and it is recorded with its window title.
    ASSERT_EQ(prompt.modals.size(), 1u);
    EXPECT_EQ(prompt.modals[0].windowTitle, "State Variables");
    EXPECT_TRUE(States[2].Reset);
}

}  // namespace
