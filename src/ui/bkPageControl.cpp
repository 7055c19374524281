/*
 * Implements a string grid whose heading row is numbered 0 and whose selectable cells are filtered
 * by a callback, a tab page holding a header panel and that grid, and a page control that lays out
 * and paints its own tabs above a stacked page area. A page joins a control through
 * SetPageControl, which calls InsertPage; the control keeps pages_ as the tab order and tabRects_
 * as one outer rectangle per page. LayoutTabs rebuilds those rectangles whenever a caption,
 * colour, visibility, size, font or style changes. The strip paints and hit-tests from them, while
 * SetActivePage switches the stack and hides the other pages. Page and control point at each
 * other, so removal and destruction clear both sides.
 */
#include "ui/bkPageControl.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillan {

namespace {

// Tab geometry: the caption's top left corner sits 4 pixels in from the
// drawing rectangle's, which lies inside the platform's tab frame.
constexpr int kTextInset = 4;
// These insets are taken off an outer tab rectangle in TabRect and added back in DrawTab, so the
// platform's tab shape covers the outer rectangle while the colour and caption fill the inner one.
constexpr int kFrameLeft = 3, kFrameTop = 3, kFrameRight = 3, kFrameBottom = 2;
constexpr int kStripMargin = 2;
// Extra room above the first row, so an active tab grown upward by TabRect still lies inside the
// strip.
constexpr int kActiveRaise = 2;

// The header labels' places on the header panel.
constexpr int kLabelTop = 14;
constexpr int kSymbolLeft = 80;
// The labels' widths come from these lefts less a 4-pixel gap: 182 - 80 - 4 = 98 for the symbol
// and 310 - 182 - 4 = 124 for the value.
constexpr int kValueLeft = 182;
constexpr int kUnitsLeft = 310;

// Only the cells the grid's OnSelectCell allows can become current or
// selected.
class TbkGridSelection : public QItemSelectionModel {
public:
    // Adding 1 to the model's zero-based row gives the grid's numbering, in which row 0 is the
    // heading.
    TbkGridSelection(QAbstractItemModel* model, const TbkStringGrid* grid) : QItemSelectionModel(model), grid_(grid) {}

    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
        // A refused index is dropped entirely, so the current cell stays where it was; an invalid
        // index, which clears the current cell, always passes.
        if (index.isValid() && !grid_->CanSelect(index.column(), index.row() + 1)) return;
        QItemSelectionModel::setCurrentIndex(index, command);
    }
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
        if (index.isValid() && !grid_->CanSelect(index.column(), index.row() + 1)) return;
        QItemSelectionModel::select(index, command);
    }
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override {
        // Ranges are filtered cell by cell, so a selection spanning refused cells still selects
        // the permitted ones.
        QItemSelection allowed;
        for (const QItemSelectionRange& range : selection)
            for (const QModelIndex& i : range.indexes())
                if (grid_->CanSelect(i.column(), i.row() + 1)) allowed.select(i, i);
        QItemSelectionModel::select(allowed, command);
    }

private:
    const TbkStringGrid* grid_;
};

}  // namespace

int TabWidthForFont(const QFont& font) {
    double points = font.pointSizeF();
    // A pixel-sized font reports no point size, so one is derived at 96 dpi: 12 px gives 9 points,
    // 17.5 * 9 = 157.5, rounded to 158.
    if (points <= 0) points = font.pixelSize() * 72.0 / 96.0;
    return static_cast<int>(std::lround(17.5 * points));
}

// ---- TbkStringGrid ----

