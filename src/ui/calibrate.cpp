/*
 * Builds a calibration panel of numbered slots, each a clickable label above a value box, and a
 * picker dialog listing the model's parameters. A click on a slot label sets the shared picker's
 * TargetSlot and shows it modally; the picker writes the chosen symbol into that slot's label,
 * fills the box from Params and refreshes the panel's fit. Leaving an edited box writes the parsed
 * number back into Params and sets ParamsChanged. The panel also keeps its two reload boxes in
 * step with the reload dialog's, reruns the model on request, and scores the plotted output
 * columns against the display's observations in LblFit.
 */
#include "ui/calibrate.h"
#include "chart/qtext.h"
#include "ui/desktopmodel.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "run/objective.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "ui/ReloadDlg.h"
#include "ui/TROUBLE.h"
#include "ui/display.h"
#include "ui/errorhandler.h"
#include "ui/frontend.h"
#include "ui/prompt.h"
#include "ui/windows.h"

namespace quillan {

// While this is null, clicking a slot label does nothing.
TFmParamList* FmParamList = nullptr;

namespace {

// Labels start as "Parameter 1", "Parameter 2" and so on; SlotFilled treats any label containing
// this word as empty.
const QString kEmptySlot = QStringLiteral("Parameter");

// A slot's box shows a value from its first digit, whatever its width; the
// tooltip holds the whole text.
void ShowSlotValue(QLineEdit& box, double value) {
    const QString text = Q(FormatGeneral(value));
    box.setText(text);
    // The boxes are 90 pixels wide, so the cursor goes to 0 to keep the leading digits in view.
    box.setCursorPosition(0);
    box.setToolTip(text);
}

}  // namespace

// ---- The picker ----

TFmParamList::TFmParamList(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmParamList"));
    setWindowTitle(QStringLiteral("Model Parameters"));
    // No window buttons of its own, a fixed border.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    const auto list = [this](const char* name) {
        auto* l = new ColumnList(this);
        l->setObjectName(QLatin1String(name));
        l->setSortingEnabled(false);
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        l->SetColumns(3);
        l->setMinimumSize(540, 300);
        return l;
    };
    lbParamSymbols = list("lbParamSymbols");
    lbParamNames = list("lbParamNames");
    rbParameterSymbol = new QRadioButton(QStringLiteral("Show parameter symbols"), this);
    rbParameterSymbol->setObjectName(QStringLiteral("rbParameterSymbol"));
    rbParameterName = new QRadioButton(QStringLiteral("Show parameter names"), this);
    rbParameterName->setObjectName(QStringLiteral("rbParameterName"));
    // Both lists hold the same rows, so whichever is showing can drive the selection.
    rbParameterSymbol->setChecked(true);
    btnSelect = new QPushButton(QStringLiteral("Select"), this);
    btnSelect->setObjectName(QStringLiteral("btnSelect"));
    btnSelect->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbParamSymbols);
    layout->addWidget(lbParamNames);
    auto* row = new QHBoxLayout;
    row->addWidget(rbParameterSymbol);
    row->addWidget(rbParameterName);
    row->addStretch();
    row->addWidget(btnSelect);
    row->addWidget(btnCancel);
    layout->addLayout(row);
    // A fixed-size constraint makes the dialog follow its layout, so switching lists resizes it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    lbParamNames->hide();

    connect(btnSelect, &QPushButton::clicked, this, Guarded([this] { btnSelectClick(); }));
    connect(btnCancel, &QPushButton::clicked, this, Guarded([this] { btnCancelClick(); }));
    connect(rbParameterSymbol, &QRadioButton::clicked, this, Guarded([this] { rbParameterSymbolClick(); }));
    connect(rbParameterName, &QRadioButton::clicked, this, Guarded([this] { rbParameterNameClick(); }));
    connect(lbParamSymbols, &QListWidget::itemClicked, this, Guarded([this] { lbParamSymbolsClick(); }));
    connect(lbParamNames, &QListWidget::itemClicked, this, Guarded([this] { lbParamNamesClick(); }));
    connect(lbParamSymbols, &QListWidget::itemDoubleClicked, this, Guarded([this] { btnSelectClick(); }));
    connect(lbParamNames, &QListWidget::itemDoubleClicked, this, Guarded([this] { btnSelectClick(); }));
    FormCreate();
}

