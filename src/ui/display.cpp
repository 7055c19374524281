/*
 * Reads a run's output file into Table and shows it either as a chart (ChOutput with the
 * calibration corner panel, the series list and the "Plot as" choice) or as a table
 * (OutputTableView over OutputTableModel, whose first column stays fixed while the rest scroll
 * sideways), as TableMode chooses. Each show goes through FormShow, which reads the file again
 * while ReloadOnShow is set, swaps the widgets of the two views, lays them out by hand in Arrange
 * and, in chart view, redraws after a load. A chart update takes the selected names from
 * LbxSeries, draws them from Table and then lays observations, fit overlays and posterior bands
 * over them. The model and the view read Table by reference, so the destructor removes them before
 * the window's other members go. FmDisplayData points at the live window from construction until
 * its destructor.
 */
#include "ui/display.h"
#include "chart/qtext.h"
#include "ui/desktopmodel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QPrinter>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/stypes.h"
#include "ui/ScaleDlg.h"
#include "ui/SeriesForm.h"
#include "ui/TROUBLE.h"
#include "ui/calibrate.h"
#include "ui/BandDlg.h"
#include "ui/FitDlg.h"
#include "ui/errorhandler.h"
#include "ui/frontend.h"
#include "ui/prompt.h"
#include "ui/windows.h"

namespace quillan {

// Set in the constructor. The destructor clears it only while it still points at that window, so a
// newer window's pointer stays.
TFmDisplayData* FmDisplayData = nullptr;

namespace {

// Width in pixels of every column of both table views until FitAllColumns or the user resizes it.
constexpr int kDefaultColumnWidth = 65;

// The values of the model's parameters, to tell whether they have changed.
std::vector<double> CurrentParamValues() {
    // Params is numbered from 1 to ModelDef.NumParams and is read in that order. Two snapshots
    // therefore compare equal only when every value matches, which is how UpdateChart tells that a
    // drawn band was made with other parameters.
    std::vector<double> values;
    for (int i = 1; i <= ModelDef.NumParams; ++i) values.push_back(Params[i].Value);
    return values;
}

// A series list's item: the list keeps its items in case-insensitive
// alphabetical order.
class SeriesItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    // Used by sortItems and by the list's sorting. It compares without case, so "alpha" sorts
    // before "Beta", while a plain comparison of the texts would put "Beta" first.
    bool operator<(const QListWidgetItem& other) const override {
        return QString::compare(text(), other.text(), Qt::CaseInsensitive) < 0;
    }
};

}  // namespace

// ---- Column list ----

ColumnList::ColumnList(QWidget* parent) : QListWidget(parent) {
    // Items run down and wrap into new columns. With the vertical scroll bar off, names that do
    // not fit make the list scroll sideways. Sorting keeps SeriesItem's order as items are added.
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSortingEnabled(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ColumnList::SetColumns(int columns) {
    // A count of zero or below is taken as one column, so Relayout never divides by zero.
    columns_ = std::max(1, columns);
    Relayout();
}

void ColumnList::resizeEvent(QResizeEvent* event) {
    // The base class runs first so that viewport()->width() is already the new width when Relayout
    // reads it.
    QListWidget::resizeEvent(event);
    Relayout();
}

void ColumnList::Relayout() {
    // Never narrower than the longest name: fewer columns (and scrolling
    // sideways) rather than cut names.
    int longest = 0;
    const QFontMetrics metrics = fontMetrics();
    for (int i = 0; i < count(); ++i) longest = std::max(longest, metrics.horizontalAdvance(item(i)->text()));
    // Each column is the longest name plus the focus margin on both sides and 12 more pixels.
    const int itemWidth = longest + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 12;
    const int available = std::max(1, viewport()->width());
    // The count is what fits, capped by columns_. Example: viewport 600 and itemWidth 150 fit 4;
    // with columns_ 3 that gives 3 columns of 200. With a viewport of 100, 100 / 150 is 0, which
    // is clamped to 1, and the 150-wide column makes the list scroll.
    const int columns = std::clamp(available / std::max(1, itemWidth), 1, columns_);
    const int width = std::max(itemWidth, available / columns);
    setGridSize(QSize(width, metrics.height() + 4));
    // Items of one size: that of a whole column, not of the first name.
    for (int i = 0; i < count(); ++i) item(i)->setSizeHint(QSize(width, metrics.height() + 4));
}

namespace {

// Number cells show their whole text or "#" marks (see ShownNumber).
class NumberCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        // initStyleOption fills opt.text from the model's display text. Only then can it be
        // swapped for the "#" form.
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        if (index.row() > 0) {  // view row 0 holds the units, text
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
            // The room is the cell's width less the focus margin and one pixel on each side.
            opt.text = OutputTableView::ShownNumber(opt.text, opt.fontMetrics, opt.rect.width() - 2 * margin);
        }
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }
};

}  // namespace

// ---- Table model ----

int OutputTableModel::rowCount(const QModelIndex& parent) const {
    // Grid rows 0 and 1 appear in the horizontal header (see headerData), so view row r is grid
    // row r + 2. A grid of 12 rows gives 10 view rows.
    return parent.isValid() ? 0 : table_.RowCount() - 2;
}

int OutputTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : table_.ColumnCount();
}

