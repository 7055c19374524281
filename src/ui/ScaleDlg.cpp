/*
 * Edits one chart axis of the output display. The axis type goes to the display as soon as focus
 * leaves the type group, or when OK or Cancel is pressed; the range goes over only on OK. A single
 * instance is reachable through DlgScale, which the constructor sets and the destructor clears.
 * FormShow reloads the controls from the chart each time the dialog is shown. Editing a range box
 * unticks Auto Scale, and OK then sends either an automatic scale or the three typed numbers for
 * the axis that AxisIsX names.
 */
#include "ui/ScaleDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "chart/qtext.h"
#include "model/numbers.h"
#include "ui/display.h"
#include "ui/errorhandler.h"
#include "ui/windows.h"

namespace quillan {

TDlgScale* DlgScale = nullptr;

TDlgScale::TDlgScale(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DlgScale"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    RGAxisType = new QGroupBox(QStringLiteral("Axis Type"), this);
    RGAxisType->setObjectName(QStringLiteral("RGAxisType"));
    RbLinear = new QRadioButton(QStringLiteral("Li&near"), RGAxisType);
    RbLogarithmic = new QRadioButton(QStringLiteral("Lo&garithmic"), RGAxisType);
    RbLinear->setChecked(true);
    auto* types = new QHBoxLayout(RGAxisType);
    types->addWidget(RbLinear);
    types->addWidget(RbLogarithmic);

    LblScale = new QLabel(QStringLiteral("Scale"), this);
    // Makes a range box with its buddy label, so the label's & key focuses the box, and reports
    // each finished edit to EditExit.
    const auto box = [this](const char* caption, const char* name, QLabel*& label) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        label = new QLabel(QLatin1String(caption), this);
        label->setBuddy(edit);
        connect(edit, &QLineEdit::editingFinished, this, [this, edit] { EditExit(edit); });
        return edit;
    };
    EdMinValue = box("&Minimum", "EdMinValue", LblMinValue);
    EdMaxValue = box("Ma&ximum", "EdMaxValue", LblMaxValue);
    EdIncrem = box("&Increment", "EdIncrem", LblIncrem);
    // The increment box stays hidden, but OKBtnClick still reads its text and passes it on.
    EdIncrem->hide();
    LblIncrem->hide();
    CBAuto = new QCheckBox(QStringLiteral("&Auto Scale"), this);
    CBAuto->setObjectName(QStringLiteral("CBAuto"));
    OKBtn = new QPushButton(QStringLiteral("&OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = new QPushButton(QStringLiteral("&Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    OKBtn->setDefault(true);
    CancelBtn->setAutoDefault(false);

    auto* range = new QGridLayout;
    range->addWidget(LblScale, 0, 0, 1, 2);
    range->addWidget(LblMinValue, 1, 0);
    range->addWidget(EdMinValue, 1, 1);
    range->addWidget(LblMaxValue, 2, 0);
    range->addWidget(EdMaxValue, 2, 1);
    range->addWidget(LblIncrem, 3, 0);
    range->addWidget(EdIncrem, 3, 1);
    range->addWidget(CBAuto, 4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RGAxisType);
    layout->addLayout(range);
    layout->addLayout(buttons);

    for (QRadioButton* b : {RbLinear, RbLogarithmic})
        connect(b, &QRadioButton::clicked, this, [this] { typeTouched_ = true; });
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget* old, QWidget* now) { FocusChanged(old, now); });
    // A click on a button takes the focus from the group, so the type
    // applies first, whether the dialog then closes with OK or Cancel.
    connect(OKBtn, &QPushButton::pressed, this, [this] { RGAxisTypeExit(); });
    connect(CancelBtn, &QPushButton::pressed, this, [this] { RGAxisTypeExit(); });
    connect(OKBtn, &QPushButton::clicked, this, Guarded([this] { OKBtnClick(); }));
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    DlgScale = this;
}

