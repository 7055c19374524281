// The desktop shell driven as a user drives it, with keys and clicks: cell
// edits ended by OK, Cancel or Escape, the keyboard in the state grid, the
// focus after a run, the progress window over the main window, where windows
// open, and whether fields, columns and texts show whole and in line.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeView>
#include <QWindow>

#include <functional>
#include <memory>

#include "model/stypes.h"
#include "ui/desktopmodel.h"
#include "ui/Options.h"
#include "ui/ProgressBar.h"
#include "ui/aboutbox.h"
#include "ui/data.h"
#include "window_fixture.h"

using namespace quillan;
using Answer = Prompt::Answer;

namespace {

QModelIndex GridIndex(const TDataForm& form, int col, int row) {
    return form.SgData->model()->index(row - 1, col);
}

void ClickCell(TDataForm& form, int col, int row) {
    QTest::mouseClick(form.SgData->viewport(), Qt::LeftButton, {},
                      form.SgData->visualRect(GridIndex(form, col, row)).center());
}

QWidget* OpenEditor(const TDataForm& form) { return form.SgData->indexWidget(form.SgData->currentIndex()); }

// Where a window's own area is centred, in screen coordinates.
QPoint Centre(const QWidget& w) { return w.geometry().center(); }

bool Near(QPoint a, QPoint b) { return (a - b).manhattanLength() <= 2; }

// Processes events until `done` holds or `ms` have passed; whether it holds.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// The width a line edit has for its text (the toolkit's text area, less the
// margins it keeps on either side of the text).
int TextRoom(const QLineEdit& edit) {
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.rect();
    option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const QMargins margins = edit.textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

}  // namespace

class ShellUseTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 1; i <= ModelDef.NumStates; ++i) States[i].Value = 10 * i + 0.5;
        CenterWindow(*w, nullptr);  // as the program starts
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Lets posted events (a refused value's report among them) run.
    static void Settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
};

// ---- Cell edits ended by the form's buttons and keys ----