QVariant OutputTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row() + 2;  // grid numbering
    // The tooltip carries the same text, so a number the delegate shows as "#" marks can still be
    // read whole.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return Q(table_.CellText(index.column(), row));
    if (role == Qt::TextAlignmentRole && row >= OutputTable::kHeaderRows)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant OutputTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers get nothing; this view hides its vertical header anyway.
    if (orientation != Qt::Horizontal || section < 0 || section >= table_.ColumnCount()) return {};
    // A two-line heading from grid rows 0 and 1 of the column.
    if (role == Qt::DisplayRole) return Q(table_.CellText(section, 0) + "\n" + table_.CellText(section, 1));
    if (role == Qt::ToolTipRole) return Q(table_.Name(section) + " (" + table_.Units(section) + ")");
    return {};
}

// ---- Table view ----

OutputTableView::OutputTableView(const OutputTable& table, QWidget* parent)
    : QTableView(parent), table_(table), frozen_(new QTableView(this)) {
    setObjectName(QStringLiteral("SgModelOutput"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    verticalHeader()->hide();
    // Both views use the same fixed row height, so the rows of the fixed column line up with the
    // rows beside it.
    const int rowHeight = fontMetrics().height() + 6;
    for (QTableView* v : {static_cast<QTableView*>(this), frozen_}) {
        v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        v->verticalHeader()->setDefaultSectionSize(rowHeight);
        v->horizontalHeader()->setDefaultSectionSize(kDefaultColumnWidth);
        v->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        v->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    }
    // Both views paint through the number delegate, so the fixed column shows "#" marks the same
    // way.
    for (QTableView* v : {static_cast<QTableView*>(this), frozen_}) v->setItemDelegate(new NumberCellDelegate(v));
    // frozen_ is a second view over the same model that shows only column 0. It is laid over the
    // left edge of this view so the time column stays in place while the others scroll sideways.
    frozen_->setObjectName(QStringLiteral("SgModelOutputTime"));
    frozen_->setFocusPolicy(Qt::NoFocus);
    frozen_->verticalHeader()->hide();
    frozen_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    frozen_->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
    // Puts the viewport below frozen_, so the fixed column draws on top of this view's own column
    // 0.
    viewport()->stackUnder(frozen_);
    // Widening column 0 in this view widens it in the fixed view too, and resizes the fixed view
    // to match.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int index, int, int size) {
        if (index == 0) {
            frozen_->setColumnWidth(0, size);
            UpdateFrozenGeometry();
        }
    });
    // The vertical scroll bars follow each other both ways, so wheeling over the fixed column
    // scrolls the table. QAbstractSlider signals only on a change of value, so the pair settles
    // after one round.
    connect(frozen_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, frozen_->verticalScrollBar(),
            &QAbstractSlider::setValue);
}

void OutputTableView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    frozen_->setModel(model);
    // Sharing the selection model makes a click in the fixed column select the same cell in this
    // view.
    frozen_->setSelectionModel(selectionModel());
    // A model reset can change the column count, so on every reset every column of the fixed view
    // but the first is hidden again and its width and geometry are refreshed.
    const auto hideOthers = [this] {
        for (int c = 1; c < frozen_->model()->columnCount(); ++c) frozen_->setColumnHidden(c, true);
        frozen_->setColumnWidth(0, columnWidth(0));
        UpdateFrozenGeometry();
    };
    connect(model, &QAbstractItemModel::modelReset, this, hideOthers);
    hideOthers();
}

void OutputTableView::UpdateFrozenGeometry() {
    // Placed inside the frame, exactly as wide as column 0 and tall enough to cover the header and
    // the viewport. Its header height is matched so its heading sits level with the others.
    frozen_->setGeometry(frameWidth(), frameWidth(), columnWidth(0),
                         viewport()->height() + horizontalHeader()->height());
    frozen_->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
}

void OutputTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    UpdateFrozenGeometry();
}

QModelIndex OutputTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = QTableView::moveCursor(cursorAction, modifiers);
    // Keep the current cell clear of the fixed time column.
    if (cursorAction == MoveLeft && current.column() > 0 &&
        visualRect(current).topLeft().x() < frozen_->columnWidth(0)) {
        const int newValue = horizontalScrollBar()->value() + visualRect(current).topLeft().x() -
                             frozen_->columnWidth(0);
        horizontalScrollBar()->setValue(newValue);
    }
    return current;
}

void OutputTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // Column 0 is always visible in the fixed view. Scrolling to it would jump this view to its
    // left end, so the scroll goes to the same row in the column just right of the fixed one,
    // which keeps the horizontal position.
    if (index.column() > 0) QTableView::scrollTo(index, hint);
    else QTableView::scrollTo(model()->index(index.row(), columnAt(frozen_->columnWidth(0) + 1)), hint);
}

