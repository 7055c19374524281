/*
 * Lets the user pick series for the output display's current axis. FormShow fills the list and
 * copies the display's current choice in, OKBtnClick copies the new choice back, and Cancel leaves
 * the display untouched. For the X axis the choice is one series name held in XSeriesName. For the
 * Y axis it is the selected rows of the display's own LbxSeries, matched row by row. FmSeries
 * points at the live instance.
 */
#include "ui/SeriesForm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/display.h"
#include "ui/windows.h"

namespace quillan {

TFmSeries* FmSeries = nullptr;

TFmSeries::TFmSeries(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmSeries"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    LbxChooseSeries = new ColumnList(this);
    LbxChooseSeries->setObjectName(QStringLiteral("LbxChooseSeries"));
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    BtnClearSelection = new QPushButton(QStringLiteral("Clear Selection"), this);
    BtnClearSelection->setObjectName(QStringLiteral("BtnClearSelection"));
    OKBtn->setDefault(true);
    CancelBtn->setAutoDefault(false);
    BtnClearSelection->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnClearSelection);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LbxChooseSeries, 1);
    layout->addLayout(buttons);
    resize(640, 420);

    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnClearSelection, &QPushButton::clicked, this, [this] { BtnClearSelectionClick(); });
    FmSeries = this;
}

TFmSeries::~TFmSeries() {
    // The global is cleared only if it still names this instance.
    if (FmSeries == this) FmSeries = nullptr;
}

void TFmSeries::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFmSeries::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Columns are refitted to the new width only while a display exists.
    if (FmDisplayData != nullptr) FmDisplayData->FitListColumns(*LbxChooseSeries);
}

void TFmSeries::FormShow() {
    TFmDisplayData* display = FmDisplayData;
    if (display == nullptr) return;
    TFmDisplayData::FillListBox(*LbxChooseSeries);
    display->FitListColumns(*LbxChooseSeries);
    if (display->AxisIsX) {
        setWindowTitle(QStringLiteral("Independent Axis - Choose one series."));
        LbxChooseSeries->setSelectionMode(QAbstractItemView::SingleSelection);
        BtnClearSelection->hide();
        BtnClearSelection->setEnabled(false);
        // Selects the row whose text matches XSeriesName. With no match nothing is selected, and
        // OK then keeps the old name.
        for (int i = 0; i < LbxChooseSeries->count(); ++i)
            if (LbxChooseSeries->item(i)->text() == display->XSeriesName) {
                LbxChooseSeries->setCurrentRow(i);
                LbxChooseSeries->item(i)->setSelected(true);
            }
    } else {
        setWindowTitle(QStringLiteral("Dependent Axis - Choose series."));
        LbxChooseSeries->setSelectionMode(QAbstractItemView::MultiSelection);
        BtnClearSelection->show();
        BtnClearSelection->setEnabled(true);
        // Row i here is paired with row i there, up to the shorter list; with 8 rows here and 6 in
        // LbxSeries, only the first 6 are copied.
        const int n = std::min(LbxChooseSeries->count(), display->LbxSeries->count());
        for (int i = 0; i < n; ++i) LbxChooseSeries->item(i)->setSelected(display->LbxSeries->item(i)->isSelected());
    }
}

void TFmSeries::OKBtnClick() {
    TFmDisplayData* display = FmDisplayData;
    if (display != nullptr) {
        if (display->AxisIsX) {
            const QList<QListWidgetItem*> chosen = LbxChooseSeries->selectedItems();
            // An empty selection leaves XSeriesName as it was.
            if (!chosen.isEmpty()) display->XSeriesName = chosen.first()->text();
        } else {
            const int n = std::min(LbxChooseSeries->count(), display->LbxSeries->count());
            for (int i = 0; i < n; ++i) display->LbxSeries->item(i)->setSelected(LbxChooseSeries->item(i)->isSelected());
        }
    }
    // Accepts even with no display, in which case nothing is copied.
    accept();
}

void TFmSeries::BtnClearSelectionClick() { LbxChooseSeries->clearSelection(); }

}  // namespace quillan
