#include "ui/data.h"
#include "ui/desktopmodel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "model/numbers.h"
#include "ui/errorhandler.h"
#include "ui/prompt.h"
#include "ui/windows.h"

namespace quillan {

TDataForm* DataForm = nullptr;

namespace {

constexpr int kColumns = 6;
constexpr int kHoldColumn = 0;
constexpr int kResetColumn = 1;
constexpr int kSymbolColumn = 2;
constexpr int kNameColumn = 3;
constexpr int kValueColumn = 4;
constexpr int kUnitsColumn = 5;

// The grey of the cells that cannot be edited (the system scroll-bar colour).
const QColor kReadOnlyGrey(0xC8, 0xC8, 0xC8);

QString QStr(const std::string& s) { return QString::fromStdString(s); }

// The conversion error of a value cell's text that is not a number.
EConvertError NotANumber(const QString& text) {
    std::string message("'");
    message.append(text.toStdString());
    message.append("' is not a valid floating point value");
    return EConvertError(message);
}

// Only the cells the form allows can become current or selected.
class GridSelection : public QItemSelectionModel {
public:
    GridSelection(QAbstractItemModel* model, const TDataForm* form) : QItemSelectionModel(model), form_(form) {}

    // A check box can take the keyboard (Tab, a click) without being
    // selected; other cells become current only when they can be selected.
    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
        if (index.isValid() && !form_->SgDataSelectCell(index.column(), index.row() + 1)) {
            if (!form_->SgDataFocusCell(index.column(), index.row() + 1)) return;
            command = QItemSelectionModel::Clear;
        }
        QItemSelectionModel::setCurrentIndex(index, command);
    }
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
        if (index.isValid() && !form_->SgDataSelectCell(index.column(), index.row() + 1)) {
            // Nothing of it is selected; a selection to be cleared still is.
            QItemSelectionModel::select(QItemSelection(), command);
            return;
        }
        QItemSelectionModel::select(index, command);
    }
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override {
        QItemSelection allowed;
        for (const QItemSelectionRange& range : selection)
            for (const QModelIndex& i : range.indexes())
                if (form_->SgDataSelectCell(i.column(), i.row() + 1)) allowed.select(i, i);
        QItemSelectionModel::select(allowed, command);
    }

private:
    const TDataForm* form_;
};

// Draws every cell with its frame (the button-shadow colour), centres the
// check boxes, takes a value only when it is a number, and moves on to the
// next value cell when Enter ends an edit.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(TDataForm* form, QTableWidget* grid) : QStyledItemDelegate(grid), form_(form), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant check = index.data(Qt::CheckStateRole);
        if (check.isValid()) {
            QStyleOptionViewItem opt(option);
            initStyleOption(&opt, index);
            painter->fillRect(opt.rect, index.data(Qt::BackgroundRole).value<QBrush>());
            QStyleOptionViewItem box(opt);
            box.rect = CheckRect(opt);
            box.state = (box.state & ~QStyle::State_HasFocus) |
                        (check.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
            QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, opt.widget);
        } else {
            QStyledItemDelegate::paint(painter, option, index);
        }
        painter->save();
        painter->setPen(option.palette.color(QPalette::Dark));
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        // The cell that has the keyboard shows it, check boxes included.
        if ((option.state & QStyle::State_HasFocus) && grid_->hasFocus()) {
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
            painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
        }
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (!index.data(Qt::CheckStateRole).isValid() || !(index.flags() & Qt::ItemIsUserCheckable))
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        // A click anywhere in a check-box cell toggles it.
        bool toggle = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            toggle = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            return true;
        } else if (event->type() == QEvent::KeyPress) {
            toggle = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
        }
        if (!toggle) return false;
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (!edit) return;
        const QString text = edit->text();
        const int row = index.row() + 1;
        double value;
        if (TryStrToFloat(text.toStdString(), value)) {
            form_->SetValueCell(row, text);
        } else {
            form_->ValueRefused(row, text);
        }
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
                // Take the value, then on to the next cell that takes the
                // keyboard (or out of the grid after the last one).
                auto* editor = qobject_cast<QWidget*>(object);
                const bool shift = static_cast<QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier;
                const bool forward = key == Qt::Key_Tab && !shift;
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                form_->MoveToCell(forward);
                return true;
            }
            if (key == Qt::Key_Escape) {
                // Escape is the form's Cancel, also while a cell is open: the
                // typed text is dropped with the rest.
                auto* editor = qobject_cast<QWidget*>(object);
                emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
                static_cast<QDialog*>(form_)->reject();
                return true;
            }
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                auto* editor = qobject_cast<QWidget*>(object);
                const QModelIndex current = grid_->currentIndex();
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                // On to the value of the next state.
                if (current.isValid() && current.row() + 1 < grid_->rowCount()) {
                    const QModelIndex next = grid_->model()->index(current.row() + 1, current.column());
                    grid_->setCurrentIndex(next);
                }
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    static QRect CheckRect(const QStyleOptionViewItem& opt) {
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &opt, opt.widget);
        const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &opt, opt.widget);
        return QStyle::alignedRect(opt.direction, Qt::AlignCenter, QSize(w, h), opt.rect);
    }

    TDataForm* form_;
    QTableWidget* grid_;
};

}  // namespace