void OutputTableView::keyPressEvent(QKeyEvent* event) {
    // The Copy shortcut copies this view's own text form of the selection rather than the base
    // class's.
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QString OutputTableView::SelectionAsText() const {
    // The selection as ranges of view rows and columns; none means all.
    std::vector<QItemSelectionRange> ranges;
    if (selectionModel() != nullptr)
        for (const QItemSelectionRange& r : selectionModel()->selection()) ranges.push_back(r);
    const int cols = table_.ColumnCount();
    const int dataRows = table_.DataRowCount();
    // Columns and rows are the unions over all ranges. With no selection, every column and every
    // data row is used.
    std::vector<char> colUsed(cols, ranges.empty() ? 1 : 0);
    std::vector<char> rowUsed(dataRows, ranges.empty() ? 1 : 0);
    for (const QItemSelectionRange& r : ranges) {
        // Example: view rows 1 to 2 in column 3 and view row 5 in column 4 use columns 3 and 4 and
        // data rows 0, 1 and 4.
        for (int c = r.left(); c <= r.right() && c < cols; ++c) colUsed[c] = 1;
        // View row 0 is the units row, always written on top.
        for (int v = std::max(1, r.top()); v <= r.bottom() && v - 1 < dataRows; ++v) rowUsed[v - 1] = 1;
    }
    // Whether one cell lies in some range, after mapping data row r back to view row r + 1. A used
    // row and column can still meet outside every range, as data row 4 and column 3 do in the
    // example above.
    const auto selected = [&](int dataRow, int c) {
        if (ranges.empty()) return true;
        for (const QItemSelectionRange& r : ranges)
            if (r.left() <= c && c <= r.right() && r.top() <= dataRow + 1 && dataRow + 1 <= r.bottom()) return true;
        return false;
    };
    std::vector<int> columns;
    for (int c = 0; c < cols; ++c)
        if (colUsed[c]) columns.push_back(c);
    std::string text;
    // Two heading lines, grid rows 1 and 2, for the used columns only, followed by CRLF as the
    // data lines are.
    for (int heading : {1, 2}) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) text += '\t';
            text += table_.CellText(columns[i], heading);
        }
        text += "\r\n";
    }
    char buf[48];
    for (int r = 0; r < dataRows; ++r) {
        if (!rowUsed[r]) continue;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) text += '\t';
            // A cell outside every range stays empty between its tabs, so the columns still line
            // up when pasted. AppendValueText writes into buf and returns the count of characters
            // to append.
            if (selected(r, columns[i])) text.append(buf, table_.AppendValueText(buf, columns[i], r));
        }
        text += "\r\n";
    }
    return QString::fromStdString(text);
}

QString OutputTableView::ShownNumber(const QString& text, const QFontMetrics& metrics, int room) {
    // The text is returned whole when it fits. Otherwise a row of "#" marks is returned, as many
    // as fit and at least one. Example: room 40 and a "#" 8 pixels wide give "#####"; a room of
    // zero or less gives "#".
    if (metrics.horizontalAdvance(text) <= room) return text;
    return QString(std::max(1, room / std::max(1, metrics.horizontalAdvance(QLatin1Char('#')))), QLatin1Char('#'));
}

void OutputTableView::FitAllColumns() {
    // Only this view is sized to its contents. The fixed view then copies column 0's new width and
    // is placed again.
    resizeColumnsToContents();
    frozen_->setColumnWidth(0, columnWidth(0));
    UpdateFrozenGeometry();
}

void OutputTableView::CopySelection() { QApplication::clipboard()->setText(SelectionAsText()); }

// ---- Export size ----