void TFmParamList::FormCreate() {
    lbParamSymbols->clear();
    lbParamNames->clear();
    // List row r holds Params[r + 1]; lblParClick relies on this when it selects row i - 1.
    for (int i = 1; i <= ModelDef.NumParams; ++i) {
        lbParamSymbols->addItem(Q(Params[i].Symbol));
        lbParamNames->addItem(Q(Params[i].Name));
    }
    for (ColumnList* list : {lbParamSymbols, lbParamNames}) list->SetColumns(3);  // sized to the names now there
    if (ModelDef.NumParams > 0) {
        lbParamSymbols->setCurrentRow(0);
        lbParamNames->setCurrentRow(0);
        // Tall enough for every item in three columns, without scrolling
        // sideways.
        const int rows = (ModelDef.NumParams + 2) / 3;
        for (ColumnList* list : {lbParamSymbols, lbParamNames})
            list->setFixedHeight(std::min(
                700, rows * std::max(list->sizeHintForRow(0), list->fontMetrics().height() + 6) + 2 * list->frameWidth() + 24));
    }
}

void TFmParamList::btnSelectClick() {
    // The symbols list is read even while names are shown; the click handlers keep both lists on
    // the same row.
    const int row = lbParamSymbols->currentRow();
    if (row < 0) return;
    const QString symbol = lbParamSymbols->item(row)->text();
    const int i = GetArrayIndex(2, symbol.toStdString());
    TPnCalibrate* panel = FmDisplayData != nullptr ? FmDisplayData->pnCalibrate : nullptr;
    // A slot outside 1..kSlots, no display panel, or a lookup below 1 ends the dialog with a
    // message.
    if (TargetSlot < 1 || TargetSlot > TPnCalibrate::kSlots || panel == nullptr || i < 1) {
        CurrentPrompt().Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                                QStringLiteral("There`s a problem with the selection of a parameter"));
        reject();
        return;
    }
    for (int n = 1; n <= TPnCalibrate::kSlots; ++n) {
        // Another slot showing the same symbol keeps the dialog open; choosing the slot's own
        // symbol again passes.
        if (n != TargetSlot && panel->lblPar[n - 1]->text() == symbol) {
            CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::OK,
                                    QStringLiteral("That parameter is already displayed"));
            return;
        }
    }
    panel->lblPar[TargetSlot - 1]->setText(symbol);
    ShowSlotValue(*panel->mePar[TargetSlot - 1], Params[i].Value);
    // The box is enabled only once its slot holds a parameter.
    panel->mePar[TargetSlot - 1]->setEnabled(true);
    // Refreshed after filling, so BtnFit turns on when observations exist.
    panel->RefreshFit();
    accept();
}

void TFmParamList::btnCancelClick() { reject(); }

void TFmParamList::rbParameterSymbolClick() {
    lbParamNames->hide();
    lbParamSymbols->show();
}

void TFmParamList::rbParameterNameClick() {
    lbParamSymbols->hide();
    lbParamNames->show();
}

void TFmParamList::lbParamSymbolsClick() { lbParamNames->setCurrentRow(lbParamSymbols->currentRow()); }

void TFmParamList::lbParamNamesClick() { lbParamSymbols->setCurrentRow(lbParamNames->currentRow()); }

// ---- The panel ----

void SlotLabel::mousePressEvent(QMouseEvent* event) {
    // Emits on the left button's press, then lets the label handle the event.
    if (event->button() == Qt::LeftButton) emit clicked();
    QLabel::mousePressEvent(event);
}