TEST_F(ShellUseTest, EndingTheFormWithACellStillOpenReportsNothingFalse) {
    enum class End { OKClick, CancelClick, EscapeKey, OKByAltK };
    struct Case {
        const char* name;
        End end;
        bool fromOptions;  // opened with the options dialog's button
        bool keeps;        // the typed value is stored
    };
    const Case cases[] = {
        {"OK clicked", End::OKClick, false, true},
        {"Alt+O", End::OKByAltK, false, true},
        {"Cancel clicked", End::CancelClick, false, false},
        {"Escape", End::EscapeKey, false, false},
        {"OK clicked, from the options", End::OKClick, true, true},
        {"Escape, from the options", End::EscapeKey, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.ClearRecords();
        for (int i = 1; i <= ModelDef.NumStates; ++i) States[i].Value = 10 * i + 0.5;
        ParamsChanged = false;
        bool typed = false;
        prompt.modalHandlers.push_back([&](QDialog& d) {
            EXPECT_EQ(&d, static_cast<QDialog*>(DataForm));
            ClickCell(*DataForm, 4, 2);
            auto* editor = qobject_cast<QLineEdit*>(OpenEditor(*DataForm));
            EXPECT_NE(editor, nullptr);
            if (editor == nullptr) return int(QDialog::Rejected);
            editor->selectAll();
            QTest::keyClicks(editor, "7.5");
            typed = true;
            switch (c.end) {
            case End::OKClick: QTest::mouseClick(DataForm->BtnOK, Qt::LeftButton); break;
            case End::OKByAltK: QTest::keyClick(editor, Qt::Key_O, Qt::AltModifier); break;
            case End::CancelClick: QTest::mouseClick(DataForm->BtnCancel, Qt::LeftButton); break;
            case End::EscapeKey: QTest::keyClick(editor, Qt::Key_Escape); break;
            }
            EXPECT_TRUE(WaitFor([] { return !DataForm->isVisible(); })) << "the form has closed";
            return DataForm->result();
        });
        if (c.fromOptions) {
            prompt.modalHandlers.push_front([](QDialog& d) {
                EXPECT_EQ(&d, static_cast<QDialog*>(FmOptions));
                FmOptions->PageControl->setCurrentWidget(FmOptions->TsRunOptions);
                FmOptions->RbSpecialRun->click();
                QTest::mouseClick(FmOptions->BtnOpenStates, Qt::LeftButton);
                return int(QDialog::Accepted);
            });
            w->MIOpenOptionsClick(w->MISpecialRun);
        } else {
            w->MIEditStates->trigger();
        }
        Settle();
        EXPECT_TRUE(typed);
        EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << prompt.MessageTexts().join('|').toStdString();
        EXPECT_EQ(States[2].Value, c.keeps ? 7.5 : 20.5);
        EXPECT_EQ(ParamsChanged, c.keeps);
    }
}

// ---- The keyboard in the state grid ----

TEST_F(ShellUseTest, TabReachesTheCheckBoxesAndSpaceTogglesThemAsAClickDoes) {
    const statearray before = States;
    prompt.modalHandlers.push_back([&](QDialog&) {
        TDataForm& f = *DataForm;
        // From the buttons into the grid: its first check box.
        f.BtnCancel->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f.BtnCancel, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), f.SgData);
        EXPECT_EQ(f.SgData->currentIndex(), GridIndex(f, 0, 1));
        // Space on HoldConstant? of state 1, Tab, Space on its Reset?.
        QTest::keyClick(f.SgData, Qt::Key_Space);
        EXPECT_NE(States[1].HoldConstant, before[1].HoldConstant) << "taken at once, as a click is";
        QTest::keyClick(f.SgData, Qt::Key_Tab);
        EXPECT_EQ(f.SgData->currentIndex(), GridIndex(f, 1, 1));
        QTest::keyClick(f.SgData, Qt::Key_Space);
        EXPECT_NE(States[1].Reset, before[1].Reset);
        EXPECT_TRUE(f.SgData->selectionModel()->selectedIndexes().isEmpty())
            << "a check box takes the keyboard, not the selection";
        // On to the value, which opens for typing; Tab takes the value and
        // goes on to the next state's first check box.
        QTest::keyClick(f.SgData, Qt::Key_Tab);
        EXPECT_EQ(f.SgData->currentIndex(), GridIndex(f, 4, 1));
        auto* editor = qobject_cast<QLineEdit*>(OpenEditor(f));
        EXPECT_NE(editor, nullptr);
        if (editor != nullptr) {
            editor->selectAll();
            QTest::keyClicks(editor, "3");
            QTest::keyClick(editor, Qt::Key_Tab);
        }
        EXPECT_EQ(f.CellText(4, 1), QStringLiteral("3"));
        EXPECT_EQ(f.SgData->currentIndex(), GridIndex(f, 0, 2));
        // Shift+Tab goes back to the value of state 1.
        QTest::keyClick(f.SgData, Qt::Key_Backtab);
        EXPECT_EQ(f.SgData->currentIndex(), GridIndex(f, 4, 1));
        // Space and a click on the same kind of box act alike.
        f.SgData->setFocus();
        f.SgData->setCurrentIndex(GridIndex(f, 1, 3));
        QTest::keyClick(f.SgData, Qt::Key_Space);
        ClickCell(f, 1, 4);
        EXPECT_EQ(f.CellChecked(1, 3), !before[3].Reset);
        EXPECT_EQ(f.CellChecked(1, 4), !before[4].Reset);
        EXPECT_EQ(States[3].Reset, States[4].Reset);
        // The text cells still cannot be reached.
        for (int col : {2, 3, 5}) {
            ClickCell(f, col, 5);
            EXPECT_NE(f.SgData->currentIndex().column(), col);
        }
        // Past the last cell the focus leaves the grid for the buttons.
        const int n = ModelDef.NumStates;
        f.SgData->setCurrentIndex(GridIndex(f, 1, n));
        f.SgData->setFocus();
        QTest::keyClick(f.SgData, Qt::Key_Tab);
        EXPECT_EQ(f.SgData->currentIndex(), GridIndex(f, 4, n));
        if (QWidget* last = OpenEditor(f)) QTest::keyClick(last, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), f.BtnOK);
        QTest::keyClick(f.BtnOK, Qt::Key_Space);
        return f.result();
    });
    w->MIEditStates->trigger();
    EXPECT_TRUE(prompt.MessageTexts().isEmpty());
    EXPECT_EQ(States[1].Value, 3);
    EXPECT_NE(States[1].HoldConstant, before[1].HoldConstant);
    EXPECT_NE(States[1].Reset, before[1].Reset);
    EXPECT_NE(States[3].Reset, before[3].Reset);
    EXPECT_TRUE(ParamsChanged);
}