TDlgExportSize::TDlgExportSize(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DlgExportSize"));
    setWindowTitle(QStringLiteral("Export Chart"));
    EdWidth = new QSpinBox(this);
    EdWidth->setObjectName(QStringLiteral("EdWidth"));
    EdHeight = new QSpinBox(this);
    EdHeight->setObjectName(QStringLiteral("EdHeight"));
    for (QSpinBox* box : {EdWidth, EdHeight}) {
        // Width and height each run from 1 to 10000. MIExportChartClick starts them at the chart's
        // export size.
        box->setRange(1, 10000);
        box->setSuffix(QStringLiteral(" px"));
    }
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Width"), EdWidth);
    form->addRow(QStringLiteral("&Height"), EdHeight);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Size of the image (points for PDF):"), this));
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// ---- Display window ----

TFmDisplayData::TFmDisplayData(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmDisplayData"));
    setWindowTitle(QStringLiteral("Model Output"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    // The columns are defined from the desktop context before BuildControls makes the model and
    // view that read Table.
    Table.DefineColumns(DesktopContext());
    BuildMenus();
    BuildControls();

    ChOutput->SetTitle(Q(ModelDef.ModelName));
    FillListBox(*LbxSeries);
    ReloadOnShow = true;
    XSeriesName = QStringLiteral("Time");
    AutoChart = false;
    // A normal size is given before maximizing, so the window has a size to return to.
    resize(829, 590 + MainMenu->sizeHint().height());
    // The parts are placed by hand; below this the calibration panel, the
    // series list and the buttons no longer fit.
    setMinimumSize(640, 560 + MainMenu->sizeHint().height());
    setWindowState(Qt::WindowMaximized);
    // Set before the calibration panel is made, which takes this window as its owner.
    FmDisplayData = this;
    pnCalibrate = new TPnCalibrate(*this, PnChartArea);
    SetCornerPanel(pnCalibrate);
    // Run after every chart update. The panel may change size after refreshing, so the corner
    // panel is placed again last.
    AfterChartUpdate = [this] {
        pnCalibrate->refreshMeParCalibrate();
        pnCalibrate->RefreshFit();
        PlaceCornerPanel();
    };
    // The symbols of the panel's slots are the parameters the fit works on.
    FitHandler = [this] {
        std::vector<std::string> symbols;
        for (const QString& symbol : pnCalibrate->SlotSymbols()) symbols.push_back(symbol.toStdString());
        // The runs start as the panel's Run starts one: from the parameter
        // file's states when its States box is ticked.
        const QString startsFrom =
            pnCalibrate->cbState->isChecked()
                ? QStringLiteral("Each run of the fit starts from the states in the parameter file (the panel's "
                                 "States box is ticked).")
                : QStringLiteral("Each run of the fit starts from the current states, such as those a run that "
                                 "goes on from the last one's end left (the panel's States box is clear).");
        // The fit gets the current observations, a callback that sets up each run's start as the
        // panel's Run would, and FitResultsReady for its results. The panel is refreshed only when
        // the call returns true.
        if (RunFitFromChart(
                this, symbols, Observations, [this](RunContext& start) { pnCalibrate->ReloadAsChosen(start); },
                [this](const PosteriorResult* posterior) { FitResultsReady(posterior); }, startsFrom))
            pnCalibrate->refreshMeParCalibrate();
    };
}

TFmDisplayData::~TFmDisplayData() {
    // The view and its model read Table, which goes before the window's
    // own widgets do.
    delete SgModelOutput;
    delete TableModel;
    // The series and axis dialogs live on; they go back to their owner.
    for (const QPointer<QDialog>& dialog : ownDialogs_)
        if (dialog != nullptr && dialog->parentWidget() == this) dialog->setParent(dialogOwner_, dialog->windowFlags());
    // Only a pointer to this window is cleared, so a newer window keeps its own.
    if (FmDisplayData == this) FmDisplayData = nullptr;
}

void TFmDisplayData::BuildMenus() {
    MainMenu = new QMenuBar(this);
    // Each action gets an object name, so it can be found by name.
    const auto item = [](QMenu* menu, const QString& text, const char* name) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    MWindow = MainMenu->addMenu(QStringLiteral("&Window"));
    MINewFile = item(MWindow, QStringLiteral("&New File"), "MINewFile");
    MIFitColumns = item(MWindow, QStringLiteral("&Fit Columns"), "MIFitColumns");
    MIFitColumns->setStatusTip(QStringLiteral("Makes every column of the table as wide as its numbers"));
    MICloseDisplay = item(MWindow, QStringLiteral("&Close"), "MICloseDisplay");
    MChart = MainMenu->addMenu(QStringLiteral("&Chart"));
    MIUpdateChart = item(MChart, QStringLiteral("&Update"), "MIUpdateChart");
    MXAxis = MChart->addMenu(QStringLiteral("&X-axis"));
    MIDefineX = item(MXAxis, QStringLiteral("&Define"), "MIDefineX");
    MIScaleX = item(MXAxis, QStringLiteral("&Scale"), "MIScaleX");
    MYAxis = MChart->addMenu(QStringLiteral("&Y-axis"));
    MIDefineY = item(MYAxis, QStringLiteral("&Define"), "MIDefineY");
    MIScaleY = item(MYAxis, QStringLiteral("&Scale"), "MIScaleY");
    MChart->addSeparator();
    MIObservations = item(MChart, QStringLiteral("&Observations..."), "MIObservations");
    MIClearObservations = item(MChart, QStringLiteral("&Clear Observations"), "MIClearObservations");
    // Enabled by LoadObservations and disabled again by MIClearObservationsClick.
    MIClearObservations->setEnabled(false);
    MIModelBand = item(MChart, QStringLiteral("95% &Model Band"), "MIModelBand");
    MIModelBand->setStatusTip(QStringLiteral(
        "Draws the median and the 95% model band of the plotted series over runs of draws from the last Bayesian "
        "fit's posterior"));
    // The band items stay disabled until FitResultsReady holds a posterior.
    MIModelBand->setEnabled(false);
    MIPredictiveBand = item(MChart, QStringLiteral("95% Pre&dictive Band"), "MIPredictiveBand");
    MIPredictiveBand->setStatusTip(QStringLiteral(
        "As the model band, each run's output plus a draw of the observation error: where new observations "
        "should lie"));
    MIPredictiveBand->setEnabled(false);
    MChart->addSeparator();
    MIPrintChart = item(MChart, QStringLiteral("&Print"), "MIPrintChart");
    MIExportChart = item(MChart, QStringLiteral("&Export..."), "MIExportChart");

    // Each handler is wrapped by Guarded, like the buttons' handlers in BuildControls.
    connect(MINewFile, &QAction::triggered, this, Guarded([this] { MINewFileClick(); }));
    connect(MIFitColumns, &QAction::triggered, this, Guarded([this] { SgModelOutput->FitAllColumns(); }));
    connect(MICloseDisplay, &QAction::triggered, this, Guarded([this] { BtnCloseDisplayClick(); }));
    connect(MIUpdateChart, &QAction::triggered, this, Guarded([this] { BtnUpdateChartClick(); }));
    connect(MIDefineX, &QAction::triggered, this, Guarded([this] { ChooseSeries(true); }));
    connect(MIDefineY, &QAction::triggered, this, Guarded([this] { ChooseSeries(false); }));
    connect(MIScaleX, &QAction::triggered, this, Guarded([this] { ScaleClick(true); }));
    connect(MIScaleY, &QAction::triggered, this, Guarded([this] { ScaleClick(false); }));
    connect(MIPrintChart, &QAction::triggered, this, Guarded([this] { MIPrintChartClick(); }));
    connect(MIExportChart, &QAction::triggered, this, Guarded([this] { MIExportChartClick(); }));
    connect(MIObservations, &QAction::triggered, this, Guarded([this] { MIObservationsClick(); }));
    connect(MIClearObservations, &QAction::triggered, this, Guarded([this] { MIClearObservationsClick(); }));
    connect(MIModelBand, &QAction::triggered, this, Guarded([this] { MIModelBandClick(); }));
    connect(MIPredictiveBand, &QAction::triggered, this, Guarded([this] { MIPredictiveBandClick(); }));
}

void TFmDisplayData::BuildControls() {
    PnChartArea = new QWidget(this);
    PnChartArea->setObjectName(QStringLiteral("PnChartArea"));
    // The filter lets the chart follow the area's size (see eventFilter).
    PnChartArea->installEventFilter(this);
    ChOutput = new OutputChart(PnChartArea);

    TableModel = new OutputTableModel(Table, this);
    // The model and the view share Table and the area of the chart. FormShow shows one or the
    // other as TableMode says.
    SgModelOutput = new OutputTableView(Table, this);
    SgModelOutput->setModel(TableModel);

    PnBottom = new QWidget(this);
    PnBottom->setObjectName(QStringLiteral("PnBottom"));
    PnBottomRight = new QWidget(PnBottom);
    PnBottomRight->setObjectName(QStringLiteral("PnBottomRight"));

    LblSeries = new QLabel(QStringLiteral(" Select a maximum of 10 series to plot."), PnBottom);
    LblSeries->setObjectName(QStringLiteral("LblSeries"));
    LbxSeries = new ColumnList(PnBottom);
    LbxSeries->setObjectName(QStringLiteral("LbxSeries"));
    // Clicks add or remove names without clearing the others, so several series can be picked with
    // the mouse alone.
    LbxSeries->setSelectionMode(QAbstractItemView::MultiSelection);

    RgValueType = new QGroupBox(QStringLiteral("Plot as"), PnBottomRight);
    RgValueType->setObjectName(QStringLiteral("RgValueType"));
    RbActual = new QRadioButton(QStringLiteral("&Actual Values (y)"), RgValueType);
    RbRelative = new QRadioButton(QStringLiteral("&Relative Change (y/y0)"), RgValueType);
    RbCumulative = new QRadioButton(QStringLiteral("Cu&mmulative Change (y-y0)"), RgValueType);
    RbActual->setChecked(true);
    auto* choices = new QVBoxLayout(RgValueType);
    choices->setContentsMargins(8, 2, 8, 2);
    choices->setSpacing(0);
    for (QRadioButton* b : {RbActual, RbRelative, RbCumulative}) choices->addWidget(b);

    BtnUpdateChart = new QPushButton(QStringLiteral("&Update Chart"), PnBottomRight);
    BtnUpdateChart->setObjectName(QStringLiteral("BtnUpdateChart"));
    BtnClearSeries = new QPushButton(QStringLiteral("Clear &Selection"), PnBottomRight);
    BtnClearSeries->setObjectName(QStringLiteral("BtnClearSeries"));
    BtnCloseDisplay = new QPushButton(QStringLiteral("Close &Display"), PnBottomRight);
    BtnCloseDisplay->setObjectName(QStringLiteral("BtnCloseDisplay"));
    // No button becomes the default by taking focus. Update Chart is the fixed default, so Enter
    // redraws the chart.
    for (QPushButton* b : {BtnUpdateChart, BtnClearSeries, BtnCloseDisplay}) b->setAutoDefault(false);
    BtnUpdateChart->setDefault(true);

    connect(BtnUpdateChart, &QPushButton::clicked, this, Guarded([this] { BtnUpdateChartClick(); }));
    connect(BtnClearSeries, &QPushButton::clicked, this, Guarded([this] { BtnClearSeriesClick(); }));
    connect(BtnCloseDisplay, &QPushButton::clicked, this, Guarded([this] { BtnCloseDisplayClick(); }));
}

// ---- Layout ----

void TFmDisplayData::Arrange() {
    const int menuHeight = MainMenu->sizeHint().height();
    MainMenu->setGeometry(0, 0, width(), menuHeight);
    const int W = width();
    const int H = height() - menuHeight;
    // In chart view the bottom strip is a third of the height; in table view it is a twentieth, at
    // least 30. The right part is a third of the width, kept between 120 and 300. Example: W 900
    // and H 600 in chart view give a 200 strip, a 300 right part and a top of 400.
    const int bottomHeight = TableMode ? std::max(30, H / 20) : H / 3;
    const int rightWidth = std::clamp(W / 3, 120, 300);
    PnBottom->setGeometry(0, menuHeight + H - bottomHeight, W, bottomHeight);
    PnBottomRight->setGeometry(W - rightWidth, 0, rightWidth, bottomHeight);
    const QRect top(0, menuHeight, W, H - bottomHeight);
    PnChartArea->setGeometry(top);
    SgModelOutput->setGeometry(top);

    const auto centreIn = [](QPushButton* b, const QRect& band) {
        // A button is at most 150 by 30, keeps 4 pixels to each side of its band and 1 above and
        // below, and is centred with a 1-pixel shift.
        const QSize size(std::min(band.width() - 8, 150), std::min(band.height() - 2, 30));
        b->setGeometry(QRect(QPoint(band.center().x() - size.width() / 2 + 1, band.center().y() - size.height() / 2 + 1),
                             size));
    };
    if (!TableMode) {
        const int labelHeight = LblSeries->sizeHint().height();
        LblSeries->setGeometry(6, 4, W - rightWidth - 12, labelHeight);
        LbxSeries->setGeometry(6, 6 + labelHeight, W - rightWidth - 12, std::max(10, bottomHeight - labelHeight - 12));
        // "Plot as": half the right-hand part, less its own top offset.
        const int offset = 4;
        RgValueType->setGeometry(6, offset, rightWidth - 12, bottomHeight / 2 - offset);
        // Update, Clear and Close in three equal bands of the lower half.
        const int half = bottomHeight / 2;
        // Example: a strip of 200 gives half = 100 and bands of 33, so the buttons are centred in
        // bands that start at 100, 133 and 166.
        const int band = (bottomHeight - half) / 3;
        QPushButton* buttons[] = {BtnUpdateChart, BtnClearSeries, BtnCloseDisplay};
        for (int i = 0; i < 3; ++i) centreIn(buttons[i], QRect(0, half + i * band, rightWidth, band));
    } else {
        // Only Close Display shows in table view. It is centred in the whole right part.
        centreIn(BtnCloseDisplay, QRect(0, 0, rightWidth, bottomHeight));
    }
}

bool TFmDisplayData::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PnChartArea && event->type() == QEvent::Resize) {
        // The chart fills the area at each resize, and the corner panel is placed again against
        // the new corner.
        ChOutput->setGeometry(PnChartArea->rect());
        PlaceCornerPanel();
    }
    return QDialog::eventFilter(watched, event);
}

void TFmDisplayData::SetCornerPanel(QWidget* panel) {
    cornerPanel_ = panel;
    // The panel is moved into the chart area, so it is placed in that area's coordinates.
    if (panel != nullptr) panel->setParent(PnChartArea);
    PlaceCornerPanel();
}

void TFmDisplayData::PlaceCornerPanel() {
    QMargins margins(0, 0, 0, 0);
    if (cornerPanel_ != nullptr) {
        const QSize size = cornerPanel_->sizeHint();
        // The panel sits in the bottom-right corner at its size hint. It is raised so the chart
        // does not cover it.
        cornerPanel_->setGeometry(PnChartArea->width() - size.width(), PnChartArea->height() - size.height(),
                                  size.width(), size.height());
        cornerPanel_->raise();
        cornerPanel_->show();
        // and room for the last bottom-axis label beside it
        margins.setRight(size.width() + ChOutput->RightOverhang());
    }
    // The reserved right margin keeps the plot out from under the panel. Without a panel the
    // margins are zero. A queued replot merges repeated requests into one.
    ChOutput->axisRect()->setMinimumMargins(margins);
    ChOutput->replot(QCustomPlot::rpQueuedReplot);
}

void TFmDisplayData::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Arrange sets PnBottomRight's width, which FitListColumns reads for the series list, so it
    // has to run first.
    Arrange();
    FitListColumns(*LbxSeries);
}

