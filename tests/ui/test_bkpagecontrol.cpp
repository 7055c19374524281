// The tabbed pages: each tab painted in its page's colours with its caption
// 4 pixels in and a focus rectangle, fixed-width tabs in rows, and page
// switching with Ctrl+Tab and Ctrl+Shift+Tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTest>

#include <memory>

#include "ui/bkPageControl.h"

using namespace quillan;

namespace {

class PageControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        control = std::make_unique<TbkPageControl>();
        control->SetMultiLine(true);
        control->SetTabWidth(kTabWidth);
        // The width of 3 × 100 + 4 = 304 pixels holds three fixed-width tabs in a row, so the
        // seven pages wrap onto more than one row.
        control->resize(3 * kTabWidth + 4, 300);
        const char* captions[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven"};
        for (const char* caption : captions) {
            // Each page gets the control both as its parent and through SetPageControl, and
            // `pages` keeps its pointer in creation order, so pages[i] is expected at tab index i.
            auto* page = new TbkTabSheet(control.get());
            page->SetPageControl(control.get());
            page->SetCaption(QString::fromLatin1(caption));
            pages.push_back(page);
        }
    }

    // Grabs only the tab strip into an image, so pixel checks read what its painting gives without
    // the window being shown.
    QImage Strip() const { return control->TabStrip()->grab().toImage(); }
    // How many pixels of `colour` lie in `rect` of `image`.
    static int Count(const QImage& image, const QRect& rect, const QColor& colour) {
        // Both loops run to the inclusive bottom() and right(), so every pixel of the rectangle is
        // visited once; QRect(0, 0, 3, 2) gives six pixels.
        int n = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (image.pixelColor(x, y) == colour) ++n;
        return n;
    }

    static constexpr int kTabWidth = 100;
    std::unique_ptr<TbkPageControl> control;
    std::vector<TbkTabSheet*> pages;
};

TEST_F(PageControlTest, APageWhoseColoursWereNeverSetHasAButtonFaceTabWithBlackText) {
    const QColor face = QApplication::palette().color(QPalette::Button);
    EXPECT_EQ(pages[1]->TabColor(), face);
    EXPECT_EQ(pages[1]->TabFontColor(), QColor(Qt::black));
    const QImage image = Strip();
    const QRect r = control->TabRect(1);
    // The right end of the tab holds no text: button face only.
    EXPECT_EQ(image.pixelColor(r.right() - 5, r.center().y()), face);
    // Shrinking by one pixel on each side leaves the frame out, so the black counted belongs to
    // the caption.
    EXPECT_GT(Count(image, r.adjusted(1, 1, -1, -1), Qt::black), 0) << "black caption";
}

TEST_F(PageControlTest, EveryTabIsFilledWithItsOwnColoursAndFramedWithAFocusRectangle) {
    const QColor fills[] = {QColor(0x008000), QColor(0x008080), QColor(0x800000), QColor(0x000080),
                            QColor(0xC0C0C0), QColor(0x008000), QColor(0x800000)};
    const QColor texts[] = {Qt::white, Qt::white, Qt::white, Qt::yellow, Qt::black, Qt::white, Qt::cyan};
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i]->SetTabColor(fills[i]);
        pages[i]->SetTabFontColor(texts[i]);
    }
    // Both a first and a middle page are made active, so an active tab drawn differently from the
    // others is checked on both sides.
    for (int active : {0, 4}) {
        control->SetActivePageIndex(active);
        const QImage image = Strip();
        for (int i = 0; i < int(pages.size()); ++i) {
            const QRect r = control->TabRect(i);
            ASSERT_FALSE(r.isEmpty());
            if (i != active) {
                // The reference tab is 1 when page 0 is active and 0 otherwise, so it is never the
                // active tab itself.
                EXPECT_EQ(r.width(), control->TabRect(active == 0 ? 1 : 0).width()) << "fixed width";
            }
            EXPECT_EQ(image.pixelColor(r.right() - 5, r.center().y()), fills[i]) << i;
            // The caption's pixels start 4 pixels in from the top left corner:
            // none of the text colour inside the frame before that.
            const QRect beforeText(r.left() + 1, r.top() + 1, 3, r.height() - 2);
            // The three-pixel column and the three-pixel band inside the one-pixel frame cover
            // offsets 1 to 3; with no text colour there, the caption can begin only at offset 4.
            const QRect aboveText(r.left() + 1, r.top() + 1, r.width() - 2, 3);
            EXPECT_EQ(Count(image, beforeText, texts[i]) + Count(image, aboveText, texts[i]), 0) << i;
            EXPECT_GT(Count(image, r.adjusted(4, 4, -1, -1), texts[i]), 0) << i;
            // The focus rectangle: dotted in the text colour along every edge.
            const int edge = r.width() / 2 - 2;
            EXPECT_GE(Count(image, QRect(r.left(), r.top(), r.width(), 1), texts[i]), edge) << i;
            EXPECT_GE(Count(image, QRect(r.left(), r.bottom(), r.width(), 1), texts[i]), edge) << i;
            EXPECT_GE(Count(image, QRect(r.right(), r.top(), 1, r.height()), texts[i]), r.height() / 2 - 2) << i;
        }
    }
    // Three rows of three: the tabs wrap.
    EXPECT_EQ(control->TabRect(2).top(), control->TabRect(0).top());
    EXPECT_GT(control->TabRect(3).top(), control->TabRect(0).top());
    EXPECT_GT(control->TabRect(6).top(), control->TabRect(3).top());
}