// ---- The run: focus, progress window ----

class ShellRunTest : public ShellUseTest {
protected:
    void SetUp() override {
        ShellUseTest::SetUp();
        if (HasFatalFailure()) return;
        NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"),
                  Path("run.out"));
        ASSERT_TRUE(w->BtnRun->isEnabled());
        w->RunStepHook = [this] { ++steps; };
    }
    // Where keys typed into the main window go.
    QWidget* KeyTarget() const { return w->focusWidget() ? w->focusWidget() : w; }
    int steps = 0;
};

TEST_F(ShellRunTest, TheFocusGoesBackWhereItWasWhenTheRunStarted) {
    struct Case {
        const char* name;
        std::function<void()> start;
        QWidget* expected;
    };
    const Case cases[] = {
        {"Alt+R", [&] { QTest::keyClick(KeyTarget(), Qt::Key_R, Qt::AltModifier); }, w->BtnRun},
        {"a click on Run", [&] { QTest::mouseClick(w->BtnRun, Qt::LeftButton); }, w->BtnRun},
        {"Run clicked from elsewhere while typing a time",
         [&] {
             w->MEStopTime->setFocus();
             w->BtnRun->click();
         },
         w->MEStopTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back in the main window, as the window manager brings the user
        // after the progress window goes.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        w->DriverBox->setFocus();  // somewhere else first
        const int before = steps;
        c.start();
        EXPECT_TRUE(WaitFor([&] { return steps > before && w->isEnabled(); }));  // Alt+R: after a flash
        EXPECT_EQ(w->focusWidget(), c.expected)
            << (w->focusWidget() ? w->focusWidget()->objectName().toStdString() : "no focus");
    }
    // After a run started with Alt+R, a Space runs again, and the driver
    // file stays as it was.
    const std::string driver = DriverFileName;
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->BtnRun->setFocus(Qt::ShortcutFocusReason);  // where Alt+R left it
    w->BtnRun->click();
    ASSERT_EQ(w->focusWidget(), w->BtnRun);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const int before = steps;
    QTest::keyClick(w->focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] { return steps > before && w->isEnabled(); }));
    EXPECT_EQ(DriverFileName, driver);
    EXPECT_EQ(w->DriverBox->text().toStdString(), driver);
    EXPECT_TRUE(prompt.MessageTexts().isEmpty());
    EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join('|').toStdString();
    EXPECT_TRUE(prompt.modals.empty()) << prompt.modals.size();
}