// ---- Showing and closing ----

void TFmDisplayData::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Every show goes through FormShow, so the file is read again while ReloadOnShow is set.
    FormShow();
}

bool TFmDisplayData::FormShow() {
    // With ReloadOnShow clear, nothing is read. Otherwise loaded is RunCommand's result for the
    // load.
    const bool loaded = ReloadOnShow && RunCommand([this] { LoadOutputFile(); });
    if (loaded) fitColumnsOnShow_ = true;
    FitListColumns(*LbxSeries);
    const bool chart = !TableMode;
    SgModelOutput->setVisible(!chart);
    SgModelOutput->setEnabled(!chart);
    PnChartArea->setVisible(chart);
    PnChartArea->setEnabled(chart);
    MChart->menuAction()->setVisible(chart);
    MChart->menuAction()->setEnabled(chart);
    MIFitColumns->setVisible(!chart);
    MIFitColumns->setEnabled(!chart);
    for (QWidget* w : {static_cast<QWidget*>(LbxSeries), static_cast<QWidget*>(LblSeries),
                       static_cast<QWidget*>(RgValueType), static_cast<QWidget*>(BtnClearSeries)}) {
        w->setVisible(chart);
        w->setEnabled(chart);
    }
    BtnUpdateChart->setVisible(chart);
    BtnUpdateChart->setEnabled(chart);
    Arrange();
    // A table opens with its columns as wide as their headings and numbers
    // need, the first time it shows after the window read its file in either
    // view: at the default width long names are cut and numbers show as "#"
    // marks. Later the user's widths stay, also through a calibration run.
    if (!chart && fitColumnsOnShow_) {
        SgModelOutput->FitAllColumns();
        fitColumnsOnShow_ = false;
    }
    // A chart is drawn only after a load in chart view. MINewFileClick draws it itself when this
    // returns false.
    const bool drawn = loaded && chart;
    if (drawn) RunCommand([this] { BtnUpdateChartClick(); });
    // The trouble window stays above this one when it is visible.
    if (FmTrouble != nullptr && FmTrouble->isVisible()) FmTrouble->raise();
    return drawn;
}