TDataForm::TDataForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DataForm");
    setWindowTitle("State Variables");

    PnlTop = new QWidget(this);
    PnlTop->setObjectName("PnlTop");
    BtnOK = new QPushButton("&OK", PnlTop);
    BtnOK->setObjectName("BtnOK");
    BtnCancel = new QPushButton("&Cancel", PnlTop);
    BtnCancel->setObjectName("BtnCancel");
    BtnOK->setAutoDefault(false);
    BtnCancel->setAutoDefault(false);
    BtnOK->setDefault(true);
    auto* top = new QHBoxLayout(PnlTop);
    top->addWidget(BtnOK);
    top->addWidget(BtnCancel);
    top->addStretch(1);
    connect(BtnOK, &QPushButton::clicked, this, [this] {
        try {
            BtnOKClick();
        } catch (const std::exception& e) {
            ShowFailure(e);
        }
    });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });

    SgData = new QTableWidget(this);
    SgData->setObjectName("SgData");
    SgData->setColumnCount(kColumns);
    SgData->verticalHeader()->hide();
    SgData->horizontalHeader()->setDefaultSectionSize(150);
    SgData->verticalHeader()->setDefaultSectionSize(25);
    SgData->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    QFont bold = SgData->horizontalHeader()->font();
    bold.setBold(true);
    SgData->horizontalHeader()->setFont(bold);
    SgData->setShowGrid(false);
    SgData->setTabKeyNavigation(false);
    SgData->setSelectionMode(QAbstractItemView::SingleSelection);
    SgData->setSelectionBehavior(QAbstractItemView::SelectItems);
    auto* selection = new GridSelection(SgData->model(), this);
    SgData->setSelectionModel(selection);
    SgData->setItemDelegate(new GridDelegate(this, SgData));
    connect(SgData, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { ItemChanged(item); });
    // A single click opens a value for editing, also when the cell is
    // already the current one.
    connect(SgData, &QTableWidget::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && SgDataSelectCell(index.column(), index.row() + 1) &&
            (index.flags() & Qt::ItemIsEditable) && !SgData->indexWidget(index))
            SgData->edit(index);
    });

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setWidget(SgData);
    ScrollBox1->setFocusPolicy(Qt::NoFocus);  // the keyboard goes to the grid itself
    SgData->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PnlTop);
    layout->addWidget(ScrollBox1, 1);
    resize(800, 450);

    FormCreate();
}

void TDataForm::FormCreate() {
    filling_ = true;
    SgData->setRowCount(ModelDef.NumStates);
    for (int i = 1; i <= ModelDef.NumStates; ++i)
        for (int col : {kHoldColumn, kResetColumn}) {
            auto* item = new QTableWidgetItem;
            item->setCheckState(Qt::Unchecked);
            SgData->setItem(i - 1, col, item);
        }
    filling_ = false;
}

QTableWidgetItem* TDataForm::Cell(int col, int row) const {
    if (row < 1 || row > SgData->rowCount() || col < 0 || col >= kColumns) return nullptr;
    return SgData->item(row - 1, col);
}

QString TDataForm::CellText(int col, int row) const {
    if (row == 0) {
        const QTableWidgetItem* h = SgData->horizontalHeaderItem(col);
        return h ? h->text() : QString();
    }
    const QTableWidgetItem* item = Cell(col, row);
    return item ? item->text() : QString();
}