TEST_F(ShellRunTest, TheProgressWindowStaysOverTheMainWindowWithoutTitleBarButtons) {
    TypeTime(w->MEStopTime, QStringLiteral("4"));
    bool checked = false;
    w->RunStepHook = [&] {
        if (checked) return;
        checked = true;
        ASSERT_NE(FmProgress->windowHandle(), nullptr);
        EXPECT_EQ(FmProgress->windowHandle()->transientParent(), w->windowHandle());
        const Qt::WindowFlags flags = FmProgress->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                              Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
        EXPECT_FALSE(FmProgress->isModal());
        EXPECT_TRUE(Near(Centre(*FmProgress), Centre(*w)));
        // Minimised by a window manager that offers it anyway: it comes back.
        FmProgress->setWindowState(Qt::WindowMinimized);
        QApplication::processEvents();
        EXPECT_FALSE(FmProgress->windowState() & Qt::WindowMinimized);
        EXPECT_TRUE(FmProgress->isVisible());
    };
    w->BtnRunClick();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(FmProgress->isVisible());
}

// ---- Where windows open ----

TEST_F(ShellUseTest, WindowsOpenCentredOnTheirOpenerTheSameEveryTime) {
    const auto geometryOf = [&](QDialog* dialog, std::function<void()> open) {
        QRect seen;
        prompt.modalHandlers.push_back([&](QDialog& d) {
            EXPECT_EQ(&d, dialog);
            seen = d.geometry();
            return int(QDialog::Rejected);
        });
        open();
        return seen;
    };
    // The state grid from the Edit menu: over the main window, twice alike.
    const QRect grid1 = geometryOf(DataForm, [&] { w->MIEditStates->trigger(); });
    const QRect grid2 = geometryOf(DataForm, [&] { w->MIEditStates->trigger(); });
    EXPECT_EQ(grid1, grid2);
    EXPECT_TRUE(Near(grid1.center(), Centre(*w)));

    // The options dialog over the main window, and the state grid from it
    // centred on the options dialog.
    const QRect options1 = geometryOf(FmOptions, [&] { w->MIOpenOptionsClick(w->MITimeSteps); });
    QRect gridFromOptions, optionsThen;
    prompt.modalHandlers.push_back([&](QDialog&) {
        EXPECT_EQ(FmOptions->geometry(), options1);
        // The user moves the dialog up a little before choosing the states.
        const QRect before = FmOptions->geometry();
        FmOptions->move(FmOptions->pos() - QPoint(0, 60));
        EXPECT_TRUE(WaitFor([&] { return FmOptions->geometry() == before.translated(0, -60); }));
        optionsThen = FmOptions->geometry();
        FmOptions->RbSpecialRun->click();
        gridFromOptions = geometryOf(DataForm, [&] { FmOptions->BtnOpenStates->click(); });
        return int(QDialog::Rejected);
    });
    w->MIOpenOptionsClick(w->MISpecialRun);
    EXPECT_TRUE(Near(options1.center(), Centre(*w)));
    EXPECT_FALSE(Near(optionsThen.center(), Centre(*w)));
    EXPECT_TRUE(Near(gridFromOptions.center(), optionsThen.center())) << "centred on the options dialog";

    // The About box on the screen, twice alike.
    const QRect about1 = geometryOf(AboutBox, [&] { w->MIAboutClick(); });
    const QRect about2 = geometryOf(AboutBox, [&] { w->MIAboutClick(); });
    EXPECT_EQ(about1, about2);
    EXPECT_TRUE(Near(about1.center(), QGuiApplication::primaryScreen()->availableGeometry().center()));
}

// ---- Fields, columns and texts shown whole and in line ----