TbkStringGrid::TbkStringGrid(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Tab leaves the grid for the next control instead of stepping between cells.
    setTabKeyNavigation(false);
    setSelectionModel(new TbkGridSelection(model(), this));
    // Enter ends the edit and moves on to the cell below, which opens at once.
    connect(itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                // Only the Enter hint moves on; Escape, and the NoHint that HideEditor sends,
                // leave the current cell where it is.
                if (hint != QAbstractItemDelegate::SubmitModelCache) return;
                const QModelIndex current = currentIndex();
                // Example: with 3 data rows, an edit in row index 2 ends there, because 3 < 3
                // fails. A move into a refused cell is dropped by TbkGridSelection.
                if (current.isValid() && current.row() + 1 < rowCount())
                    setCurrentIndex(model()->index(current.row() + 1, current.column()));
            });
    // A single click opens an editable cell, also when it is the current one.
    connect(this, &QTableWidget::clicked, this, [this](const QModelIndex& index) {
        // A click on another cell only makes it current, through the selection filter; a second
        // click on the current cell opens it, and ShowEditor ignores it if an editor is already
        // open.
        if (index.isValid() && index == currentIndex()) ShowEditor();
    });
}

// Row 0 reads the header item and any other row reads data row row - 1; a cell with no item yields
// an empty string.
QString TbkStringGrid::Cells(int col, int row) const {
    if (row == 0) {
        const QTableWidgetItem* h = horizontalHeaderItem(col);
        return h ? h->text() : QString();
    }
    const QTableWidgetItem* cell = item(row - 1, col);
    return cell ? cell->text() : QString();
}

void TbkStringGrid::SetCells(int col, int row, const QString& text) {
    if (row == 0) {
        QTableWidgetItem* h = horizontalHeaderItem(col);
        if (h == nullptr) {
            // Items are created on their first write, so Cells before any SetCells returns an
            // empty string.
            setHorizontalHeaderItem(col, new QTableWidgetItem(text));
        } else {
            h->setText(text);
        }
        return;
    }
    QTableWidgetItem* cell = item(row - 1, col);
    if (cell == nullptr) {
        setItem(row - 1, col, new QTableWidgetItem(text));
    } else {
        cell->setText(text);
    }
}

// Example: SetRowCount(5) leaves 4 data rows; 1, 0 or a negative count leaves none.
void TbkStringGrid::SetRowCount(int rows) { setRowCount(std::max(0, rows - 1)); }

void TbkStringGrid::SetCurrentCell(int col, int row) {
    // Only rows 1 to rowCount() are accepted, so the heading row never becomes current.
    if (row < 1 || row > rowCount() || col < 0 || col >= columnCount()) return;
    setCurrentIndex(model()->index(row - 1, col));
}

void TbkStringGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    const auto* line = qobject_cast<const QLineEdit*>(editor);
    // Read before the base call, which gives up the editor. Only Escape on a line edit the user
    // left untouched counts.
    const bool unchangedEscape = hint == QAbstractItemDelegate::RevertModelCache && line != nullptr && !line->isModified();
    QTableWidget::closeEditor(editor, hint);
    if (!unchangedEscape) return;
    // Outside a QDialog the Escape merely cancels the edit.
    if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->reject();
}

void TbkStringGrid::ShowEditor() {
    const QModelIndex index = currentIndex();
    // Nothing happens with no current cell, an editor already open or a read-only cell.
    if (!index.isValid() || EditorOpen() || !(index.flags() & Qt::ItemIsEditable)) return;
    edit(index);
}

bool TbkStringGrid::EditorOpen() const {
    const QModelIndex index = currentIndex();
    // Only an editor on the current cell counts as open.
    return index.isValid() && indexWidget(index) != nullptr;
}