TPnCalibrate::TPnCalibrate(TFmDisplayData& display, QWidget* parent) : QFrame(parent), display_(display) {
    setObjectName(QStringLiteral("pnCalibrate"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setVerticalSpacing(3);
    for (int n = 1; n <= kSlots; ++n) {
        auto* label = new SlotLabel(kEmptySlot + QStringLiteral(" %1").arg(n), this);
        label->setObjectName(QStringLiteral("lblPar%1").arg(n));
        label->setCursor(Qt::PointingHandCursor);
        label->setToolTip(QStringLiteral("Click to choose the parameter of this slot"));
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("mePar%1").arg(n));
        edit->setEnabled(false);
        edit->setFixedWidth(90);
        // The panel watches its boxes for focus loss, in eventFilter.
        edit->installEventFilter(this);
        lblPar[n - 1] = label;
        mePar[n - 1] = edit;
        grid->addWidget(label, n - 1, 0);
        grid->addWidget(edit, n - 1, 1);
        // n is captured by value, so each label reports its own slot.
        connect(label, &SlotLabel::clicked, this, Guarded([this, n] { lblParClick(n); }));
    }
    BtnRunCalibrate = new QPushButton(QStringLiteral("Run"), this);
    BtnRunCalibrate->setObjectName(QStringLiteral("BtnRunCalibrate"));
    BtnFit = new QPushButton(QStringLiteral("&Fit..."), this);
    BtnFit->setObjectName(QStringLiteral("BtnFit"));
    BtnFit->setEnabled(false);
    // A click leaves the focus where it was, and the fit gives it back
    // there: Enter after a fit does not open another one.
    BtnFit->setFocusPolicy(Qt::TabFocus);
    BtnFit->setAutoDefault(false);
    cbParams = new QCheckBox(QStringLiteral("Parameters"), this);
    cbParams->setObjectName(QStringLiteral("cbParams"));
    cbState = new QCheckBox(QStringLiteral("States"), this);
    cbState->setObjectName(QStringLiteral("cbState"));
    // Each box starts as the reload dialog's, or checked if there is no dialog.
    cbParams->setChecked(DlgReload == nullptr || DlgReload->CbParams->isChecked());
    cbState->setChecked(DlgReload == nullptr || DlgReload->CbState->isChecked());
    cbKeepPrevious = new QCheckBox(QStringLiteral("&Keep previous run"), this);
    cbKeepPrevious->setObjectName(QStringLiteral("cbKeepPrevious"));
    LblFit = new QLabel(this);
    LblFit->setObjectName(QStringLiteral("LblFit"));
    LblFit->setWordWrap(true);
    LblFit->hide();
    grid->addWidget(cbParams, kSlots, 0);
    grid->addWidget(cbState, kSlots, 1);
    grid->addWidget(BtnRunCalibrate, kSlots + 1, 0);
    grid->addWidget(BtnFit, kSlots + 1, 1);
    grid->addWidget(cbKeepPrevious, kSlots + 2, 0, 1, 2);
    grid->addWidget(LblFit, kSlots + 3, 0, 1, 2);

    connect(BtnRunCalibrate, &QPushButton::clicked, this, Guarded([this] { BtnRunCalibrateClick(); }));
    connect(cbParams, &QCheckBox::clicked, this, Guarded([this] { cbParamsClick(); }));
    connect(cbState, &QCheckBox::clicked, this, Guarded([this] { cbStateClick(); }));
    connect(BtnFit, &QPushButton::clicked, this, Guarded([this] {
                if (display_.FitHandler) display_.FitHandler();
            }));
    if (DlgReload != nullptr) {
        // The reload dialog reports its new states through these, while cbParamsClick and
        // cbStateClick push the panel's states the other way.
        DlgReload->ParamsMirror = [this](bool on) { cbParams->setChecked(on); };
        DlgReload->StateMirror = [this](bool on) { cbState->setChecked(on); };
    }
}

// n is 1-based and unchecked; callers pass 1..kSlots.
bool TPnCalibrate::SlotFilled(int n) const { return !lblPar[n - 1]->text().contains(kEmptySlot); }

QStringList TPnCalibrate::SlotSymbols() const {
    QStringList symbols;
    for (int n = 1; n <= kSlots; ++n)
        if (SlotFilled(n)) symbols << lblPar[n - 1]->text();
    return symbols;
}

void TPnCalibrate::lblParClick(int n) {
    if (FmParamList == nullptr) return;
    FmParamList->TargetSlot = n;
    // A filled slot preselects its parameter in both lists; otherwise the last row stays selected.
    if (SlotFilled(n)) {
        const int i = GetArrayIndex(2, lblPar[n - 1]->text().toStdString());
        if (i >= 1) {
            FmParamList->lbParamSymbols->setCurrentRow(i - 1);
            FmParamList->lbParamNames->setCurrentRow(i - 1);
        }
    }
    CurrentPrompt().ShowModal(*FmParamList);
}

bool TPnCalibrate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (int n = 1; n <= kSlots; ++n)
            if (watched == mePar[n - 1]) RunCommand([this, n] { meParExit(n); });
    }
    return QFrame::eventFilter(watched, event);
}

void TPnCalibrate::meParExit(int n) {
    // The warning box and the returned focus can cause further focus-out events; exiting_ makes
    // those nested calls return, and Reset clears it on every way out, exceptions included.
    if (exiting_ || !SlotFilled(n)) return;
    exiting_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{exiting_};
    QLineEdit* box = mePar[n - 1];
    const int i = GetArrayIndex(2, lblPar[n - 1]->text().toStdString());
    // Only a box the user changed writes back; setText in ShowSlotValue clears the modified flag.
    if (box->isModified() && i >= 1) {
        double value = 0;
        if (TryStrToFloat(box->text().trimmed().toStdString(), value)) {
            Params[i].Value = value;
            ParamsChanged = true;
        } else {
            CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::OK,
                                    QStringLiteral("Please choose a number"));
            // The refresh below puts the stored value back in place of the rejected text.
            box->setFocus(Qt::OtherFocusReason);
        }
    }
    refreshMeParCalibrate();
}

