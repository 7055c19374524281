// Calibration beside the chart: four parameter slots whose values are typed
// straight into the model's parameters, a re-run with the current run
// options, the parameter picker, and the fit of the plotted series to the
// loaded observations.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace quillan {

struct RunContext;
class TFmDisplayData;
class ColumnList;

// The picker: every parameter by symbol or by name, in three columns.
class TFmParamList : public QDialog {
    Q_OBJECT
public:
    explicit TFmParamList(QWidget* parent = nullptr);

    ColumnList* lbParamSymbols;
    ColumnList* lbParamNames;
    QRadioButton* rbParameterSymbol;
    QRadioButton* rbParameterName;
    QPushButton* btnSelect;
    QPushButton* btnCancel;
    int TargetSlot = 0;

    void FormCreate();
    void btnSelectClick();
    void btnCancelClick();
    void rbParameterSymbolClick();
    void rbParameterNameClick();
    void lbParamSymbolsClick();
    void lbParamNamesClick();
};

// A label that reports clicks.
class SlotLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class TPnCalibrate : public QFrame {
    Q_OBJECT
public:
    explicit TPnCalibrate(TFmDisplayData& display, QWidget* parent = nullptr);

    static constexpr int kSlots = 4;
    SlotLabel* lblPar[kSlots];  // lblPar1..lblPar4
    QLineEdit* mePar[kSlots];    // mePar1..mePar4
    QPushButton* BtnRunCalibrate;
    QCheckBox* cbParams;
    QCheckBox* cbState;
    QCheckBox* cbKeepPrevious;
    QPushButton* BtnFit;
    QLabel* LblFit;

    // Whether slot n (1..4) holds a parameter.
    bool SlotFilled(int n) const;
    // The symbols of the slots that hold a parameter, top to bottom.
    QStringList SlotSymbols() const;

    void lblParClick(int n);
    void meParExit(int n);
    void refreshMeParCalibrate();
    void BtnRunCalibrateClick();
    // The reload dialog's OK action with the panel's two boxes: the
    // parameters, the states, both or neither from the parameter file. The
    // panel's Run starts with it on the desktop's model; a fit makes its
    // start state with it on a copy, the trials starting as Run would.
    void ReloadAsChosen();
    void ReloadAsChosen(RunContext& context);
    void cbParamsClick();
    void cbStateClick();
    // The fit of the plotted series to the observations, and Fit's state.
    void RefreshFit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TFmDisplayData& display_;
    bool exiting_ = false;
};

}  // namespace quillan