// The focus moves while the controls go: stop watching it first.
TDlgScale::~TDlgScale() {
    disconnect(focusWatch_);
    // The global is cleared only if it still points at this dialog, so a newer instance stays
    // registered.
    if (DlgScale == this) DlgScale = nullptr;
}

int TDlgScale::AxisTypeIndex() const { return RbLogarithmic->isChecked() ? 1 : 0; }

void TDlgScale::FocusChanged(QWidget* old, QWidget* now) {
    // A widget counts as inside the group when the group box is its ancestor; null, as when focus
    // leaves the application, counts as outside.
    const auto inGroup = [this](QWidget* w) { return w != nullptr && RGAxisType->isAncestorOf(w); };
    if (inGroup(old) && !inGroup(now)) RGAxisTypeExit();
}

void TDlgScale::RGAxisTypeExit() {
    if (!typeTouched_ || FmDisplayData == nullptr) return;
    typeTouched_ = false;
    // The type is applied at once to the axis AxisIsX names. typeTouched_ is cleared first, so
    // when several triggers fire (focus change, button press, OK), one choice is applied only
    // once.
    FmDisplayData->SetAxisLogarithmic(FmDisplayData->AxisIsX, AxisTypeIndex() == 1);
}

void TDlgScale::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TDlgScale::FormShow() {
    TFmDisplayData* display = FmDisplayData;
    if (display == nullptr) return;
    typeTouched_ = false;
    const bool x = display->AxisIsX;
    setWindowTitle(x ? QStringLiteral("Independent Axis") : QStringLiteral("Dependent Axis"));
    // For the X axis, the automatic range is recomputed before the settings are read, so the boxes
    // show the values after that step.
    if (x) display->ChOutput->RecomputeAutomatic(true);
    const TAxisSettings axis = display->ChOutput->AxisSettings(x);
    (axis.logarithmic ? RbLogarithmic : RbLinear)->setChecked(true);
    EdMinValue->setText(Q(FormatGeneral(axis.minimum)));
    EdMaxValue->setText(Q(FormatGeneral(axis.maximum)));
    EdIncrem->setText(Q(FormatGeneral(axis.increment)));
    // Marks all three boxes unedited, so EditExit unticks Auto Scale only after the user types.
    for (QLineEdit* e : {EdMinValue, EdMaxValue, EdIncrem}) e->setModified(false);
    // The left axis: its automatic maximum (the same setting here).
    CBAuto->setChecked(axis.automatic);
}

void TDlgScale::EditExit(QLineEdit* box) {
    // An unmodified box returns at once. Clearing the flag makes a second call for the same edit
    // do nothing, as with the editingFinished call followed by the one OK makes.
    if (!box->isModified()) return;
    box->setModified(false);
    CBAuto->setChecked(false);
}

void TDlgScale::OKBtnClick() {
    TFmDisplayData* display = FmDisplayData;
    // Whatever happens below, the dialog closes.
    struct Close {
        TDlgScale* dialog;
        // The destructor accepts on every way out: the early return, the auto-scale return, and an
        // exception thrown by SetAxisScale alike.
        ~Close() { dialog->accept(); }
    } close{this};
    if (display == nullptr) return;
    RGAxisTypeExit();
    // Catches an edit that editingFinished has not yet reported, so it still unticks Auto before
    // the boxes are read below.
    for (QLineEdit* e : {EdMinValue, EdMaxValue, EdIncrem}) EditExit(e);
    if (CBAuto->isChecked()) {
        // Auto Scale sends no numbers, and the typed range is ignored.
        display->SetAxisScale(display->AxisIsX, true);
        return;
    }
    const double minimum = StrToFloat(EdMinValue->text().toStdString());
    const double maximum = StrToFloat(EdMaxValue->text().toStdString());
    const double increment = StrToFloat(EdIncrem->text().toStdString());
    display->SetAxisScale(display->AxisIsX, false, increment, minimum, maximum);
}

}  // namespace quillan