void TbkStringGrid::HideEditor(bool commit) {
    const QModelIndex index = currentIndex();
    if (!index.isValid()) return;
    QWidget* editor = indexWidget(index);
    if (editor == nullptr) return;
    // With commit set, the editor's text reaches the model before the editor closes; NoHint keeps
    // closeEditor from moving on or rejecting the dialog.
    if (commit) commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// ---- TbkTabSheet ----

TbkTabSheet::TbkTabSheet(QWidget* owner) : QWidget(owner) {
    PnlHeader = new QFrame(this);
    PnlHeader->setObjectName(QStringLiteral("PnlHeader"));
    // The cast holds because PnlHeader was just created as a QFrame.
    static_cast<QFrame*>(PnlHeader)->setFrameShape(QFrame::StyledPanel);
    PnlHeader->setAutoFillBackground(true);
    LblSymbol = new QLabel(PnlHeader);
    LblSymbol->setObjectName(QStringLiteral("LblSymbol"));
    LblValue = new QLabel(PnlHeader);
    LblValue->setObjectName(QStringLiteral("LblValue"));
    LblUnits = new QLabel(PnlHeader);
    LblUnits->setObjectName(QStringLiteral("LblUnits"));
    // The platform's default panel height (41 pixels), or the labels' height
    // if that is more.
    const int labelHeight = LblSymbol->fontMetrics().height() + 2;
    // Example: a label height of 16 + 2 = 18 gives 14 + 18 + 4 = 36, below 41, so the panel stays
    // 41 pixels high.
    PnlHeader->setFixedHeight(std::max(41, kLabelTop + labelHeight + 4));
    LblSymbol->setGeometry(kSymbolLeft, kLabelTop, kValueLeft - kSymbolLeft - 4, labelHeight);
    LblValue->setGeometry(kValueLeft, kLabelTop, kUnitsLeft - kValueLeft - 4, labelHeight);
    LblUnits->setGeometry(kUnitsLeft, kLabelTop, 300, labelHeight);

    StringGrid = new TbkStringGrid(this);
    StringGrid->setObjectName(QStringLiteral("StringGrid"));
    StringGrid->setColumnCount(4);
    // Every column defaults to the tab width, 140 pixels at 8 points.
    StringGrid->horizontalHeader()->setDefaultSectionSize(TabWidthForFont(StringGrid->font()));
    StringGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Parameter"), QStringLiteral("Parameter Name"), QStringLiteral("Parameter Value"),
         QStringLiteral("Parameter Units")});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PnlHeader);
    // Stretch 1 gives the grid all the height the fixed header leaves.
    layout->addWidget(StringGrid, 1);
    // A page stays hidden until a page control makes it active.
    hide();
}

TbkTabSheet::~TbkTabSheet() {
    // The control's destructor clears pageControl_ first, so this call only runs for a page
    // deleted on its own while still attached.
    if (pageControl_ != nullptr) pageControl_->RemovePage(this);
}

QColor TbkTabSheet::TabColor() const {
    // Falls back to the current palette on every call, so an unset colour follows palette changes.
    return tabColor_.isValid() ? tabColor_ : QApplication::palette().color(QPalette::Button);
}

void TbkTabSheet::SetTabColor(const QColor& color) {
    tabColor_ = color;
    if (pageControl_ != nullptr) pageControl_->PageChanged();
}

void TbkTabSheet::SetTabFontColor(const QColor& color) {
    tabFontColor_ = color;
    if (pageControl_ != nullptr) pageControl_->PageChanged();
}

void TbkTabSheet::SetCaption(const QString& caption) {
    caption_ = caption;
    if (pageControl_ != nullptr) pageControl_->PageChanged();
}

void TbkTabSheet::SetPageControl(TbkPageControl* control) {
    // Choosing the same control keeps the page's place; otherwise it leaves the old list and is
    // appended to the new one, where InsertPage sets pageControl_.
    if (control == pageControl_) return;
    if (pageControl_ != nullptr) pageControl_->RemovePage(this);
    if (control != nullptr) control->InsertPage(this, control->PageCount());
}

int TbkTabSheet::PageIndex() const {
    return pageControl_ != nullptr ? static_cast<int>(pageControl_->pages_.indexOf(this)) : -1;
}

void TbkTabSheet::SetPageIndex(int index) {
    if (pageControl_ == nullptr) return;
    const int from = PageIndex();
    // Example: with 4 pages, SetPageIndex(9) moves the page to index 3 and -2 moves it to 0.
    // active_ is a pointer, so the active page stays the same.
    index = std::clamp(index, 0, pageControl_->PageCount() - 1);
    if (from == index) return;
    pageControl_->pages_.move(from, index);
    pageControl_->PageChanged();
}

