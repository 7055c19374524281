/*
 * Builds and runs a three-page options dialog that edits the global RunOptions record in place.
 * Each FieldEdit calls its handler through OnExit when focus leaves it or Enter is pressed, and
 * each check box or radio button calls its handler on a click. Each field and switch handler
 * writes RunOptions, then calls UpdateFmRunOptions, which rewrites every control from the record
 * and sets the main window's menu marks through SetMarks. DefaultOptions is copied once in the
 * constructor and OptionsAtShow each time the program shows the dialog; Defaults and Cancel copy
 * those back.
 */
#include "ui/Options.h"
#include "ui/desktopmodel.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QButtonGroup>

#include <exception>
#include <string>

#include "model/numbers.h"
#include "model/stypes.h"
#include "run/options.h"
#include "ui/data.h"
#include "ui/errorhandler.h"
#include "ui/prompt.h"
#include "ui/windows.h"

namespace quillan {

// Global pointer to the dialog; it starts null and nothing in this file assigns it.
TFmOptions* FmOptions = nullptr;

namespace {

// Conversions between std::string and QString, plus field text for doubles (through FormatGeneral)
// and for 32-bit whole numbers.
QString QStr(const std::string& s) { return QString::fromStdString(s); }
std::string Std(const QString& s) { return s.toStdString(); }
QString Gen(double v) { return QStr(FormatGeneral(v)); }
QString Int(std::int32_t v) { return QString::number(v); }

// Warning with a single OK button through the current prompt; the handlers below use it for input
// they reject or correct.
void Warn(const std::string& text) {
    CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::OK, QStr(text));
}

// Re-reads a check box's state on any key pressed in it.
class KeyWatcher : public QObject {
public:
    // BuildRunOptionsPage parents the watcher to the check box it watches, so the watcher is
    // deleted along with the box.
    KeyWatcher(QObject* parent, std::function<void()> onKey) : QObject(parent), onKey_(std::move(onKey)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only key releases run the callback, and it goes through RunCommand like every other
        // handler here.
        if (event->type() == QEvent::KeyRelease) RunCommand(onKey_);
        // The base filter returns false, so the check box still receives the key and handles it
        // itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onKey_;
};

}  // namespace

// ---- FieldEdit ----

FieldEdit::FieldEdit(QWidget* parent) : QLineEdit(parent) {}

void FieldEdit::FitToChars(int chars) {
    // The toolkit's own width for a line of 17 "x" (its natural width), with
    // the text part replaced by the digits and room for the cursor.
    const QFontMetrics metrics(font());
    // Example: with a sizeHint of 140 pixels and a 7-pixel 'x', natural is 140 - 119 = 21, the
    // frame and margins. For chars = 7 with 8-pixel digits, the width becomes 21 + 56 + 2 = 79.
    const int natural = sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    setFixedWidth(natural + metrics.horizontalAdvance(QString(chars, QLatin1Char('0'))) + 2);
}

void FieldEdit::Exit() {
    // inExit_ blocks re-entry. When EdSSCriteriaExit moves focus to EdSSTime, EdSSCriteria loses
    // focus while its own handler is still running, and that second call returns here at once. A
    // field without OnExit does nothing.
    if (inExit_ || !OnExit) return;
    inExit_ = true;
    RunCommand(OnExit);
    inExit_ = false;
}

void FieldEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Leaving the field acts; the window losing activation (a message box, a
    // switch to another program, the dialog closing) does not.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    Exit();
}

void FieldEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter does what leaving does, and stays in the field.
        Exit();
        event->accept();
        return;
    }
    // All other keys edit as usual. Typing sets isModified, which several handlers test before
    // they act.
    QLineEdit::keyPressEvent(event);
}

// ---- TFmOptions ----