void TFmDisplayData::keyPressEvent(QKeyEvent* event) {
    // Escape is Close Display, the window's cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        RunCommand([this] { BtnCloseDisplayClick(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFmDisplayData::BtnCloseDisplayClick() {
    // The next show keeps the table already read instead of reading the file again. ClearTable
    // sets the flag again.
    ReloadOnShow = false;
    done(QDialog::Accepted);
}

// ---- Loading ----

void TFmDisplayData::ClearTable() {
    Table.Clear();
    ReloadOnShow = true;
}

void TFmDisplayData::LoadOutputFile() {
    // The model is reset around the load. End calls EndReset when it goes out of scope, also when
    // Load throws, so the view is never left in a half-made reset.
    TableModel->BeginReset();
    struct End {
        OutputTableModel* model;
        ~End() { model->EndReset(); }
    } end{TableModel};
    // A band belongs to the output it was drawn over, so it goes before the new file is read.
    DropBand();
    ClearTable();
    setWindowTitle(QStringLiteral("Model Output - File: ") + DisplayFileName);
    // The file name is passed in the local 8-bit encoding.
    Table.Load(DesktopContext(), DisplayFileName.toLocal8Bit().toStdString());
}

// ---- Series and chart ----

void TFmDisplayData::FillListBox(QListWidget& list) {
    // The list gets Time, each driver, each state and the processes from NumStates + 1 on. The
    // first NumStates entries of Processes are not listed. SeriesItem's order then sorts the names
    // without case.
    list.clear();
    QStringList names;
    names << QStringLiteral("Time");
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) names << Q(Drivers[i].Name);
    for (int i = 1; i <= ModelDef.NumStates; ++i) names << Q(States[i].Name);
    for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i) names << Q(Processes[i].Name);
    for (const QString& name : names) list.addItem(new SeriesItem(name));
    list.sortItems();
}