TEST_F(PageControlTest, ANewColourOfAnInactivePageShowsAtTheNextRepaint) {
    control->SetActivePageIndex(0);
    // A value is put in the active page's grid so the test can see that recolouring another tab
    // leaves the grid's contents and the active page unchanged.
    pages[0]->StringGrid->setRowCount(2);
    pages[0]->StringGrid->SetCells(2, 1, QStringLiteral("5"));
    pages[2]->SetTabColor(QColor(0x000080));
    const QImage image = Strip();
    const QRect r = control->TabRect(2);
    EXPECT_EQ(image.pixelColor(r.right() - 5, r.center().y()), QColor(0x000080));
    EXPECT_EQ(control->ActivePage(), pages[0]);
    EXPECT_EQ(pages[0]->StringGrid->Cells(2, 1), QStringLiteral("5"));
}

TEST_F(PageControlTest, CtrlTabAndCtrlShiftTabSwitchPagesRoundTheEnds) {
    control->show();
    control->activateWindow();
    // Keyboard focus only reaches the page's grid once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(control.get()));
    control->SetActivePageIndex(0);
    pages[0]->StringGrid->setFocus();
    QApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // The focus may rest on a child of the grid instead of the grid itself.
    ASSERT_TRUE(focus == pages[0]->StringGrid || pages[0]->StringGrid->isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(control->ActivePageIndex(), 1);
    focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // From page 1, the first Ctrl+Shift+Tab goes to page 0 and the second wraps round to page 6.
    QTest::keyClick(focus, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(focus, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(control->ActivePageIndex(), 6) << "round to the last page";
    QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(control->ActivePageIndex(), 0) << "round to the first page";
    // Only the active page shows.
    for (int i = 0; i < int(pages.size()); ++i) EXPECT_EQ(pages[i]->isVisible(), i == 0) << i;
    // A hidden tab is passed over.
    pages[1]->SetTabVisible(false);
    // With tab 1 hidden, Ctrl+Tab from page 0 skips it and lands on page 2, and the hidden tab is
    // given an empty rectangle.
    QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(control->ActivePageIndex(), 2);
    EXPECT_TRUE(control->TabRect(1).isEmpty());
}

TEST_F(PageControlTest, AClickOnATabMakesItsPageActive) {
    control->show();
    const QRect r = control->TabRect(5);
    // TabRect is in the strip's own coordinates, the same ones the grabbed image uses, so its
    // centre can be clicked directly.
    QTest::mouseClick(control->TabStrip(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(control->ActivePage(), pages[5]);
    EXPECT_TRUE(pages[5]->isVisible());
}

TEST_F(PageControlTest, APageFreedLeavesTheControl) {
    control->SetActivePageIndex(3);
    // Page 3 is deleted while it is active; the six pages left shift down, and index 3 now holds
    // the page captioned "Five".
    delete pages[3];
    EXPECT_EQ(control->PageCount(), 6);
    EXPECT_NE(control->ActivePage(), nullptr);
    EXPECT_EQ(control->ActivePageIndex(), 3);
    EXPECT_EQ(control->ActivePage()->Caption(), QStringLiteral("Five"));
}

TEST(PageControlGrid, ColumnsAreAsWideAsSeventeenAndAHalfPoints) {
    QFont font;
    font.setPointSize(8);
    // 8 points × 17.5 = 140 and 10 points × 17.5 = 175.
    EXPECT_EQ(TabWidthForFont(font), 140);
    font.setPointSize(10);
    EXPECT_EQ(TabWidthForFont(font), 175);
    TbkTabSheet sheet;
    EXPECT_EQ(sheet.StringGrid->columnCount(), 4);
    // The grid's default column width follows its own font through the same rule as the tabs.
    EXPECT_EQ(sheet.StringGrid->horizontalHeader()->defaultSectionSize(), TabWidthForFont(sheet.StringGrid->font()));
    EXPECT_EQ(sheet.LblValue->geometry().topLeft(), QPoint(182, 14));
    EXPECT_EQ(sheet.LblSymbol->geometry().topLeft(), QPoint(80, 14));
    EXPECT_EQ(sheet.LblUnits->geometry().topLeft(), QPoint(310, 14));
}

}  // namespace