void TPnCalibrate::refreshMeParCalibrate() {
    for (int n = 1; n <= kSlots; ++n) {
        if (!SlotFilled(n)) continue;
        const int i = GetArrayIndex(2, lblPar[n - 1]->text().toStdString());
        if (i >= 1) ShowSlotValue(*mePar[n - 1], Params[i].Value);
    }
    // Fit is possible only with observations and at least one filled slot.
    BtnFit->setEnabled(!display_.Observations.items.empty() && !SlotSymbols().isEmpty());
}

void TPnCalibrate::BtnRunCalibrateClick() {
    if (CurrentPrompt().Message(Prompt::Kind::Confirmation, Prompt::Buttons::YesNo,
                                QStringLiteral("Rerun model using current run options?")) != Prompt::Answer::Yes)
        return;
    // The reload, as the boxes choose, happens before the run, and the output file is read after
    // it.
    ReloadAsChosen();
    if (FmShellMain != nullptr) FmShellMain->BtnRunClick();
    display_.LoadOutputFile();
    // A visible trouble window is brought to the front after the run.
    if (FmTrouble != nullptr && FmTrouble->isVisible()) {
        FmTrouble->raise();
        FmTrouble->activateWindow();
    }
}

void TPnCalibrate::ReloadAsChosen() { ReloadAsChosen(DesktopContext()); }

void TPnCalibrate::ReloadAsChosen(RunContext& context) {
    // Nothing to take over with both boxes clear: the file is not read.
    if (DlgReload != nullptr && (cbParams->isChecked() || cbState->isChecked())) DlgReload->ReloadInto(context);
}

void TPnCalibrate::cbParamsClick() {
    if (DlgReload != nullptr) DlgReload->CbParams->setChecked(cbParams->isChecked());
}

void TPnCalibrate::cbStateClick() {
    if (DlgReload != nullptr) DlgReload->CbState->setChecked(cbState->isChecked());
}

void TPnCalibrate::RefreshFit() {
    BtnFit->setEnabled(!display_.Observations.items.empty() && !SlotSymbols().isEmpty());
    if (display_.Observations.items.empty()) {
        LblFit->hide();
        return;
    }
    LblFit->show();
    const OutputTable& table = display_.Table;
    // Column 0 of the table supplies the times.
    const int rows = table.DataRowCount();
    ModelRows model;
    model.times.resize(rows);
    for (int r = 0; r < rows; ++r) model.times[r] = table.RawValue(0, r);
    // The output columns each table column shows, looked up once.
    std::vector<std::vector<int>> shownAs(table.ColumnCount());
    for (int col = 1; col <= OutputColumnCount(); ++col)
        if (const int c = table.FindColumn(OutputColumnName(col)); c >= 0) shownAs[c].push_back(col);
    // The plotted series, each with the output column it shows, at the
    // file's full precision as a fit's runs compute them.
    for (const QString& name : display_.YSeries) {
        const int c = table.FindColumn(name.toStdString());
        if (c < 0) continue;
        // One plotted series fills every output column it stands for.
        for (const int col : shownAs[c]) {
            std::vector<double>& values = model.columns[col];
            values.resize(rows);
            for (int r = 0; r < rows; ++r) values[r] = table.RawValue(c, r);
        }
    }
    QString text;
    try {
        // With no matched columns or no rows, Evaluate is skipped and a default ObjectiveValue is
        // used.
        const ObjectiveValue fit = model.columns.empty() || rows == 0
                                       ? ObjectiveValue{}
                                       : Objective(display_.Observations).Evaluate(model);
        if (fit.used == 0) {
            text = QStringLiteral("Fit: no observation of the plotted series");
        } else {
            text = QStringLiteral("Fit: %1 (%2 observations)")
                       .arg(Q(FormatTableValue(fit.sum)))
                       .arg(fit.used);
        }
        // Observations outside the run's times are counted on a second line.
        if (fit.leftOut > 0) text += QStringLiteral("\n%1 outside the run's times").arg(fit.leftOut);
    } catch (const std::exception& e) {
        // An evaluation error becomes the label text instead of leaving this handler.
        text = QStringLiteral("Fit: ") + QString::fromLocal8Bit(e.what());
    }
    LblFit->setText(text);
}

}  // namespace quillan