void TFmDisplayData::FitListColumns(ColumnList& list) {
    // The series list gets the window's width less the right part. Any other list gets its own
    // window's width.
    const int width = &list == LbxSeries ? this->width() - PnBottomRight->width() : list.window()->width();
    const double columns = std::max(width / 200.0, 1.0);
    // One column for each 200 pixels, at least one. Example: 500 gives 2.5, rounded to 2, and 700
    // gives 3.5, rounded to 4.
    list.SetColumns(static_cast<int>(std::nearbyint(columns)));  // halves to even
}

int TFmDisplayData::PlotAsIndex() const {
    // UpdateChart casts this number to TPlotAs: 0 for actual values, 1 for relative change and 2
    // for cumulative change.
    if (RbRelative->isChecked()) return 1;
    if (RbCumulative->isChecked()) return 2;
    return 0;
}

int TFmDisplayData::FindColumn(const QString& name) const { return Table.FindColumn(name.toStdString()); }
double TFmDisplayData::columnmax(int column) const { return Table.ColumnMax(column); }
double TFmDisplayData::columnmin(int column) const { return Table.ColumnMin(column); }

bool TFmDisplayData::AddYSeries(const QString& name) {
    // A name past the limit is refused with a message and false is returned, so YSeries never
    // grows past kMaxSeries.
    if (YSeries.size() >= kMaxSeries) {
        CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK,
                                QStringLiteral("Cannot display series. Maximum is 10 series."));
        return false;
    }
    YSeries << name;
    return true;
}

void TFmDisplayData::CollectYSeries() {
    YSeries.clear();
    for (int i = 0; i < LbxSeries->count(); ++i)
        if (LbxSeries->item(i)->isSelected()) AddYSeries(LbxSeries->item(i)->text());
}

void TFmDisplayData::UpdateChart() {
    CollectYSeries();
    std::vector<std::string> names;
    for (const QString& name : YSeries) names.push_back(name.toStdString());
    // A band drawn with parameter values that have changed since is dropped before the redraw.
    if (ChOutput->HasBands() && bandParams_ != CurrentParamValues()) DropBand();
    // With "Keep previous run" the points now shown stay as companions.
    if (pnCalibrate->cbKeepPrevious->isChecked())
        ChOutput->KeepCurrentAsPrevious();
    else
        ChOutput->ClearPrevious();
    // The overlays are drawn after the series, and a false result is reported only after the
    // replot, so whatever was drawn is on screen behind the message.
    const bool ok = ChOutput->Update(Table, XSeriesName.toStdString(), names, static_cast<TPlotAs>(PlotAsIndex()));
    ChOutput->DrawOverlays(Table);
    ChOutput->TakeInOverlays();
    ChOutput->replot();
    if (!ok)
        CurrentPrompt().Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                                QStringLiteral("Cannot update chart. Invalid series."));
}

void TFmDisplayData::SetAxisScale(bool axisIsX, bool automatic, double increment, double minimum, double maximum) {
    ChOutput->SetAxisScale(axisIsX, automatic, increment, minimum, maximum);
    // A queued replot, unlike SetAxisLogarithmic below, which leaves the replot to its caller.
    ChOutput->replot(QCustomPlot::rpQueuedReplot);
}

void TFmDisplayData::SetAxisLogarithmic(bool axisIsX, bool logarithmic) {
    ChOutput->SetAxisLogarithmic(axisIsX, logarithmic);
}

void TFmDisplayData::BtnUpdateChartClick() {
    UpdateChart();
    // The hook refreshes the calibration panel after each chart update made through this handler.
    if (AfterChartUpdate) AfterChartUpdate();
}

void TFmDisplayData::BtnClearSeriesClick() { LbxSeries->clearSelection(); }

void TFmDisplayData::MINewFileClick() {
    // The main window's "view output file" action runs first when the main window exists. If
    // FormShow then draws nothing, the chart is updated here.
    if (FmShellMain != nullptr) FmShellMain->MIViewOutFileClick();
    if (!FormShow()) BtnUpdateChartClick();
}

void TFmDisplayData::ShowOwnDialog(QDialog& dialog) {
    // Over this window, not the main window it was created with (the
    // window system would raise that one with it).
    if (dialog.parentWidget() != this) {
        dialogOwner_ = dialog.parentWidget();
        dialog.setParent(this, dialog.windowFlags());
        ownDialogs_.push_back(&dialog);
    }
    CurrentPrompt().ShowModal(dialog);
}

void TFmDisplayData::ChooseSeries(bool xAxis) {
    // The chart and YSeries are brought up to date with the list before the dialog opens. AxisIsX
    // is set before it shows.
    UpdateChart();
    AxisIsX = xAxis;
    if (FmSeries != nullptr) ShowOwnDialog(*FmSeries);
}

void TFmDisplayData::ScaleClick(bool xAxis) {
    AxisIsX = xAxis;
    if (DlgScale != nullptr) ShowOwnDialog(*DlgScale);
}

void TFmDisplayData::MIPrintChartClick() {
    if (CurrentPrompt().Message(Prompt::Kind::Information, Prompt::Buttons::OKCancel,
                                QStringLiteral("Print chart to the default printer?")) != Prompt::Answer::OK)
        return;
    QPrinter* printer = CurrentPrompt().DefaultPrinter();
    // Raises Exception when there is no default printer, after the user confirmed.
    if (printer == nullptr) throw Exception("There is no default printer.");
    ChOutput->PrintTo(*printer);
}