bool TDataForm::CellChecked(int col, int row) const {
    const QTableWidgetItem* item = Cell(col, row);
    return item && item->checkState() == Qt::Checked;
}

int TDataForm::RowCount() const { return SgData->rowCount() + 1; }

bool TDataForm::SgDataSelectCell(int col, int /*row*/) const { return !ShowingProcesses && col == kValueColumn; }

bool TDataForm::SgDataFocusCell(int col, int /*row*/) const {
    return !ShowingProcesses && (col == kHoldColumn || col == kResetColumn || col == kValueColumn);
}

void TDataForm::MoveToCell(bool forward) {
    static constexpr int kOrder[] = {kHoldColumn, kResetColumn, kValueColumn};
    constexpr int kPerRow = 3;
    const int rows = SgData->rowCount();
    const QModelIndex current = SgData->currentIndex();
    // Position in the sequence row by row, -1 before the first cell.
    int position = -1;
    if (current.isValid()) {
        int slot = 0;
        while (slot < kPerRow && kOrder[slot] != current.column()) ++slot;
        position = current.row() * kPerRow + std::min(slot, kPerRow - 1);
    } else if (!forward) {
        position = rows * kPerRow;
    }
    const int next = position + (forward ? 1 : -1);
    if (ShowingProcesses || next < 0 || next >= rows * kPerRow) {
        focusNextPrevChild(forward);
        return;
    }
    SgData->setCurrentIndex(SgData->model()->index(next / kPerRow, kOrder[next % kPerRow]));
}

void TDataForm::EndCellEdit(bool commit) {
    const QModelIndex index = SgData->currentIndex();
    QWidget* editor = index.isValid() ? SgData->indexWidget(index) : nullptr;
    if (editor == nullptr) return;
    QAbstractItemDelegate* delegate = SgData->itemDelegate();
    if (commit) delegate->setModelData(editor, SgData->model(), index);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TDataForm::eventFilter(QObject* object, QEvent* event) {
    if (object != SgData || ShowingProcesses) return QDialog::eventFilter(object, event);
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            MoveToCell(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    } else if (event->type() == QEvent::FocusIn) {
        // Tab into the grid starts at its first cell, Shift+Tab at its last;
        // the form opens on the value of the first state.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool opening = opening_;
        opening_ = false;
        if (!opening && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
            const int rows = SgData->rowCount();
            if (rows > 0)
                SgData->setCurrentIndex(reason == Qt::TabFocusReason
                                            ? SgData->model()->index(0, kHoldColumn)
                                            : SgData->model()->index(rows - 1, kValueColumn));
        }
    }
    return QDialog::eventFilter(object, event);
}

void TDataForm::ApplyCellLook(QTableWidgetItem* item, int col) const {
    const bool editable = !ShowingProcesses && col == kValueColumn;
    item->setBackground(editable ? palette().color(QPalette::Base) : kReadOnlyGrey);
    const bool checkColumn = col == kHoldColumn || col == kResetColumn;
    item->setTextAlignment(Qt::AlignVCenter | (checkColumn ? Qt::AlignHCenter : Qt::AlignLeft));
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (editable) flags |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
    if (checkColumn && !ShowingProcesses) flags |= Qt::ItemIsUserCheckable;
    item->setFlags(flags);
}

void TDataForm::SizeToContents(int uniformFromRow) {
    SgData->resizeColumnsToContents();
    for (int c = 0; c < kColumns; ++c)
        if (!SgData->isColumnHidden(c)) SgData->setColumnWidth(c, SgData->columnWidth(c) + 3);
    SgData->resizeRowsToContents();
    if (uniformFromRow >= 1 && uniformFromRow <= SgData->rowCount()) {
        const int h = SgData->rowHeight(uniformFromRow - 1);
        for (int r = 0; r < SgData->rowCount(); ++r) SgData->setRowHeight(r, h);
    }
    if (SgData->rowCount() > 0)
        SgData->horizontalHeader()->setMinimumHeight(SgData->rowHeight(0));

    // The form takes the grid's size, so that every column shows without
    // scrolling, within most of the screen.
    int width = SgData->verticalHeader()->isVisible() ? SgData->verticalHeader()->width() : 0;
    for (int c = 0; c < kColumns; ++c)
        if (!SgData->isColumnHidden(c)) width += SgData->columnWidth(c);
    int height = SgData->horizontalHeader()->height();
    for (int r = 0; r < SgData->rowCount(); ++r) height += SgData->rowHeight(r);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int frame = 2 * (SgData->frameWidth() + ScrollBox1->frameWidth());
    const QMargins margins = layout()->contentsMargins();
    width += frame + scrollBar + margins.left() + margins.right();
    height += frame + scrollBar + margins.top() + margins.bottom() + layout()->spacing() +
              PnlTop->sizeHint().height();
    QSize size(width, height);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        size = size.boundedTo(QSize(area.width() * 9 / 10, area.height() * 8 / 10));
    }
    resize(size);
}