void TbkTabSheet::SetTabVisible(bool visible) {
    tabVisible_ = visible;
    if (pageControl_ == nullptr) return;
    // tabVisible_ is already false, so SelectNextPage skips this page; if no other tab is visible,
    // the second test clears the active page. Showing a tab never activates it.
    if (!visible && pageControl_->ActivePage() == this) pageControl_->SelectNextPage(true);
    if (!visible && pageControl_->ActivePage() == this) pageControl_->SetActivePage(nullptr);
    pageControl_->PageChanged();
}

void TbkTabSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // These fire when SetActivePage shows or hides the page.
    emit Shown();
}

void TbkTabSheet::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit Hidden();
}

// ---- The tab strip ----

class TbkTabStrip : public QWidget {
public:
    explicit TbkTabStrip(TbkPageControl* control) : QWidget(control), control_(control) {
        setObjectName(QStringLiteral("TabStrip"));
        // Strong focus lets the arrow keys reach keyPressEvent.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const int active = control_->ActivePageIndex();
        // The active tab last: it stands out over its neighbours.
        for (int i = 0; i < control_->PageCount(); ++i)
            if (i != active && control_->Pages(i)->TabVisible())
                control_->DrawTab(painter, i, control_->TabRect(i), false);
        // active is -1 when there is no active page, and then no tab is drawn as active.
        if (active >= 0) control_->DrawTab(painter, active, control_->TabRect(active), true);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // Hit-testing uses the outer rectangles, not the drawn ones, and hidden tabs never
            // match.
            const int index = control_->IndexOfTabAt(event->position().toPoint());
            if (index >= 0) control_->SetActivePageIndex(index);
        }
        QWidget::mousePressEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Only plain Left and Right switch pages; with any modifier the key goes to the base
        // class.
        if (event->modifiers() == Qt::NoModifier &&
            (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
            control_->SelectNextPage(event->key() == Qt::Key_Right);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    TbkPageControl* control_;
};

// ---- TbkPageControl ----

TbkPageControl::TbkPageControl(QWidget* owner) : QWidget(owner) {
    strip_ = new TbkTabStrip(this);
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("PageArea"));
    stack_->setFrameShape(QFrame::StyledPanel);
    // The filter sees every object's events in the application; eventFilter keeps only keys for
    // this control's own descendants.
    qApp->installEventFilter(this);
}

TbkPageControl::~TbkPageControl() {
    // The pages go with the page area; they must not report back to a page
    // control that is going.
    const QList<TbkTabSheet*> pages = pages_;
    pages_.clear();
    active_ = nullptr;
    for (TbkTabSheet* page : pages) page->pageControl_ = nullptr;
    qDeleteAll(pages);
}

TbkTabSheet* TbkPageControl::Pages(int index) const {
    // Out of range gives nullptr, so SetActivePageIndex(-1) clears the active page.
    return index >= 0 && index < PageCount() ? pages_[index] : nullptr;
}

int TbkPageControl::ActivePageIndex() const { return active_ ? static_cast<int>(pages_.indexOf(active_)) : -1; }

void TbkPageControl::SetActivePageIndex(int index) { SetActivePage(Pages(index)); }

void TbkPageControl::SetActivePage(TbkTabSheet* page) {
    // Pages of another control and pages with hidden tabs are refused; nullptr is allowed and
    // clears the active page.
    if (page != nullptr && (page->pageControl_ != this || !page->TabVisible())) return;
    if (page == active_) return;
    active_ = page;
    if (page != nullptr) {
        stack_->setCurrentWidget(page);
        page->show();
    }
    // With nullptr, every page is hidden while the stack keeps its current widget.
    for (TbkTabSheet* other : pages_)
        if (other != page) other->hide();
    LayoutTabs();
    // Emitted only on a real change, since the same page returned early.
    emit Change();
}

void TbkPageControl::SelectNextPage(bool forward) {
    const int n = PageCount();
    if (n == 0) return;
    int index = ActivePageIndex();
    for (int step = 0; step < n; ++step) {
        // Example: with n = 4, forward from index 3 gives 0, and backward from 0 or -1 (no active
        // page) gives 3. After n steps it stops, leaving the active page as it was.
        index = forward ? (index + 1) % n : (index <= 0 ? n - 1 : index - 1);
        if (pages_[index]->TabVisible() && pages_[index] != active_) {
            SetActivePage(pages_[index]);
            return;
        }
    }
}

void TbkPageControl::SetMultiLine(bool multiLine) {
    multiLine_ = multiLine;
    LayoutTabs();
}

void TbkPageControl::SetTabWidth(int width) {
    // A negative width is stored as 0, meaning caption-wide tabs.
    tabWidth_ = std::max(0, width);
    LayoutTabs();
}

QWidget* TbkPageControl::TabStrip() const { return strip_; }

void TbkPageControl::InsertPage(TbkTabSheet* page, int index) {
    page->pageControl_ = this;
    pages_.insert(std::clamp(index, 0, PageCount()), page);
    // The stack appends, so its order can differ from pages_; pages are found there by pointer.
    stack_->addWidget(page);
    // The first visible page to arrive becomes active; any later one is hidden.
    if (active_ == nullptr && page->TabVisible()) {
        SetActivePage(page);
    } else {
        page->hide();
        PageChanged();
    }
}

void TbkPageControl::RemovePage(TbkTabSheet* page) {
    const bool wasActive = page == active_;
    // Moving on before removal makes the next visible page, wrapping round, active; if there is
    // none, active_ is cleared.
    if (wasActive) SelectNextPage(true);
    if (page == active_) active_ = nullptr;
    pages_.removeAll(page);
    page->pageControl_ = nullptr;
    // The page is only detached, not deleted.
    if (stack_->indexOf(page) >= 0) stack_->removeWidget(page);
    PageChanged();
}

void TbkPageControl::PageChanged() {
    LayoutTabs();
    strip_->update();
}

int TbkPageControl::TabHeight() const {
    // Example: a font 13 pixels high gives 13 + 8 + 3 + 2 = 26.
    return strip_->fontMetrics().height() + 2 * kTextInset + kFrameTop + kFrameBottom;
}

void TbkPageControl::LayoutTabs() {
    const QFontMetrics metrics = strip_->fontMetrics();
    // At least 1, so the wrap test still works while the control has no width.
    const int available = std::max(1, width() - 2 * kStripMargin);
    const int height = TabHeight();
    tabRects_.clear();
    int x = kStripMargin, row = 0;
    for (TbkTabSheet* page : pages_) {
        if (!page->TabVisible()) {
            tabRects_.append(QRect());
            continue;
        }
        // Example: with tabWidth_ 0 and a caption 60 pixels wide, the tab is 60 + 8 + 3 + 3 = 74.
        const int w = tabWidth_ > 0 ? tabWidth_
                                    : metrics.horizontalAdvance(page->Caption()) + 2 * kTextInset + kFrameLeft +
                                          kFrameRight;
        // x > kStripMargin stops a tab wider than the strip from leaving an empty row behind.
        // Without multiLine_ the tabs run on past the right edge.
        if (multiLine_ && x > kStripMargin && x + w > kStripMargin + available) {
            ++row;
            x = kStripMargin;
        }
        // Hidden tabs get a null rectangle, so tabRects_ stays index-aligned with pages_.
        tabRects_.append(QRect(x, kStripMargin + kActiveRaise + row * height, w, height));
        x += w;
    }
    const int rows = tabRects_.isEmpty() ? 1 : row + 1;
    // Example: 2 rows of 26 pixels give 2 + 2 + 52 = 56.
    const int stripHeight = kStripMargin + kActiveRaise + rows * height;
    strip_->setGeometry(0, 0, width(), stripHeight);
    // There is no layout manager, so resizeEvent must call LayoutTabs to place the strip and the
    // stack.
    stack_->setGeometry(0, stripHeight, width(), std::max(0, this->height() - stripHeight));
    strip_->update();
}

QRect TbkPageControl::TabRect(int index) const {
    if (index < 0 || index >= tabRects_.size() || tabRects_[index].isNull()) return {};
    const QRect rect = tabRects_[index].adjusted(kFrameLeft, kFrameTop, -kFrameRight, -kFrameBottom);
    // The active tab stands out a little on three sides.
    if (Pages(index) == active_) return rect.adjusted(-kActiveRaise, -kActiveRaise, kActiveRaise, 0);
    return rect;
}

int TbkPageControl::IndexOfTabAt(const QPoint& point) const {
    for (int i = 0; i < tabRects_.size(); ++i)
        if (!tabRects_[i].isNull() && tabRects_[i].contains(point)) return i;
    return -1;
}

void TbkPageControl::DrawTab(QPainter& painter, int index, const QRect& rect, bool active) {
    TbkTabSheet* page = Pages(index);
    if (page == nullptr || rect.isEmpty()) return;
    painter.save();
    // 1. The platform's tab; the active one stands a little higher and wider.
    QStyleOptionTab tab;
    tab.initFrom(strip_);
    tab.shape = QTabBar::RoundedNorth;
    // Adding the insets back recovers the outer rectangle; for the active tab it also carries the
    // raise.
    tab.rect = rect.adjusted(-kFrameLeft, -kFrameTop, kFrameRight, kFrameBottom);
    if (active) {
        tab.state |= QStyle::State_Selected;
    } else {
        tab.state &= ~QStyle::State_Selected;
    }
    // Middle for every tab, so the style draws no first- or last-tab ends.
    tab.position = QStyleOptionTab::Middle;
    // Some styles paint a selected tab's surroundings too: not over the
    // tabs of the next row.
    painter.setClipRect(tab.rect);
    strip_->style()->drawControl(QStyle::CE_TabBarTabShape, &tab, &painter, strip_);
    // 2. The page's colour.
    painter.fillRect(rect, page->TabColor());
    // 3. The caption, clipped to the rectangle.
    painter.setClipRect(rect);
    painter.setPen(page->TabFontColor());
    painter.setFont(strip_->font());
    const QRect text = rect.adjusted(kTextInset, kTextInset, 0, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, page->Caption());
    // 4. A focus rectangle along the rectangle, on every tab.
    painter.setClipping(false);
    QPen dotted(page->TabFontColor(), 1, Qt::CustomDashLine);
    dotted.setDashPattern({1, 1});
    painter.setPen(dotted);
    painter.setBrush(Qt::NoBrush);
    // Shrunk by one pixel so the 1-pixel pen stays inside rect.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

QSize TbkPageControl::sizeHint() const {
    // Example: with tabWidth_ 0 the hint is 120 * 4 + 4 = 484 pixels wide.
    const int w = (tabWidth_ > 0 ? tabWidth_ : 120) * 4 + 2 * kStripMargin;
    return {w, 360};
}

QSize TbkPageControl::minimumSizeHint() const { return {tabWidth_ > 0 ? tabWidth_ + 2 * kStripMargin : 80, 160}; }

// Ctrl+Tab and Ctrl+Shift+Tab switch pages from whatever control on the
// pages has the focus, before that control (a grid's cell editor takes Tab
// for itself) sees the key.
bool TbkPageControl::eventFilter(QObject* watched, QEvent* event) {
    // A hidden control leaves Ctrl+Tab to others.
    if (event->type() == QEvent::KeyPress && isVisible()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && (key->modifiers() & Qt::ControlModifier)) {
            const auto* widget = qobject_cast<const QWidget*>(watched);
            if (widget != nullptr && (widget == this || isAncestorOf(widget))) {
                // Ctrl+Tab goes forward; Ctrl+Shift+Tab, which arrives as Backtab, goes back.
                // Returning true keeps the key from the focused control.
                SelectNextPage(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TbkPageControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutTabs();
}

void TbkPageControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Font and style change the tab height and the caption widths.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) LayoutTabs();
}

}  // namespace quillan