TFmOptions::TFmOptions(QWidget* parent) : QDialog(parent) {
    setObjectName("FmOptions");
    setWindowTitle("Run and Output Options");
    // The unit is read once, here; the unit labels are never rewritten, so they keep the unit the
    // model had when the dialog was built.
    const QString unit = QStr(ModelDef.TimeUnit);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    // The pages must be built before the width loops below and before BuildButtons, which reads
    // BtnOpenStates from BuildRunOptionsPage.
    BuildRunOptionsPage(unit);
    BuildOutputOptionsPage(unit);
    BuildTimeStepsPage(unit);

    // Whole numbers take up to 7 digits (as the main window's times do),
    // other numbers 10 characters, the masked time steps their 5.
    for (FieldEdit* e : {EdRepeatDriveTime, EdResetStateTime, EdSSTime, EdOutputOffset, MeErrorMult})
        e->FitToChars(7);
    // Ten characters fit a value such as 0.00012345 without cutting it.
    for (FieldEdit* e : {EdSSCriteria, EdOutputTimeStep, EdOutputDayofYear}) e->FitToChars(10);
    for (FieldEdit* e : {METimeStep, MEDiscreteStep}) e->FitToChars(5);

    PageControl->addTab(TsRunOptions, "Run Options");
    PageControl->addTab(TsOutputOptions, "Output Options");
    PageControl->addTab(TsTimeSteps, "Time Steps");

    BuildButtons();

    // The record as it is now, at program start, is the defaults.
    DefaultOptions = RunOptions;
    // DefaultOptions must be copied before this call, because UpdateFmRunOptions reads it for the
    // fields of switched-off options and SetMarks compares against it. In a normal run this call
    // also clears the special switches in RunOptions itself.
    UpdateFmRunOptions();
}

