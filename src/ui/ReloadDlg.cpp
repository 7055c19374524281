/*
 * Builds the reload dialog and carries out a reload. The file is read into scratch copies of the
 * context's states and parameters, and only the groups whose check boxes are ticked are copied
 * back. OK runs the reload through RunCommand and closes the dialog only when that succeeds;
 * Cancel rejects it. Ticking either box also feeds an optional mirror callback, so another panel
 * can follow the box.
 */
#include "ui/ReloadDlg.h"
#include "ui/desktopmodel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "files/paramfile.h"
#include "model/stypes.h"
#include "ui/errorhandler.h"
#include "ui/prompt.h"

namespace quillan {

TDlgReload::TDlgReload(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DlgReload"));
    setWindowTitle(QStringLiteral("Dialog"));
    CenterOnScreen(*this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    MoDirections = new QPlainTextEdit(this);
    MoDirections->setObjectName(QStringLiteral("MoDirections"));
    MoDirections->setPlainText(QStringLiteral("Choose which items to reload from the parameter \n"
                                              "file. Changes to parameters or state variables \n"
                                              "which haven't been saved will be lost when you \n"
                                              "reload."));
    MoDirections->setReadOnly(true);
    MoDirections->setFrameShape(QFrame::NoFrame);
    MoDirections->setFocusPolicy(Qt::NoFocus);
    // The memo's background takes the window colour, so the read-only directions look like plain
    // dialog text rather than an input field.
    QPalette palette = MoDirections->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    MoDirections->setPalette(palette);
    // Leaves room for five lines plus 8 pixels; with a line spacing of 16 the box is 16*5+8 = 88
    // pixels high.
    MoDirections->setFixedHeight(MoDirections->fontMetrics().lineSpacing() * 5 + 8);

    CbParams = new QCheckBox(QStringLiteral("Parameters"), this);
    CbParams->setObjectName(QStringLiteral("CbParams"));
    CbParams->setChecked(true);
    CbState = new QCheckBox(QStringLiteral("State Variables"), this);
    CbState->setObjectName(QStringLiteral("CbState"));
    CbState->setChecked(true);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MoDirections);
    layout->addWidget(CbParams);
    layout->addWidget(CbState);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setFixedSize(380, 220);

    connect(OKBtn, &QPushButton::clicked, this, [this] {
        // A failed reload leaves the dialog open: nothing was taken over.
        if (RunCommand([this] { OKBtnClick(); })) accept();
    });
    // Escape rejects the dialog as Cancel does.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(CbParams, &QCheckBox::clicked, this, Guarded([this] { CbParamsClick(); }));
    connect(CbState, &QCheckBox::clicked, this, Guarded([this] { CbStateClick(); }));
}

void TDlgReload::OKBtnClick() { ReloadInto(DesktopContext()); }

void TDlgReload::ReloadInto(RunContext& context) const {
    // The read fills these copies, not the context's own arrays, so a throw leaves States and
    // Params as they were.
    statearray scratchStates = context.States;
    paramarray scratchParams = context.Params;
    // Saved before the read because ReadParamFile is handed the whole context, and the unsaved
    // mark must be put back if the read throws.
    const bool paramsChangedBefore = context.ParamsChanged;
    double residual = context.TotalResidual;
    try {
        ReadParamFile(context, context.ParamFileName, context.ModelDef.NumParams, scratchParams, residual,
                      scratchStates, context.ModelDef.NumStates);
    } catch (...) {
        // Unsaved edits are still in memory: keep them marked as unsaved.
        context.ParamsChanged = paramsChangedBefore;
        throw;
    }
    // The residual is taken over whatever the boxes say, even when neither box is ticked.
    context.TotalResidual = residual;
    const bool params = CbParams->isChecked();
    const bool states = CbState->isChecked();
    // Each group is copied only when its box is ticked. For example, with Parameters alone ticked,
    // Params is replaced and States keeps its edits.
    if (params) context.Params = scratchParams;
    if (states) context.States = scratchStates;
    // Only a full reload leaves nothing unsaved. After a partial one the
    // values not taken over may still hold edits, so the Exit question must
    // still come up for them.
    context.ParamsChanged = (params && states) ? false : paramsChangedBefore;
}

void TDlgReload::CbParamsClick() {
    // The mirror is optional; with none installed, the click changes only this box.
    if (ParamsMirror) ParamsMirror(CbParams->isChecked());
}

void TDlgReload::CbStateClick() {
    if (StateMirror) StateMirror(CbState->isChecked());
}

}  // namespace quillan
