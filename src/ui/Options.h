// The run and output options dialog: three pages over RunOptions. Every field
// takes effect as soon as the user leaves it (or presses Enter in it); Cancel
// puts the record back as it was when the dialog was shown, Defaults as it was
// at program start. The dialog also keeps the main window's Options menu marks
// in step with the record.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <functional>

namespace quillan {

// An edit box that acts when the user leaves it or presses Enter in it. Enter
// is taken by the field and does not reach the dialog's default button.
// "Edited" is QLineEdit::isModified(): set by typing, cleared by setText().
class FieldEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit FieldEdit(QWidget* parent = nullptr);
    // Called on leaving the field and on Enter.
    std::function<void()> OnExit;
    // Runs OnExit as leaving the field would; failures go to the general
    // error handler.
    void Exit();
    // Makes the field exactly wide enough to show `chars` digits whole, so
    // that it neither cuts its text nor stretches with the dialog.
    void FitToChars(int chars);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool inExit_ = false;
};

class TFmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TFmOptions(QWidget* parent = nullptr);

    // Shows the dialog modally through the prompt (CurrentPrompt().ShowModal)
    // and returns its result. Showing it any other way works the same: the
    // page choice and OptionsAtShow are taken when the dialog is shown.
    int Execute();

    // Makes every control show RunOptions and sets the main window's Options
    // menu marks. Normal run switches the special options off (and clears the
    // states' Reset flags).
    void UpdateFmRunOptions();

    // ---- Controls ----
    QTabWidget* PageControl = nullptr;
    QWidget* TsRunOptions = nullptr;     // "Run Options"
    QWidget* TsOutputOptions = nullptr;  // "Output Options"
    QWidget* TsTimeSteps = nullptr;      // "Time Steps"

    // "Run Options"
    QRadioButton* RbNormalRun = nullptr;
    QRadioButton* RbSpecialRun = nullptr;
    QCheckBox* CbRepeatDrivers = nullptr;
    FieldEdit* EdRepeatDriveTime = nullptr;
    QLabel* LblTimeUnit2 = nullptr;
    QCheckBox* CbResetStates = nullptr;
    FieldEdit* EdResetStateTime = nullptr;
    QLabel* LblTimeUnit1 = nullptr;
    QPushButton* BtnOpenStates = nullptr;
    QCheckBox* CbHoldStatesConstant = nullptr;
    QCheckBox* CbRuntoSS = nullptr;
    QLabel* LblSSCriteria = nullptr;
    FieldEdit* EdSSCriteria = nullptr;
    QLabel* LblSSTime = nullptr;
    FieldEdit* EdSSTime = nullptr;

    // "Output Options"
    QRadioButton* RbOutputIntervals = nullptr;
    FieldEdit* EdOutputTimeStep = nullptr;
    QLabel* LblTimeUnit3 = nullptr;
    FieldEdit* EdOutputOffset = nullptr;
    QRadioButton* RbOutEndofRunOnly = nullptr;
    QRadioButton* RbOutputIntervalsAnnual = nullptr;
    FieldEdit* EdOutputDayofYear = nullptr;
    QLabel* LblYearlyCaution = nullptr;
    QCheckBox* CbAppendOutput = nullptr;

    // "Time Steps" (the two steps take at most 5 characters)
    QLabel* LblTimeStep = nullptr;
    FieldEdit* METimeStep = nullptr;
    QLabel* LblTimeUnit4 = nullptr;
    QLabel* LblDiscreteStep = nullptr;
    FieldEdit* MEDiscreteStep = nullptr;
    QLabel* LblTimeUnit5 = nullptr;
    QLabel* LblErrorMult = nullptr;
    FieldEdit* MeErrorMult = nullptr;
    QLabel* LblErrorMult2 = nullptr;

    // Below the pages
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    QPushButton* BtnDefaults = nullptr;

    // ---- Handlers ----
    // Fields: each acts on leaving the field or on Enter. Validation problems
    // are warned about and corrected here; a conversion error of a field
    // without a handler of its own (day of year, the two steps, the error
    // multiplier) leaves the handler as EConvertError for the general error
    // handler, with the option unchanged.
    void EdRepeatDriveTimeExit();
    void EdResetStateTimeExit();
    void EdSSCriteriaExit();
    void EdSSTimeExit();
    void EdOutputTimeStepExit();
    void EdOutputOffsetExit();
    void EdOutputDayofYearExit();
    void METimeStepExit();
    void MEDiscreteStepExit();
    void MeErrorMultExit();

    // Switches: the option follows the control.
    void RbNormalRunClick();
    void RbSpecialRunClick();
    void CbRepeatDriversClick();
    void CbResetStatesClick();
    void CbHoldStatesConstantClick();
    void CbRuntoSSClick();
    void CbRuntoSSKeyPress();
    void RbOutputIntervalsClick();
    void RbOutEndofRunOnlyClick();
    void RbOutputIntervalsAnnualClick();
    void CbAppendOutputClick();

    // Buttons.
    void BtnOpenStatesClick();
    void BtnDefaultsClick();
    void BtnOKClick();
    void BtnCancelClick();

    // Showing the dialog: the first page from the Options menu item that
    // opened it, then UpdateFmRunOptions, then OptionsAtShow := RunOptions.
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Closing by the title-bar button keeps the changes.
    void reject() override;

private:
    void OutputChoiceClick();
    void SetMarks();

    // Building the dialog: the three pages and the buttons below them, and
    // the controls that call a handler, each named as its member.
    void BuildRunOptionsPage(const QString& unit);
    void BuildOutputOptionsPage(const QString& unit);
    void BuildTimeStepsPage(const QString& unit);
    void BuildButtons();
    void AddField(const char* name, FieldEdit*& edit, void (TFmOptions::*handler)());
    void AddCheck(const char* name, const QString& caption, QCheckBox*& box, void (TFmOptions::*handler)());
    void AddRadio(const char* name, const QString& caption, QRadioButton*& button, void (TFmOptions::*handler)());
    void AddLabel(const char* name, const QString& caption, QLabel*& lbl);
};

}  // namespace quillan