TEST_F(ShellUseTest, OptionsFieldsShowTheirTextWholeAtTheSmallestSizeAndDoNotSprawl) {
    TFmOptions& o = *FmOptions;
    o.UpdateFmRunOptions();
    const QString fiveChars = QStringLiteral("0.125");
    o.METimeStep->setText(fiveChars);
    o.MEDiscreteStep->setText(fiveChars);
    o.show();
    for (const bool smallest : {true, false}) {
        SCOPED_TRACE(smallest ? "smallest size" : "default size");
        o.resize(smallest ? QSize(1, 1) : o.sizeHint());
        for (int page = 0; page < o.PageControl->count(); ++page) {
            o.PageControl->setCurrentIndex(page);
            QApplication::processEvents();
            QWidget* tab = o.PageControl->widget(page);
            for (auto* field : tab->findChildren<FieldEdit*>()) {
                SCOPED_TRACE(field->objectName().toStdString());
                const int needed = field->fontMetrics().horizontalAdvance(field->text());
                EXPECT_GE(TextRoom(*field), needed) << "text " << field->text().toStdString();
                if (field->maxLength() == 5) {
                    EXPECT_GE(TextRoom(*field), field->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
                }
                EXPECT_LE(field->width(), 2 * field->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")))
                    << "no wide empty field";
            }
            for (QWidget* control : tab->findChildren<QWidget*>()) {
                auto* label = qobject_cast<QLabel*>(control);
                if (label != nullptr && label->wordWrap()) continue;
                if (!label && !qobject_cast<QCheckBox*>(control) && !qobject_cast<QRadioButton*>(control) &&
                    !qobject_cast<QPushButton*>(control))
                    continue;
                EXPECT_GE(control->width(), control->minimumSizeHint().width())
                    << control->objectName().toStdString() << " shows its caption whole";
            }
        }
    }
    o.hide();
}

TEST_F(ShellUseTest, FileDialogColumnsTakeTheWidthOfTheirContents) {
    const QString longName = QStringLiteral("plant_nitrogen_uptake_experiment_with_placement.par");
    WriteAll(Path(longName), QStringLiteral("x"));
    WriteAll(Path("a.par"), QStringLiteral("x"));
    Prompt::FileRequest request;
    request.title = QStringLiteral("Choose Parameter File");
    request.filter = QStringLiteral("Parameter Files (*.par);;All Files (*)");
    request.fileName = Path("a.par");
    std::unique_ptr<QFileDialog> dialog(MakeFileDialog(w, request, false));
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    dialog->show();
    QModelIndex row;
    const auto* model = view->model();
    // Waits for the listing, then for the columns to follow it.
    ASSERT_TRUE(WaitFor([&] {
        for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
            const QModelIndex i = model->index(r, 0, view->rootIndex());
            if (i.data().toString() == longName) row = i;
        }
        return row.isValid();
    }));
    const auto fits = [&] {
        for (int col = 0; col < model->columnCount(view->rootIndex()); ++col) {
            if (view->isColumnHidden(col)) continue;
            const QString text = model->index(row.row(), col, view->rootIndex()).data().toString();
            if (view->columnWidth(col) < view->fontMetrics().horizontalAdvance(text)) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(fits));
    // Name column: the name and its icon.
    EXPECT_GE(view->columnWidth(0), view->fontMetrics().horizontalAdvance(longName) + view->iconSize().width());
    dialog->hide();
}

TEST_F(ShellUseTest, AboutBoxTextsStartInLineWithTheLabelsAboveThem) {
    AboutBox->FillFromModel();
    AboutBox->show();
    QApplication::processEvents();
    // Where the first character of a label's or a memo's text is drawn.
    const auto labelTextX = [](const QLabel* l) {
        const int free = l->contentsRect().width() - l->fontMetrics().horizontalAdvance(l->text());
        return l->mapTo(l->window(), l->contentsRect().topLeft()).x() + l->margin() +
               ((l->alignment() & Qt::AlignHCenter) ? free / 2 : 0);
    };
    const auto memoTextX = [](const QPlainTextEdit* m) {
        const QRect cursor = m->cursorRect(QTextCursor(m->document()->firstBlock()));
        return m->viewport()->mapTo(m->window(), cursor.topLeft()).x() + cursor.width() / 2;
    };
    EXPECT_NEAR(memoTextX(AboutBox->MoContact), labelTextX(AboutBox->LblVersion), 1);
    EXPECT_NEAR(memoTextX(AboutBox->Memo2), labelTextX(AboutBox->Label1), 1);
    EXPECT_NEAR(memoTextX(AboutBox->Memo3), labelTextX(AboutBox->Label1), 1);
    AboutBox->hide();
}
