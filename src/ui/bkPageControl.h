// The tabbed container of the parameter editor: a page control whose tabs are
// painted in a colour each page chooses, in rows of fixed-width tabs, and a
// tab page that comes with a header (symbol, value and units labels) and a
// four-column parameter grid.
#pragma once

#include <QColor>
#include <QLabel>
#include <QList>
#include <QStackedWidget>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <functional>

class QPainter;

namespace quillan {

class TbkPageControl;

// 17.5 times a font's size in points, rounded (140 pixels at 8 points): the
// width of a tab and of a grid's columns.
int TabWidthForFont(const QFont& font);

// A string grid: row 0 is the heading row (the grid's header), rows 1.. the
// cells. OnSelectCell decides which cells can become current (and so be
// edited); Enter ends an edit and moves on to the cell below.
class TbkStringGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TbkStringGrid(QWidget* parent = nullptr);

    // Cell text; row 0 is the heading.
    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString& text);
    // Rows including the heading row.
    int RowCount() const { return rowCount() + 1; }
    void SetRowCount(int rows);  // including the heading row
    // Makes (col, row) the current cell, when OnSelectCell allows it.
    void SetCurrentCell(int col, int row);
    int Col() const { return currentColumn(); }
    int Row() const { return currentRow() + 1; }
    // Opens the editor on the current cell, when it can be edited.
    void ShowEditor();
    // Closes an open editor; commit: its text goes into the cell first.
    void HideEditor(bool commit);
    bool EditorOpen() const;

    // The cell-selection event: (col, row) in the grid's numbering.
    std::function<bool(int col, int row)> OnSelectCell;
    bool CanSelect(int col, int row) const { return !OnSelectCell || OnSelectCell(col, row); }

protected:
    // Escape in a cell whose text was not changed is not an edit to take
    // back: it goes on to the window, as it does with no cell open.
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
};

// A tab page with its header panel, its three labels and its grid.
class TbkTabSheet : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor TabColor READ TabColor WRITE SetTabColor)
    Q_PROPERTY(QColor TabFontColor READ TabFontColor WRITE SetTabFontColor)
public:
    // The page belongs to no page control until SetPageControl.
    explicit TbkTabSheet(QWidget* owner = nullptr);
    ~TbkTabSheet() override;

    // Fill colour of the tab; the system button-face colour until set.
    QColor TabColor() const;
    void SetTabColor(const QColor& color);
    // Colour of the tab's caption; black until set.
    QColor TabFontColor() const { return tabFontColor_; }
    void SetTabFontColor(const QColor& color);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);

    TbkPageControl* PageControl() const { return pageControl_; }
    // Moves the page to `control` (the end of its list); nullptr takes it out.
    void SetPageControl(TbkPageControl* control);
    // Position in the page control's list, -1 without a page control.
    int PageIndex() const;
    void SetPageIndex(int index);
    bool TabVisible() const { return tabVisible_; }
    void SetTabVisible(bool visible);

    // ---- The page's own controls ----
    QWidget* PnlHeader = nullptr;
    QLabel* LblSymbol = nullptr;  // top 14, left 80
    QLabel* LblValue = nullptr;   // top 14, left 182
    QLabel* LblUnits = nullptr;   // top 14, left 310
    TbkStringGrid* StringGrid = nullptr;

signals:
    void Shown();
    void Hidden();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class TbkPageControl;
    QColor tabColor_;  // invalid: the button face
    QColor tabFontColor_ = Qt::black;
    QString caption_;
    bool tabVisible_ = true;
    TbkPageControl* pageControl_ = nullptr;
};

class TbkTabStrip;

// The page control: its pages' tabs above the active page.
class TbkPageControl : public QWidget {
    Q_OBJECT
public:
    explicit TbkPageControl(QWidget* owner = nullptr);
    ~TbkPageControl() override;  // frees its pages

    int PageCount() const { return static_cast<int>(pages_.size()); }
    TbkTabSheet* Pages(int index) const;
    TbkTabSheet* ActivePage() const { return active_; }
    void SetActivePage(TbkTabSheet* page);
    int ActivePageIndex() const;
    void SetActivePageIndex(int index);
    // The next (or previous) page whose tab is visible, round the end.
    void SelectNextPage(bool forward);

    // Tabs in several rows when they do not fit in one.
    bool MultiLine() const { return multiLine_; }
    void SetMultiLine(bool multiLine);
    // Fixed width of every tab in pixels; 0: as wide as its caption.
    int TabWidth() const { return tabWidth_; }
    void SetTabWidth(int width);

    // The rectangle a tab is drawn in, in the tab strip's coordinates (the
    // active tab's is a little larger); empty for a hidden tab.
    QRect TabRect(int index) const;
    // The tab strip (the row or rows of tabs).
    QWidget* TabStrip() const;
    // The tab under a point of the strip, or -1.
    int IndexOfTabAt(const QPoint& point) const;

    // The draw-tab event: the platform's tab, then the page's TabColor over
    // the rectangle, its caption in TabFontColor 4 pixels in from the
    // rectangle's top left corner (clipped), and a focus rectangle.
    void DrawTab(QPainter& painter, int index, const QRect& rect, bool active);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Change();  // the active page changed

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TbkTabSheet;
    friend class TbkTabStrip;
    void InsertPage(TbkTabSheet* page, int index);
    void RemovePage(TbkTabSheet* page);
    void PageChanged();  // a tab's caption, colour or visibility changed
    void LayoutTabs();
    int TabHeight() const;

    QList<TbkTabSheet*> pages_;
    QList<QRect> tabRects_;  // outer rectangles, one per page
    TbkTabSheet* active_ = nullptr;
    TbkTabStrip* strip_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    bool multiLine_ = false;
    int tabWidth_ = 0;
};

}  // namespace quillan