int TDataForm::ShowStates() {
    // The form serves one role at a time: a process table still open gives
    // way to the state editor.
    if (isVisible()) hide();
    UndoStates = States;
    setWindowTitle("State Variables");
    ShowingProcesses = false;
    SgData->setColumnHidden(kHoldColumn, false);
    SgData->setColumnHidden(kResetColumn, false);

    filling_ = true;
    const int n = ModelDef.NumStates;
    SgData->setRowCount(n);
    // A click on the current cell opens it at once (see the constructor),
    // not after the double-click interval.
    SgData->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                            QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    SgData->horizontalHeader()->setSectionsMovable(false);
    SgData->setHorizontalHeaderLabels({"HoldConstant?", "Reset?", "State Symbol", "State Variable Name",
                                       "State Variable Value", "State Variable Units"});
    for (int i = 1; i <= n; ++i) {
        const Tstatevariable& s = States[i];
        const QString texts[kColumns] = {QString(), QString(), QStr(s.Symbol), QStr(s.Name),
                                         QStr(FormatGeneral(s.Value)), QStr(s.Units)};
        for (int col = 0; col < kColumns; ++col) {
            auto* item = new QTableWidgetItem(texts[col]);
            ApplyCellLook(item, col);
            if (col == kHoldColumn) item->setCheckState(s.HoldConstant ? Qt::Checked : Qt::Unchecked);
            if (col == kResetColumn) item->setCheckState(s.Reset ? Qt::Checked : Qt::Unchecked);
            SgData->setItem(i - 1, col, item);
        }
    }
    filling_ = false;
    SizeToContents(0);

    BtnOK->show();
    BtnOK->setEnabled(true);
    BtnCancel->setText("&Cancel");
    SgData->setFocus();
    if (n > 0) SgData->setCurrentCell(0, kValueColumn);

    finished_ = false;
    refusedPending_ = false;
    opening_ = true;
    int result = CurrentPrompt().ShowModal(*this);
    opening_ = false;
    if (!finished_) {
        // The modal ended without OK or Cancel doing their work: finish it
        // the way its result says.
        if (result == QDialog::Accepted) {
            try {
                BtnOKClick();
            } catch (const std::exception& e) {
                ShowFailure(e);
                BtnCancelClick();
                result = QDialog::Rejected;
            }
        } else {
            BtnCancelClick();
        }
    }
    return result;
}

void TDataForm::ShowProcess() {
    UndoStates = States;
    setWindowTitle("Process Variables");
    ShowingProcesses = true;
    SgData->setColumnHidden(kHoldColumn, true);
    SgData->setColumnHidden(kResetColumn, true);

    filling_ = true;
    const int n = ModelDef.NumProcesses;
    SgData->setRowCount(n);
    SgData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SgData->setCurrentIndex(QModelIndex());
    SgData->clearSelection();
    SgData->setHorizontalHeaderLabels({QString(), QString(), "Process Symbol", "Process Name", "Process Value",
                                       "Process Units"});
    for (int i = 1; i <= n; ++i)
        for (int col = 0; col < kColumns; ++col) {
            auto* item = new QTableWidgetItem;
            ApplyCellLook(item, col);
            SgData->setItem(i - 1, col, item);
        }
    filling_ = false;
    UpdateProcess();
    SizeToContents(n);

    BtnOK->hide();
    BtnOK->setEnabled(false);
    BtnCancel->setText("&Close");
    finished_ = false;
    show();
    raise();
    activateWindow();
}

