// The reload dialog: takes the parameter values, the state values, or both
// back from the current parameter file.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace quillan {

struct RunContext;

class TDlgReload : public QDialog {
    Q_OBJECT
public:
    explicit TDlgReload(QWidget* parent = nullptr);

    QPlainTextEdit* MoDirections;
    QCheckBox* CbParams;
    QCheckBox* CbState;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The calibration panel's "Parameters" and "States" boxes follow these
    // check boxes; the output display installs the mirrors when it exists.
    std::function<void(bool)> ParamsMirror;
    std::function<void(bool)> StateMirror;

    // Reloads the desktop's model from ParamFileName as the check boxes say.
    // Reads into scratch copies: a failed read takes nothing over.
    void OKBtnClick();
    // The same for any run context: its parameters, states or both from its
    // own parameter file; its residual and unsaved mark change as OK's do.
    void ReloadInto(RunContext& context) const;
    void CbParamsClick();
    void CbStateClick();
};

}  // namespace quillan