void TFmOptions::BuildButtons() {
    BtnOK = new QPushButton("O&K", this);
    BtnOK->setObjectName("BtnOK");
    BtnCancel = new QPushButton("&Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    BtnDefaults = new QPushButton("De&faults", this);
    BtnDefaults->setObjectName("BtnDefaults");
    // No button becomes the default just by having focus, so Enter goes to OK rather than to
    // whichever button is focused.
    for (QPushButton* b : {BtnOpenStates, BtnOK, BtnCancel, BtnDefaults}) b->setAutoDefault(false);
    BtnOK->setDefault(true);
    // Each click is wrapped in RunCommand, as the field handlers are in FieldEdit::Exit.
    connect(BtnOK, &QPushButton::clicked, this, [this] { RunCommand([this] { BtnOKClick(); }); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { RunCommand([this] { BtnCancelClick(); }); });
    connect(BtnDefaults, &QPushButton::clicked, this, [this] { RunCommand([this] { BtnDefaultsClick(); }); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    buttons->addWidget(BtnDefaults);
    auto* main = new QVBoxLayout(this);
    main->addWidget(PageControl);
    main->addLayout(buttons);
}


// Each control gets an objectName equal to its member name. OnExit needs no RunCommand wrapper,
// because FieldEdit::Exit supplies one.
void TFmOptions::AddField(const char* name, FieldEdit*& edit, void (TFmOptions::*handler)()) {
    edit = new FieldEdit(this);
    edit->setObjectName(name);
    edit->OnExit = [this, handler] { (this->*handler)(); };
}

void TFmOptions::AddCheck(const char* name, const QString& caption, QCheckBox*& box,
                          void (TFmOptions::*handler)()) {
    box = new QCheckBox(caption, this);
    box->setObjectName(name);
    // clicked fires only for user action, not for setChecked, so the setChecked calls in
    // UpdateFmRunOptions never call these handlers back.
    connect(box, &QCheckBox::clicked, this, [this, handler] { RunCommand([&] { (this->*handler)(); }); });
}

void TFmOptions::AddRadio(const char* name, const QString& caption, QRadioButton*& button,
                          void (TFmOptions::*handler)()) {
    button = new QRadioButton(caption, this);
    button->setObjectName(name);
    // As in AddCheck; by the time clicked fires, the button already shows its new checked state,
    // which the handlers read.
    connect(button, &QRadioButton::clicked, this, [this, handler] { RunCommand([&] { (this->*handler)(); }); });
}

void TFmOptions::AddLabel(const char* name, const QString& caption, QLabel*& lbl) {
    lbl = new QLabel(caption, this);
    lbl->setObjectName(name);
}

void TFmOptions::BuildRunOptionsPage(const QString& unit) {
    TsRunOptions = new QWidget;
    TsRunOptions->setObjectName("TsRunOptions");
    AddRadio("RbNormalRun", "&Normal Run", RbNormalRun, &TFmOptions::RbNormalRunClick);
    AddRadio("RbSpecialRun", "&Special Run (Select options below)", RbSpecialRun, &TFmOptions::RbSpecialRunClick);
    // Each QButtonGroup is exclusive on its own, so the run choice and the output choice never
    // clear each other.
    auto* runGroup = new QButtonGroup(this);
    runGroup->addButton(RbNormalRun);
    runGroup->addButton(RbSpecialRun);
    AddCheck("CbRepeatDrivers", "Repeat &drivers every ", CbRepeatDrivers, &TFmOptions::CbRepeatDriversClick);
    AddField("EdRepeatDriveTime", EdRepeatDriveTime, &TFmOptions::EdRepeatDriveTimeExit);
    AddLabel("LblTimeUnit2", unit, LblTimeUnit2);
    AddCheck("CbResetStates", "&Reset selected state variables every ", CbResetStates, &TFmOptions::CbResetStatesClick);
    AddField("EdResetStateTime", EdResetStateTime, &TFmOptions::EdResetStateTimeExit);
    AddLabel("LblTimeUnit1", unit, LblTimeUnit1);
    BtnOpenStates = new QPushButton("Ch&oose state variables to reset or hold constant...", this);
    BtnOpenStates->setObjectName("BtnOpenStates");
    connect(BtnOpenStates, &QPushButton::clicked, this, [this] { RunCommand([this] { BtnOpenStatesClick(); }); });
    AddCheck("CbHoldStatesConstant", "&Hold selected state variables constant", CbHoldStatesConstant,
          &TFmOptions::CbHoldStatesConstantClick);
    AddCheck("CbRuntoSS", "Run to S&teady State.", CbRuntoSS, &TFmOptions::CbRuntoSSClick);
    // Key releases in this box run CbRuntoSSKeyPress, in addition to the click handler that runs
    // on clicks.
    CbRuntoSS->installEventFilter(new KeyWatcher(CbRuntoSS, [this] { CbRuntoSSKeyPress(); }));
    AddLabel("LblSSCriteria", "&Percent error at steady state", LblSSCriteria);
    AddField("EdSSCriteria", EdSSCriteria, &TFmOptions::EdSSCriteriaExit);
    // The label's & mnemonic moves focus to its buddy field.
    LblSSCriteria->setBuddy(EdSSCriteria);
    AddLabel("LblSSTime", "T&ime to check steady state", LblSSTime);
    AddField("EdSSTime", EdSSTime, &TFmOptions::EdSSTimeExit);
    LblSSTime->setBuddy(EdSSTime);
    {
        auto* g = new QGridLayout(TsRunOptions);
        // r counts rows; the r++ on a row's last widget moves the following widgets down.
        // Full-width rows span columns 0 to 2.
        int r = 0;
        g->addWidget(RbNormalRun, r++, 0, 1, 3);
        g->addWidget(RbSpecialRun, r++, 0, 1, 3);
        g->addWidget(CbRepeatDrivers, r, 0);
        g->addWidget(EdRepeatDriveTime, r, 1);
        g->addWidget(LblTimeUnit2, r++, 2);
        g->addWidget(CbResetStates, r, 0);
        g->addWidget(EdResetStateTime, r, 1);
        g->addWidget(LblTimeUnit1, r++, 2);
        g->addWidget(BtnOpenStates, r++, 0, 1, 3);
        g->addWidget(CbHoldStatesConstant, r++, 0, 1, 3);
        g->addWidget(CbRuntoSS, r++, 0, 1, 3);
        g->addWidget(LblSSCriteria, r, 0);
        g->addWidget(EdSSCriteria, r++, 1);
        g->addWidget(LblSSTime, r, 0);
        g->addWidget(EdSSTime, r++, 1);
        // The row after the last one takes the spare height and keeps the controls at the top;
        // empty column 3 takes the spare width.
        g->setRowStretch(r, 1);
        g->setColumnStretch(3, 1);  // extra width goes past the fields
    }

}

void TFmOptions::BuildOutputOptionsPage(const QString& unit) {
    TsOutputOptions = new QWidget;
    TsOutputOptions->setObjectName("TsOutputOptions");
    AddRadio("RbOutputIntervals", "O&utput every ", RbOutputIntervals, &TFmOptions::RbOutputIntervalsClick);
    AddField("EdOutputTimeStep", EdOutputTimeStep, &TFmOptions::EdOutputTimeStepExit);
    // With a unit of "day" this reads "day(s), beginning at day", followed by the offset field in
    // column 3.
    AddLabel("LblTimeUnit3", unit + "(s), beginning at " + unit, LblTimeUnit3);
    AddField("EdOutputOffset", EdOutputOffset, &TFmOptions::EdOutputOffsetExit);
    AddRadio("RbOutEndofRunOnly", "Output &end of run only", RbOutEndofRunOnly, &TFmOptions::RbOutEndofRunOnlyClick);
    AddRadio("RbOutputIntervalsAnnual", "Output &yearly on day ", RbOutputIntervalsAnnual,
          &TFmOptions::RbOutputIntervalsAnnualClick);
    auto* outputGroup = new QButtonGroup(this);
    outputGroup->addButton(RbOutputIntervals);
    outputGroup->addButton(RbOutEndofRunOnly);
    outputGroup->addButton(RbOutputIntervalsAnnual);
    AddField("EdOutputDayofYear", EdOutputDayofYear, &TFmOptions::EdOutputDayofYearExit);
    AddLabel("LblYearlyCaution",
          "Only valid with daily models. Code must calculate the day of the year and store it in variable "
          "dayofyear.",
          LblYearlyCaution);
    LblYearlyCaution->setWordWrap(true);
    AddCheck("CbAppendOutput", "&Append subsequent runs to output file", CbAppendOutput, &TFmOptions::CbAppendOutputClick);
    {
        auto* g = new QGridLayout(TsOutputOptions);
        int r = 0;
        g->addWidget(RbOutputIntervals, r, 0);
        g->addWidget(EdOutputTimeStep, r, 1);
        g->addWidget(LblTimeUnit3, r, 2);
        g->addWidget(EdOutputOffset, r++, 3);
        g->addWidget(RbOutEndofRunOnly, r++, 0, 1, 4);
        g->addWidget(RbOutputIntervalsAnnual, r, 0);
        g->addWidget(EdOutputDayofYear, r++, 1);
        g->addWidget(LblYearlyCaution, r++, 0, 1, 4);
        g->addWidget(CbAppendOutput, r++, 0, 1, 4);
        g->setRowStretch(r, 1);
        // Column 4 is empty and takes the spare width, so the fields stay at their fixed widths on
        // the left.
        g->setColumnStretch(4, 1);
    }

}

void TFmOptions::BuildTimeStepsPage(const QString& unit) {
    TsTimeSteps = new QWidget;
    TsTimeSteps->setObjectName("TsTimeSteps");
    AddLabel("LblTimeStep", "&Integrator Time Step", LblTimeStep);
    AddField("METimeStep", METimeStep, &TFmOptions::METimeStepExit);
    // setMaxLength limits typing to 5 characters, matching FitToChars(5) in the constructor.
    METimeStep->setMaxLength(5);
    LblTimeStep->setBuddy(METimeStep);
    AddLabel("LblTimeUnit4", unit, LblTimeUnit4);
    AddLabel("LblDiscreteStep", "Discrete Time Step", LblDiscreteStep);
    AddField("MEDiscreteStep", MEDiscreteStep, &TFmOptions::MEDiscreteStepExit);
    MEDiscreteStep->setMaxLength(5);
    LblDiscreteStep->setBuddy(MEDiscreteStep);
    AddLabel("LblTimeUnit5", unit + ". Use with extreme caution.", LblTimeUnit5);
    AddLabel("LblErrorMult", "Error Multiplier", LblErrorMult);
    AddField("MeErrorMult", MeErrorMult, &TFmOptions::MeErrorMultExit);
    LblErrorMult->setBuddy(MeErrorMult);
    AddLabel("LblErrorMult2", "integer, larger values allow larger errors", LblErrorMult2);
    {
        auto* g = new QGridLayout(TsTimeSteps);
        g->addWidget(LblTimeStep, 0, 0);
        g->addWidget(METimeStep, 0, 1);
        g->addWidget(LblTimeUnit4, 0, 2);
        g->addWidget(LblDiscreteStep, 1, 0);
        g->addWidget(MEDiscreteStep, 1, 1);
        g->addWidget(LblTimeUnit5, 1, 2);
        g->addWidget(LblErrorMult, 2, 0);
        g->addWidget(MeErrorMult, 2, 1);
        g->addWidget(LblErrorMult2, 2, 2);
        // Row 3 and column 3 are empty and take up the spare space.
        g->setRowStretch(3, 1);
        g->setColumnStretch(3, 1);
    }

}

int TFmOptions::Execute() { return CurrentPrompt().ShowModal(*this); }

void TFmOptions::SetMarks() {
    // Without a main window link there are no marks to set.
    if (!MainWindowLink) return;
    const TRunOptions& o = RunOptions;
    const TRunOptions& d = DefaultOptions;
    // Append and the two non-interval output modes always count as changes. Step and offset count
    // only when they differ from DefaultOptions. OutputDayofYear and ErrorMult never affect the
    // marks. Example: OutputTimeStep 1 against a default of 1, with no switch set, gives false.
    const bool outputChanged = o.OutEndofRunOnly || o.OutputAnnual || o.AppendOutput ||
                               o.OutputTimeStep != d.OutputTimeStep || o.OutputOffset != d.OutputOffset;
    const bool timeStepsChanged = o.TimeStep != d.TimeStep || o.DiscreteStep != d.DiscreteStep;
    MainWindowLink->SetOptionsMarks(o.NormalRun, timeStepsChanged, outputChanged);
}

void TFmOptions::UpdateFmRunOptions() {
    TRunOptions& o = RunOptions;
    const TRunOptions& d = DefaultOptions;

    // Run options.
    QWidget* special[] = {CbRepeatDrivers, CbResetStates, CbHoldStatesConstant, CbRuntoSS,
                          EdRepeatDriveTime, EdResetStateTime, BtnOpenStates, LblSSCriteria,
                          EdSSCriteria, LblSSTime, EdSSTime};
    // A normal run changes RunOptions, not just the controls. A record that has both NormalRun and
    // RepeatDrivers set loses RepeatDrivers here.
    if (o.NormalRun) {
        RbNormalRun->setChecked(true);
        // A normal run has none of the special switches, and no state is reset.
        o.RepeatDrivers = false;
        o.ResetStates = false;
        o.HoldStatesConstant = false;
        o.RuntoSS = false;
        // States is indexed from 1 to NumStates.
        for (int i = 1; i <= ModelDef.NumStates; ++i) States[i].Reset = false;
        for (QCheckBox* b : {CbRepeatDrivers, CbResetStates, CbHoldStatesConstant, CbRuntoSS}) b->setChecked(false);
        for (QWidget* w : special) w->setEnabled(false);
        // The disabled fields still show the stored values, not the defaults.
        EdRepeatDriveTime->setText(Int(o.RepeatDriveTime));
        EdResetStateTime->setText(Int(o.ResetStateTime));
        EdSSCriteria->setText(Gen(o.SSCriteria * 100));
        EdSSTime->setText(Int(o.SSTime));
    } else {
        RbSpecialRun->setChecked(true);
        for (QWidget* w : special) w->setEnabled(true);
        CbRepeatDrivers->setChecked(o.RepeatDrivers);
        CbResetStates->setChecked(o.ResetStates);
        CbHoldStatesConstant->setChecked(o.HoldStatesConstant);
        CbRuntoSS->setChecked(o.RuntoSS);
        // An option that is off shows the default. Example: RepeatDrivers off, RepeatDriveTime 5,
        // default 10: the field shows 10, and once the box is checked the refresh shows the stored
        // 5.
        EdRepeatDriveTime->setText(Int(o.RepeatDrivers ? o.RepeatDriveTime : d.RepeatDriveTime));
        EdResetStateTime->setText(Int(o.ResetStates ? o.ResetStateTime : d.ResetStateTime));
        // SSCriteria holds a fraction and the field shows a percent, so 0.005 is written as
        // Gen(0.5).
        EdSSCriteria->setText(Gen((o.RuntoSS ? o.SSCriteria : d.SSCriteria) * 100));
        EdSSTime->setText(Int(o.RuntoSS ? o.SSTime : d.SSTime));
    }

    // Output options.
    EdOutputOffset->setText(Gen(o.OutputOffset));
    // All three output fields are filled in every mode; only whether they are enabled depends on
    // the mode.
    EdOutputTimeStep->setText(Gen(o.OutputTimeStep));
    EdOutputDayofYear->setText(Gen(o.OutputDayofYear));
    // End of run only wins if both OutEndofRunOnly and OutputAnnual are set; interval output is
    // the case where neither is set.
    if (o.OutEndofRunOnly) {
        RbOutEndofRunOnly->setChecked(true);
        EdOutputTimeStep->setEnabled(false);
        EdOutputOffset->setEnabled(false);
        EdOutputDayofYear->setEnabled(false);
    } else if (o.OutputAnnual) {
        RbOutputIntervalsAnnual->setChecked(true);
        EdOutputTimeStep->setEnabled(false);
        EdOutputOffset->setEnabled(false);
        EdOutputDayofYear->setEnabled(true);
    } else {
        RbOutputIntervals->setChecked(true);
        EdOutputTimeStep->setEnabled(true);
        EdOutputOffset->setEnabled(true);
        EdOutputDayofYear->setEnabled(false);
    }
    CbAppendOutput->setChecked(o.AppendOutput);

    // Time steps.
    METimeStep->setText(Gen(o.TimeStep));
    MEDiscreteStep->setText(Gen(o.DiscreteStep));
    MeErrorMult->setText(Int(o.ErrorMult));

    // Marks are set last, from the record as just normalised above.
    SetMarks();
}

// ---- Special-run fields ----
// Each acts unless its text is exactly "0"; a text that is not a whole number
// switches the run back to normal.

void TFmOptions::EdRepeatDriveTimeExit() {
    // There is no isModified check. Leaving the field with any text other than "0", edited or not,
    // stores the value and turns the option on, so tabbing through a field that holds 5 checks
    // Repeat drivers.
    const QString text = EdRepeatDriveTime->text();
    if (text != "0") {
        try {
            RunOptions.RepeatDriveTime = StrToInt(Std(text));
            CbRepeatDrivers->setChecked(true);
            RunOptions.RepeatDrivers = true;
        } catch (const EConvertError&) {
            Warn("Invalid driver repeat time. Run set to Normal run.");
            // Setting NormalRun makes the refresh below clear every special switch and all states'
            // Reset flags, not just this option.
            RunOptions.NormalRun = true;
        }
    }
    // The refresh also writes the field's text back from the record, which replaces rejected
    // input.
    UpdateFmRunOptions();
}

void TFmOptions::EdResetStateTimeExit() {
    const QString text = EdResetStateTime->text();
    if (text != "0") {
        try {
            RunOptions.ResetStateTime = StrToInt(Std(text));
            CbResetStates->setChecked(true);
            RunOptions.ResetStates = true;
        } catch (const EConvertError&) {
            Warn("Invalid state variable reset time. Run set to Normal run.");
            RunOptions.NormalRun = true;
        }
    }
    UpdateFmRunOptions();
}

void TFmOptions::EdSSCriteriaExit() {
    const QString text = EdSSCriteria->text();
    if (text != "0") {
        try {
            // The field is a percent and the record a fraction: typing 2 stores 0.02, and the
            // refresh shows 2 again.
            RunOptions.SSCriteria = StrToFloat(Std(text)) / 100;
            CbRuntoSS->setChecked(true);
            RunOptions.RuntoSS = true;
        } catch (const EConvertError&) {
            Warn("Invalid steady state criteria. Run set to Normal run.");
            RunOptions.NormalRun = true;
        }
    }
    UpdateFmRunOptions();
    // Focus moves on only after a value was accepted and the field is still enabled, so a failed
    // conversion that forced a normal run leaves focus where it is.
    if (text != "0" && RunOptions.RuntoSS && EdSSTime->isEnabled()) EdSSTime->setFocus();
}

void TFmOptions::EdSSTimeExit() {
    const QString text = EdSSTime->text();
    if (text != "0") {
        try {
            RunOptions.SSTime = StrToInt(Std(text));
            CbRuntoSS->setChecked(true);
            RunOptions.RuntoSS = true;
        } catch (const EConvertError&) {
            Warn("Invalid steady state time. Run set to Normal run.");
            RunOptions.NormalRun = true;
        }
    }
    UpdateFmRunOptions();
}

// ---- Output fields ----

void TFmOptions::EdOutputTimeStepExit() {
    const QString text = EdOutputTimeStep->text();
    // Unlike the run fields, this field is ignored when it is empty or unedited.
    if (!text.isEmpty() && EdOutputTimeStep->isModified()) {
        // The flag is cleared first, so a rejected value does not count as an edit on the next
        // leave.
        EdOutputTimeStep->setModified(false);
        // v starts at the current step, so a failed conversion leaves nothing new to store.
        double v = RunOptions.OutputTimeStep;
        try {
            v = StrToFloat(Std(text));
            CheckOutputStep(v);
            RunOptions.OutputTimeStep = v;
        } catch (const EStepError& e) {
            // The check corrected the step; keep what it names.
            RunOptions.OutputTimeStep = v;
            Warn(std::string("Invalid output time step. ") + e.what());
        } catch (const EConvertError& e) {
            // Not a number: the step keeps its previous value.
            Warn(std::string("Invalid output time step. ") + e.what());
        }
    }
    UpdateFmRunOptions();
}

void TFmOptions::EdOutputOffsetExit() {
    const QString text = EdOutputOffset->text();
    if (!text.isEmpty() && EdOutputOffset->isModified()) {
        EdOutputOffset->setModified(false);
        try {
            // Offsets are whole numbers; negative ones are accepted.
            const double v = StrToInt(Std(text));
            CheckOutputOffset(v);
            RunOptions.OutputOffset = v;
        } catch (const Exception& e) {
            // Any failure, from conversion or from the check, sets the offset to the integrator
            // time step rather than to its previous value.
            RunOptions.OutputOffset = RunOptions.TimeStep;
            // The check's reason ends with a space; a conversion error's
            // does not, and gets one so that the sentences stay apart.
            std::string reason = e.what();
            if (!reason.empty() && reason.back() != ' ') reason += ' ';
            Warn("Invalid output offset. " + reason + "Output offset reset to simulation time step. ");
        }
    }
    UpdateFmRunOptions();
}

// A day that is not a number leaves this handler as EConvertError, for the
// general error handler; OutputDayofYear keeps its value.
void TFmOptions::EdOutputDayofYearExit() {
    const QString text = EdOutputDayofYear->text();
    // There is no isModified check, so the text is re-read on every leave. An empty field keeps
    // the stored day, and the refresh writes it back.
    if (!text.isEmpty()) RunOptions.OutputDayofYear = StrToFloat(Std(text));
    UpdateFmRunOptions();
}

// ---- Time steps ----

// A step that is not a number leaves this handler as EConvertError, for the
// general error handler; TimeStep keeps its value. A new time step makes the
// run not ready and re-checks the output step (the discrete step is not
// re-checked).
void TFmOptions::METimeStepExit() {
    const QString text = METimeStep->text();
    if (!text.isEmpty() && METimeStep->isModified()) {
        // The step is stored before anything else changes. A failed conversion therefore skips the
        // steps below and leaves the field modified, so it is tried again on the next leave.
        RunOptions.TimeStep = StrToFloat(Std(text));
        METimeStep->setModified(false);
        // Both ready flags are cleared and the main window refreshed before the check, so these
        // happen even when the check warns.
        RunReady = false;
        OutputReady = false;
        if (MainWindowLink) MainWindowLink->UpdateFmShellMain();
        try {
            // A problem only produces a warning; the new time step is kept whatever the check
            // finds.
            CheckOutputStep(RunOptions.OutputTimeStep);
        } catch (const EStepError& e) {
            Warn(e.what());
        }
    }
    UpdateFmRunOptions();
}

// As METimeStepExit, for the discrete step.
void TFmOptions::MEDiscreteStepExit() {
    const QString text = MEDiscreteStep->text();
    if (!text.isEmpty() && MEDiscreteStep->isModified()) {
        RunOptions.DiscreteStep = StrToFloat(Std(text));
        MEDiscreteStep->setModified(false);
        RunReady = false;
        OutputReady = false;
        if (MainWindowLink) MainWindowLink->UpdateFmShellMain();
        try {
            // As above, a problem only produces a warning, and the new discrete step stays stored.
            CheckDiscreteStep(RunOptions.DiscreteStep);
        } catch (const EStepError& e) {
            Warn(e.what());
        }
    }
    UpdateFmRunOptions();
}

// Any whole number is taken; anything else leaves this handler as
// EConvertError, for the general error handler, with ErrorMult unchanged.
void TFmOptions::MeErrorMultExit() {
    // Runs on every leave, edited or not; empty text goes to StrToInt as well.
    RunOptions.ErrorMult = StrToInt(Std(MeErrorMult->text()));
    UpdateFmRunOptions();
}

// ---- Switches ----

void TFmOptions::RbNormalRunClick() {
    // The two radios share a QButtonGroup, so RbNormalRun's state alone tells which one is
    // selected.
    RunOptions.NormalRun = RbNormalRun->isChecked();
    UpdateFmRunOptions();
}

void TFmOptions::RbSpecialRunClick() {
    // Selecting Special unchecks Normal, so NormalRun becomes false.
    RunOptions.NormalRun = RbNormalRun->isChecked();
    UpdateFmRunOptions();
}

void TFmOptions::CbRepeatDriversClick() {
    RunOptions.RepeatDrivers = CbRepeatDrivers->isChecked();
    UpdateFmRunOptions();
    // Focus goes to the time field only after the refresh has enabled it.
    if (RunOptions.RepeatDrivers && EdRepeatDriveTime->isEnabled()) EdRepeatDriveTime->setFocus();
}

void TFmOptions::CbResetStatesClick() {
    RunOptions.ResetStates = CbResetStates->isChecked();
    // Turning this option off also clears every state's Reset flag; turning it on leaves the flags
    // as they are.
    if (!RunOptions.ResetStates)
        for (int i = 1; i <= ModelDef.NumStates; ++i) States[i].Reset = false;
    UpdateFmRunOptions();
    if (RunOptions.ResetStates && EdResetStateTime->isEnabled()) EdResetStateTime->setFocus();
}

void TFmOptions::CbHoldStatesConstantClick() {
    RunOptions.HoldStatesConstant = CbHoldStatesConstant->isChecked();
    UpdateFmRunOptions();
}

void TFmOptions::CbRuntoSSClick() {
    RunOptions.RuntoSS = CbRuntoSS->isChecked();
    UpdateFmRunOptions();
}

// Key releases re-read the box, so a change made from the keyboard reaches RuntoSS just as a click
// does.
void TFmOptions::CbRuntoSSKeyPress() { CbRuntoSSClick(); }

void TFmOptions::CbAppendOutputClick() {
    RunOptions.AppendOutput = CbAppendOutput->isChecked();
    UpdateFmRunOptions();
}

void TFmOptions::OutputChoiceClick() {
    // Both flags come from the radios; when Output every is selected, both are false.
    RunOptions.OutEndofRunOnly = RbOutEndofRunOnly->isChecked();
    RunOptions.OutputAnnual = RbOutputIntervalsAnnual->isChecked();
    UpdateFmRunOptions();
    // Focus follows the field that was just enabled; end of run only enables none, so focus stays
    // put.
    if (RunOptions.OutputAnnual)
        EdOutputDayofYear->setFocus();
    else if (!RunOptions.OutEndofRunOnly)
        EdOutputTimeStep->setFocus();
}

void TFmOptions::RbOutputIntervalsClick() { OutputChoiceClick(); }
void TFmOptions::RbOutEndofRunOnlyClick() { OutputChoiceClick(); }
void TFmOptions::RbOutputIntervalsAnnualClick() { OutputChoiceClick(); }

// ---- Buttons ----

void TFmOptions::BtnOpenStatesClick() {
    // When DataForm is null, only the refresh runs.
    if (DataForm) {
        DataForm->ShowStates();
        if (MainWindowLink) MainWindowLink->UpdateFmShellMain();
    }
    UpdateFmRunOptions();
}

void TFmOptions::BtnDefaultsClick() {
    const auto answer =
        CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::YesNo,
                                "Reset ALL options (Run, Output and Time step options) to the default values?");
    // Answering No still refreshes, which redraws the controls unchanged. Yes replaces the whole
    // record, time steps included; the states' Reset flags are cleared only if the default record
    // is a normal run.
    if (answer == Prompt::Answer::Yes) RunOptions = DefaultOptions;
    UpdateFmRunOptions();
}

void TFmOptions::BtnOKClick() {
    // Edits are already in RunOptions, so OK only refreshes the main window and closes.
    if (MainWindowLink) MainWindowLink->UpdateFmShellMain();
    done(QDialog::Accepted);
}

// Back to the options as they were when the dialog was shown. States' Reset
// flags cleared meanwhile stay cleared.
void TFmOptions::BtnCancelClick() {
    // The order is: restore, refresh so the controls and marks match, close, and only then refresh
    // the main window.
    RunOptions = OptionsAtShow;
    UpdateFmRunOptions();
    done(QDialog::Rejected);
    if (MainWindowLink) MainWindowLink->UpdateFmShellMain();
}

void TFmOptions::FormShow() {
    OptionsPage page = OptionsPage::RunOptions;
    // Without a main window link, the Run Options page is shown.
    if (MainWindowLink) page = MainWindowLink->OptionsMenuPage();
    switch (page) {
    case OptionsPage::RunOptions: PageControl->setCurrentWidget(TsRunOptions); break;
    case OptionsPage::OutputOptions: PageControl->setCurrentWidget(TsOutputOptions); break;
    case OptionsPage::TimeSteps: PageControl->setCurrentWidget(TsTimeSteps); break;
    }
    UpdateFmRunOptions();
    // Taken after the refresh, so Cancel restores the record as normalised for display, for
    // example with the special switches already cleared by a normal run.
    OptionsAtShow = RunOptions;
}

void TFmOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window.
    // Only the program's own show picks the page and resets OptionsAtShow.
    if (!event->spontaneous()) RunCommand([this] { FormShow(); });
}

void TFmOptions::keyPressEvent(QKeyEvent* event) {
    // QDialog's own Escape handling calls reject(), which here keeps the changes, so plain Escape
    // is routed to Cancel instead. With a modifier held, the key falls through to the base
    // handling.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        RunCommand([this] { BtnCancelClick(); });
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Unlike BtnCancelClick, this restores nothing to RunOptions and does not refresh the main window.
void TFmOptions::reject() {
    // The title-bar button: the dialog closes and the changes stay.
    done(QDialog::Rejected);
}

}  // namespace quillan