void TDataForm::UpdateProcess() {
    if (!ShowingProcesses) return;
    filling_ = true;
    const int n = std::min<int>(ModelDef.NumProcesses, SgData->rowCount());
    for (int i = 1; i <= n; ++i) {
        const Tprocessvariable& p = Processes[i];
        const std::pair<int, QString> cells[] = {{kNameColumn, QStr(p.Name)},
                                                 {kUnitsColumn, QStr(p.Units)},
                                                 {kSymbolColumn, QStr(p.Symbol)},
                                                 {kValueColumn, QStr(FormatGeneral(p.Value))}};
        for (const auto& [col, text] : cells)
            if (QTableWidgetItem* item = Cell(col, i)) item->setText(text);
    }
    filling_ = false;
}

// All values are read first: a value that is not a number stops the save
// before anything reaches States.
void TDataForm::SaveStates() {
    const int n = std::min<int>(ModelDef.NumStates, SgData->rowCount());
    std::array<double, MaxStates + 1> values{};
    for (int i = 1; i <= n; ++i) values[i] = StrToFloat(CellText(kValueColumn, i).toStdString());
    for (int i = 1; i <= n; ++i) {
        States[i].Value = values[i];
        States[i].HoldConstant = CellChecked(kHoldColumn, i);
        States[i].Reset = CellChecked(kResetColumn, i);
    }
}

void TDataForm::ClearGrid() {
    // An editor left open would take the blanked text as the user's.
    EndCellEdit(false);
    // Nor may one open now: with no current cell, removing rows cannot move
    // the current cell onto another value, which would open its editor.
    SgData->setCurrentIndex(QModelIndex());
    filling_ = true;
    for (int r = 0; r < SgData->rowCount(); ++r)
        for (int c = 0; c < kColumns; ++c)
            if (QTableWidgetItem* item = SgData->item(r, c)) item->setText(QString());
    SgData->setRowCount(std::min(SgData->rowCount(), 2));
    filling_ = false;
}

bool TDataForm::SetValueCell(int row, const QString& text) {
    QTableWidgetItem* item = Cell(kValueColumn, row);
    if (!item || ShowingProcesses) return false;
    try {
        StrToFloat(text.toStdString());
    } catch (const EConvertError& e) {
        ShowFailure(e);
        return false;
    }
    item->setText(text);
    return true;
}

void TDataForm::ValueRefused(int /*row*/, const QString& text) {
    // The form clearing its grid is not the user typing.
    if (filling_ || finished_) return;
    refusedText_ = text;
    refusedPending_ = true;
    // Said once the editor has closed, so that the message box does not take
    // the focus from an editor still closing.
    QTimer::singleShot(0, this, [this] {
        // OK or Cancel may have ended the form meanwhile: OK has said it.
        if (!refusedPending_ || finished_) return;
        refusedPending_ = false;
        ShowFailure(NotANumber(refusedText_));
    });
}

void TDataForm::SgDataCheckBoxClick(int col, int row, bool checked) {
    if (row < 1 || row > ModelDef.NumStates) return;
    if (col == kHoldColumn)
        States[row].HoldConstant = checked;
    else
        States[row].Reset = checked;
}

void TDataForm::ItemChanged(QTableWidgetItem* item) {
    if (filling_ || ShowingProcesses) return;
    const int col = item->column();
    if (col != kHoldColumn && col != kResetColumn) return;
    SgDataCheckBoxClick(col, item->row() + 1, item->checkState() == Qt::Checked);
}

// A value that is not a number raises EConvertError; the form then stays open
// with nothing stored, so the user can correct it or cancel.
void TDataForm::BtnOKClick() {
    if (ShowingProcesses) return;
    // Take over a value still being typed, and close its editor before the
    // grid is cleared under it.
    EndCellEdit(true);
    if (refusedPending_) {
        refusedPending_ = false;
        throw NotANumber(refusedText_);
    }
    SaveStates();
    ClearGrid();
    ParamsChanged = true;
    OutputReady = false;
    finished_ = true;
    done(QDialog::Accepted);
}

// Puts States back as they were when the form opened: the state editor takes
// back every change, check boxes included; the process table has changed
// nothing, so its Close leaves States as they were.
void TDataForm::BtnCancelClick() {
    States = UndoStates;
    ClearGrid();
    finished_ = true;
    if (ShowingProcesses)
        hide();
    else
        done(QDialog::Rejected);
}

void TDataForm::reject() {
    // Escape and the title-bar button are Cancel (or Close).
    BtnCancelClick();
}

}  // namespace quillan