void TFmDisplayData::MIExportChartClick() {
    Prompt::FileRequest request;
    request.title = QStringLiteral("Export Chart");
    request.filter = QStringLiteral("PNG Image (*.png);;PDF Document (*.pdf);;SVG Image (*.svg)");
    request.defaultExt = QStringLiteral("png");
    if (!DisplayFileName.isEmpty()) {
        const QFileInfo info(DisplayFileName);
        // The suggested name is the output file's base name with ".png", in the output file's
        // directory.
        request.fileName = info.dir().filePath(info.completeBaseName() + QStringLiteral(".png"));
    }
    request.overwritePrompt = true;
    const auto chosen = CurrentPrompt().SaveFile(this, request);
    if (!chosen) return;
    // A name with an unknown ending is refused before the size dialog is shown.
    if (!OutputChart::KnownExportFormat(*chosen)) {
        CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::OK,
                                QStringLiteral("Cannot export chart: the file name must end in .png, .pdf or .svg."));
        return;
    }
    TDlgExportSize size(this);
    const QSize onScreen = ChOutput->ExportSize();
    size.EdWidth->setValue(onScreen.width());
    size.EdHeight->setValue(onScreen.height());
    // Cancelling the size dialog exports nothing.
    if (CurrentPrompt().ShowModal(size) != QDialog::Accepted) return;
    ChOutput->Export(*chosen, size.EdWidth->value(), size.EdHeight->value());
}

// ---- Observations ----

void TFmDisplayData::MIObservationsClick() {
    Prompt::FileRequest request;
    request.title = QStringLiteral("Open Observation File");
    request.filter = QStringLiteral("Observation files (*.csv *.obs *.txt);;All files (*)");
    request.defaultExt = QStringLiteral("csv");
    request.fileName = ObservationFileName;
    // The dialog opens at the last observation file and takes only an existing file.
    request.fileMustExist = true;
    const auto chosen = CurrentPrompt().OpenFile(this, request);
    if (!chosen) return;
    LoadObservations(*chosen);
}

void TFmDisplayData::LoadObservations(const QString& path) {
    ObservationSet read;
    // The file is read into a local set first, so a failed read leaves the current observations,
    // their file name and any band as they were. The error is raised again with the path.
    try {
        read = ReadObservationFile(path.toLocal8Bit().toStdString());
    } catch (const std::exception& e) {
        throw Exception("Cannot load the observations of " + path.toStdString() + ". " + e.what());
    }
    Observations = std::move(read);
    ObservationFileName = path;
    // A band drawn with the old observations is dropped.
    DropBand();
    MIClearObservations->setEnabled(true);
    RefreshOverlays();
}

void TFmDisplayData::MIClearObservationsClick() {
    Observations = ObservationSet{};
    ObservationFileName.clear();
    DropBand();
    MIClearObservations->setEnabled(false);
    RefreshOverlays();
}

void TFmDisplayData::RefreshOverlays() {
    // The chart gets the observations, redraws its overlays against Table and then refreshes the
    // panel. The corner panel is placed last because the panel's size can change on refresh.
    ChOutput->SetObservations(Observations);
    ChOutput->DrawOverlays(Table);
    ChOutput->TakeInOverlays();
    ChOutput->replot(QCustomPlot::rpQueuedReplot);
    pnCalibrate->RefreshFit();
    pnCalibrate->refreshMeParCalibrate();
    PlaceCornerPanel();
}

// ---- Predictive band ----

void TFmDisplayData::DropBand() {
    // Without a band there is nothing to drop. bandParams_ is cleared with the bands, so the two
    // go together.
    if (!ChOutput->HasBands()) return;
    ChOutput->ClearBands();
    bandParams_.clear();
}

void TFmDisplayData::FitResultsReady(const PosteriorResult* posterior) {
    // A new fit makes a drawn band stale, so it is dropped and the overlays are redrawn.
    if (ChOutput->HasBands()) {
        DropBand();
        RefreshOverlays();
    }
    // Only a posterior with kept draws replaces the last one. Example: a fit that keeps 0 draws
    // leaves an earlier posterior, and the band items stay enabled.
    if (posterior != nullptr && posterior->Kept() > 0) Posterior = *posterior;
    MIModelBand->setEnabled(Posterior.has_value());
    MIPredictiveBand->setEnabled(Posterior.has_value());
}

void TFmDisplayData::BandClick(BandKind kind) {
    if (!Posterior) return;
    // Bands are drawn against Time only, so another X series is refused with a message.
    if (XSeriesName != QStringLiteral("Time")) {
        CurrentPrompt().Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                                QStringLiteral("A band is drawn against Time only: define Time as the X-axis "
                                               "series first."));
        return;
    }
    std::vector<std::string> series;
    // The series are YSeries as collected by the last chart update, not the list's current
    // selection.
    for (const QString& name : YSeries) series.push_back(name.toStdString());
    const std::optional<PredictiveBand> band = RunBandFromChart(
        this, *Posterior, series, [this](RunContext& start) { pnCalibrate->ReloadAsChosen(start); }, BandThreads,
        kind, &Observations);
    if (!band) return;
    ChOutput->SetBands(*band);
    // The parameter values are recorded so UpdateChart can drop the band once they change.
    bandParams_ = CurrentParamValues();
    RefreshOverlays();
    // SetBands may report a problem. Then the band is not drawn, and the user is told why.
    if (!ChOutput->BandProblem().isEmpty())
        CurrentPrompt().Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                                QStringLiteral("The band is not drawn: ") + ChOutput->BandProblem() + QLatin1Char('.'));
}

}  // namespace quillan
