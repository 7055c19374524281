// The parameter editor: its pages, the process computation on opening and
// its warnings, applying values (the question, the Close caption), Cancel,
// the process table beside it, and a value that is not a number.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include <functional>

#include "files/driverfile.h"
#include "ui/desktopmodel.h"
#include "model/equations.h"
#include "run/options.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/simulation.h"
#include "ui/data.h"
#include "ui/params.h"
#include "window_fixture.h"

using namespace quillan;
using Answer = Prompt::Answer;

namespace {

// The three texts are compared word for word with the messages the scripted prompt records. A
// change of wording in the editor has to be made here too.
const QString kNoDriver = QStringLiteral("No Driver File. Process values will not be calculated.");
// kInvalid follows a driver file that is missing or cannot be parsed, as the cases of the warnings
// test show. kNoDriver follows an empty driver file name.
const QString kInvalid = QStringLiteral("Invalid Parameter. Process values will not be calculated.");
// The question is asked before the first apply of an opening. Later applies in the same opening
// ask nothing.
const QString kQuestion = QStringLiteral("Previous parameter values will be lost if you proceed. Continue?");

// Each test reaches the editor through the main window's Edit menu and scripts what happens while
// it is up through the prompt's modal handlers.
class ParamEditorTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // FmParameter is the application's one editor form. Every test dereferences it, so a null
        // stops the test here instead of crashing it later.
        ed = FmParameter;
        ASSERT_NE(ed, nullptr);
    }

    // Names the example parameter and driver files.
    void NameExampleFiles() {
        NameFiles(CopyExample("forest.par", QStringLiteral("forest.par")),
                  CopyExample("forest.drr", QStringLiteral("forest.drr")), Path(QStringLiteral("forest.out")));
        // Clears the records left by copying and naming the files, so a test's message checks
        // count only what the editor itself said.
        prompt.ClearRecords();
    }
    // Opens the editor from the Edit menu; `during` acts on it while it is
    // up and returns its result.
    void Open(std::function<int()> during) {
        // The handler is queued before the trigger because the action shows the editor modally.
        // `during` runs while the editor is visible, and its return value is the handler's answer.
        // The lambda holds its own copy of `during`.
        prompt.modalHandlers.push_back([during](QDialog&) { return during(); });
        w->MIEditParam->trigger();
    }
    // Reads the result right after the click. A button that closes the dialog gives Accepted or
    // Rejected, which callers return from `during`.
    int Click(QPushButton* button) {
        button->click();
        return ed->result();
    }
    // Page indices count only the processes that have parameters, from 0. They are not process
    // numbers, and PageProcess maps a page back to its process.
    TbkStringGrid* Grid(int page) const { return ed->Page(page)->StringGrid; }
    // Types into a value cell as the grid's editor would leave it.
    void Type(int page, int row, const QString& text) { Grid(page)->SetCells(2, row, text); }
    // Found by symbol rather than a fixed index, so the tests follow the model definition that is
    // loaded.
    int Pmax() const { return GetArrayIndex(vkParam, "Pmax"); }
    int PN() const { return GetArrayIndex(vkProcess, "PN"); }

    TFmParameter* ed = nullptr;
};

TEST_F(ParamEditorTest, OnePagePerProcessWithParametersInProcessOrder) {
    ASSERT_EQ(ed->ParamPages->PageCount(), 21);
    int k = 0;
    // Processes after NumStates are the ones that can own parameters. Processes is indexed from 1.
    for (int p = ModelDef.NumStates + 1; p <= ModelDef.NumProcesses; ++p) {
        // Skipped processes get no page. So k counts pages, and k and p drift apart once any
        // process is skipped.
        if (Processes[p].ParamCount == 0) continue;
        ASSERT_LT(k, ed->ParamPages->PageCount());
        TbkTabSheet* page = ed->Page(k);
        EXPECT_EQ(ed->PageProcess(k), p);
        EXPECT_EQ(page->Caption().toStdString(), Processes[p].Name);
        // The object name is numbered from the process index less NumStates. For example, process
        // NumStates+3 is "Ts3" even when it sits on page 1.
        EXPECT_EQ(page->objectName(), QStringLiteral("Ts%1").arg(p - ModelDef.NumStates));
        EXPECT_EQ(page->LblSymbol->text().toStdString(), Processes[p].Symbol);
        EXPECT_EQ(page->LblUnits->text().toStdString(), Processes[p].Units);
        // Row 0 is the header row, so a grid holds ParamCount + 1 rows.
        ASSERT_EQ(page->StringGrid->RowCount(), Processes[p].ParamCount + 1) << p;
        // f is one before the process's first parameter, so parameter j (from 1) is Params[f + j].
        const int f = FirstParamIndex(p);
        for (int j = 1; j <= Processes[p].ParamCount; ++j) {
            EXPECT_EQ(page->StringGrid->Cells(0, j).toStdString(), Params[f + j].Symbol);
            EXPECT_EQ(page->StringGrid->Cells(1, j).toStdString(), Params[f + j].Name);
            EXPECT_EQ(page->StringGrid->Cells(3, j).toStdString(), Params[f + j].Units);
        }
        ++k;
    }
    // Walking the model must find exactly as many pages as the editor holds, so neither an extra
    // page nor a missing one passes.
    EXPECT_EQ(k, 21);
    // The first page: NPP with Pmax and KC.
    EXPECT_EQ(ed->Page(0)->LblSymbol->text(), QStringLiteral("PN"));
    EXPECT_EQ(Grid(0)->Cells(0, 1), QStringLiteral("Pmax"));
    EXPECT_EQ(Grid(0)->Cells(0, 2), QStringLiteral("KC"));
    EXPECT_EQ(Grid(0)->Cells(2, 0), QStringLiteral("Parameter Value"));
    // Tabs of a fixed width in several rows.
    const QRect first = ed->ParamPages->TabRect(1), last = ed->ParamPages->TabRect(20);
    EXPECT_EQ(first.width(), last.width());
    EXPECT_GT(last.top(), first.top());
}

// The tab colours follow the process's colour group; groups without a colour
// of their own keep the page's defaults.
TEST(ParamEditorColours, TabColoursFollowTheColourGroup) {
    // This test builds its own editor after changing the colour groups, so the pages are built
    // from the altered groups.
    ScriptedPrompt prompt;
    StartModel();
    struct Case {
        int group;
        QColor fill;  // invalid: the button face
        QColor text;
    };
    // Groups 0 to 4 have a fill of their own. Group 5 and the out-of-range 200 fall back to the
    // button face with black text.
    const Case cases[] = {
        {0, QColor(0x008000), Qt::white}, {1, QColor(0x008080), Qt::white}, {2, QColor(0x800000), Qt::white},
        {3, QColor(0x000080), Qt::white}, {4, QColor(0xC0C0C0), Qt::black}, {5, QColor(), Qt::black},
        {200, QColor(), Qt::black},
    };
    std::vector<int> withParams;
    for (int p = ModelDef.NumStates + 1; p <= ModelDef.NumProcesses; ++p)
        if (Processes[p].ParamCount > 0) withParams.push_back(p);
    // Case i goes to the i-th process with parameters, which is page i. This needs at least seven
    // such processes.
    for (size_t i = 0; i < std::size(cases); ++i) Processes[withParams[i]].ColorGroup = cases[i].group;
    TFmParameter editor;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // An invalid fill in the table stands for the running application's button colour, which
        // is resolved here from its palette.
        const QColor fill = cases[i].fill.isValid() ? cases[i].fill : QApplication::palette().color(QPalette::Button);
        EXPECT_EQ(editor.Page(int(i))->TabColor(), fill) << cases[i].group;
        EXPECT_EQ(editor.Page(int(i))->TabFontColor(), cases[i].text) << cases[i].group;
    }
    // Processes was changed in place above, so the core state is put back for the tests that
    // follow.
    ResetCoreState();
}

// Shrunk as far as it goes, the editor still shows every tab and a few rows
// of the grid.
TEST_F(ParamEditorTest, AtItsSmallestEveryTabAndSomeRowsShow) {
    NameExampleFiles();
    Open([&] {
        // 1 by 1 is below any minimum size. processEvents lets the layout settle before any
        // geometry is read.
        ed->resize(1, 1);
        QApplication::processEvents();
        QWidget* strip = ed->ParamPages->TabStrip();
        // The strip's rectangle, mapped into the editor's coordinates, must lie inside the editor,
        // so no part of the tab strip is cut off.
        EXPECT_TRUE(ed->rect().contains(QRect(strip->mapTo(ed, QPoint(0, 0)), strip->size())));
        for (int i = 0; i < ed->ParamPages->PageCount(); ++i)
            EXPECT_TRUE(strip->rect().contains(ed->ParamPages->TabRect(i))) << i;
        TbkStringGrid* grid = Grid(0);
        // Row 1's height is the measure: the first grid must show at least three rows.
        EXPECT_GE(grid->viewport()->height(), 3 * grid->rowHeight(1));
        return Click(ed->BtnClose);
    });
}

TEST_F(ParamEditorTest, OpeningComputesTheProcessesAtTheStartTime) {
    NameExampleFiles();
    TypeTime(w->MEStopTime, QStringLiteral("300"));
    TypeTime(w->MEStartTime, QStringLiteral("150"));
    // Zeroed so that the check after closing shows that opening moved CalcTime to the start time.
    CalcTime = 0;
    // Kept to show that opening computes the processes without moving any state.
    const statearray statesBefore = States;
    Open([&] {
        EXPECT_EQ(ed->windowTitle(), QStringLiteral("Parameters - File: ") + Path(QStringLiteral("forest.par")));
        EXPECT_EQ(ed->BtnClose->text(), QStringLiteral("&Cancel"));
        // The page header shows its process's value in short format. Value cells use the general
        // format.
        EXPECT_EQ(ed->Page(0)->LblValue->text().toStdString(), FormatShort(Processes[PN()].Value));
        EXPECT_EQ(Grid(0)->Cells(2, 1).toStdString(), FormatGeneral(Params[Pmax()].Value));
        return Click(ed->BtnClose);
    });
    EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('|').toStdString();
    EXPECT_EQ(CalcTime, 150);
    // The drivers of year 150: after the step at 100, half way up the CO2
    // ramp from 310 to 400 at 200.
    EXPECT_EQ(Drivers[4].Value, 12);
    EXPECT_DOUBLE_EQ(Drivers[1].Value, 355);
    // The values are those of the equations at these drivers; the initial
    // states are left as they were.
    processarray expected = Processes;
    statearray states = statesBefore;
    ComputeProcesses(Drivers, Params, states, 150, 150, expected, false, RunOptions.HoldStatesConstant);
    for (int p = 1; p <= ModelDef.NumProcesses; ++p) EXPECT_EQ(Processes[p].Value, expected[p].Value) << p;
    for (int i = 1; i <= ModelDef.NumStates; ++i) EXPECT_EQ(States[i].Value, statesBefore[i].Value) << i;
}

TEST_F(ParamEditorTest, WarningsOnOpening) {
    // gone.drr is never written, so it does not exist. bad.drr holds a header and a single row
    // that the reader rejects.
    const QString gone = Path(QStringLiteral("gone.drr"));
    const QString bad = Path(QStringLiteral("bad.drr"));
    WriteAll(bad, QStringLiteral("Time\r\nyears\r\n0 280 1 0.05 11\r\n"));
    struct Case {
        const char* label;
        std::function<void()> arrange;
        QStringList messages;
        bool computed;
    };
    // A new parameter file or a new driver file opens the editor without computing and without any
    // message.
    const Case cases[] = {
        {"no driver file", [] { DriverFileName.clear(); }, {kNoDriver}, false},
        {"new parameter file", [] { NewParamFile = true; }, {}, false},
        {"new driver file", [] { NewDriverFile = true; }, {}, false},
        {"missing driver file", [gone] { DriverFileName = gone.toStdString(); },
         {QStringLiteral("Cannot read driver file. File does not exist."), kInvalid}, false},
        {"malformed driver file", [bad] { DriverFileName = bad.toStdString(); }, {kInvalid}, false},
        {"both files read", [] {}, {}, true},
    };
    for (const Case& c : cases) {
        NameExampleFiles();
        c.arrange();
        // -1 is a sentinel. Whether PN still holds it afterwards tells whether opening computed
        // the processes.
        for (int p = 1; p <= ModelDef.NumProcesses; ++p) Processes[p].Value = -1;
        Open([&] {
            EXPECT_TRUE(ed->isVisible()) << c.label;
            // When nothing is computed, the label shows the sentinel as "-1".
            EXPECT_EQ(ed->Page(0)->LblValue->text(), c.computed ? QString::fromStdString(FormatShort(Processes[PN()].Value))
                                                                : QStringLiteral("-1"))
                << c.label;
            return Click(ed->BtnClose);
        });
        EXPECT_EQ(prompt.MessageTexts(), c.messages) << c.label;
        EXPECT_EQ(Processes[PN()].Value != -1, c.computed) << c.label;
        // The driver file is closed again: the next reader starts afresh.
        ResetDriverLookup();
        // Flags and names are cleared so the next case starts from NameExampleFiles alone, with
        // nothing carried over from an earlier case.
        NewParamFile = NewDriverFile = false;
        w->DriverBox->clear();
        DriverFileName.clear();
        ParamFileName.clear();
        w->ParamBox->clear();
    }
}

TEST_F(ParamEditorTest, CancelLeavesTheParametersAndTheNextOpeningShowsThem) {
    NameExampleFiles();
    // Cancel must drop the typed cell: Pmax is unchanged, ParamsChanged stays false, and no
    // question is asked.
    const double before = Params[Pmax()].Value;
    Open([&] {
        Type(0, 1, QStringLiteral("9.5"));
        return Click(ed->BtnClose);
    });
    EXPECT_EQ(Params[Pmax()].Value, before);
    EXPECT_FALSE(ParamsChanged);
    EXPECT_TRUE(prompt.messages.empty());
    Open([&] {
        // The next opening refills the grid from Params, so the typed 9.5 is gone.
        EXPECT_EQ(Grid(0)->Cells(2, 1).toStdString(), FormatGeneral(before));
        return Click(ed->BtnClose);
    });
}

TEST_F(ParamEditorTest, UpdateProcessesAsksOncePerOpeningAndCloseKeepsTheAppliedValues) {
    NameExampleFiles();
    // Set so the check after Close can show that applying and Close leave it set. Only OK clears
    // it.
    OutputReady = true;
    // A first opening records PN computed from the unchanged parameters. The doubling checks below
    // compare against this value.
    const double pnBefore = [&] {
        double v = 0;
        Open([&] {
            v = Processes[PN()].Value;
            return Click(ed->BtnClose);
        });
        return v;
    }();
    prompt.ClearRecords();
    // A single OK answers the single question. The message count below shows that the second apply
    // asks nothing.
    prompt.answers = {Answer::OK};
    const int result = [&] {
        int r = 0;
        Open([&] {
            Type(0, 1, QStringLiteral("5.336"));
            ed->BtnUpdateProc->click();
            EXPECT_EQ(prompt.MessageTexts(), QStringList{kQuestion});
            // Once values have been applied, the button reads Close, since those values stay
            // whichever way the editor is left.
            EXPECT_EQ(ed->BtnClose->text(), QStringLiteral("&Close"));
            EXPECT_EQ(Params[Pmax()].Value, 5.336);
            EXPECT_TRUE(ParamsChanged);
            // Twice Pmax: twice the NPP, on the page's header too.
            EXPECT_DOUBLE_EQ(Processes[PN()].Value, 2 * pnBefore);
            EXPECT_EQ(ed->Page(0)->LblValue->text().toStdString(), FormatShort(2 * pnBefore));
            // A second apply asks nothing.
            Type(0, 2, QStringLiteral("151"));
            ed->BtnUpdateProc->click();
            EXPECT_EQ(prompt.messages.size(), 1u);
            EXPECT_EQ(ed->BtnClose->text(), QStringLiteral("&Close"));
            // Typed after the last apply: dropped by Close.
            Type(0, 1, QStringLiteral("7"));
            r = Click(ed->BtnClose);
            return r;
        });
        return r;
    }();
    // Close still gives Rejected. Only what was applied before it is kept.
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(Params[Pmax()].Value, 5.336);
    EXPECT_EQ(Params[Pmax() + 1].Value, 151);
    EXPECT_TRUE(OutputReady) << "only OK makes the output stale";
    // The next opening asks again and starts with Cancel.
    prompt.ClearRecords();
    prompt.answers = {Answer::OK};
    Open([&] {
        EXPECT_EQ(ed->BtnClose->text(), QStringLiteral("&Cancel"));
        // UpdateConfirmed starts false at every opening, which is why the question is asked again.
        EXPECT_FALSE(ed->UpdateConfirmed);
        ed->BtnUpdateProc->click();
        return Click(ed->BtnClose);
    });
    EXPECT_EQ(prompt.MessageTexts(), QStringList{kQuestion});
}

TEST_F(ParamEditorTest, DecliningTheQuestionChangesNothing) {
    NameExampleFiles();
    const double before = Params[Pmax()].Value;
    // One Cancel for Update processes and one for Show all processes, since each asks while the
    // apply is unconfirmed.
    prompt.answers = {Answer::Cancel, Answer::Cancel};
    Open([&] {
        Type(0, 1, QStringLiteral("9.5"));
        ed->BtnUpdateProc->click();
        EXPECT_EQ(ed->BtnClose->text(), QStringLiteral("&Cancel"));
        EXPECT_EQ(Params[Pmax()].Value, before);
        ed->BtnShowAllProcess->click();
        // Declining also keeps the process table hidden.
        EXPECT_FALSE(DataForm->isVisible());
        EXPECT_EQ(Params[Pmax()].Value, before);
        // The grid is not refilled after a declined question.
        EXPECT_EQ(Grid(0)->Cells(2, 1), QStringLiteral("9.5")) << "the typed value stays for another try";
        return Click(ed->BtnClose);
    });
    EXPECT_EQ(prompt.messages.size(), 2u);
    EXPECT_FALSE(ParamsChanged);
    EXPECT_EQ(Params[Pmax()].Value, before);
}

TEST_F(ParamEditorTest, OKAppliesAndMakesTheOutputStale) {
    NameExampleFiles();
    OutputReady = true;
    // Set directly. After OK, CalcTime equals this start time.
    StartTime = 7;
    Open([&] {
        // Surrounding spaces and exponent notation are both accepted: " 2.5e-1 " is stored as
        // 0.25.
        Type(3, 2, QStringLiteral(" 2.5e-1 "));
        return Click(ed->BtnOK);
    });
    // Page 3's row 2 is parameter FirstParamIndex(p) + 2 of the process that PageProcess gives for
    // the page.
    const int p = ed->PageProcess(3);
    EXPECT_EQ(Params[FirstParamIndex(p) + 2].Value, 0.25);
    EXPECT_TRUE(ParamsChanged);
    EXPECT_FALSE(OutputReady);
    EXPECT_EQ(CalcTime, 7);
    EXPECT_TRUE(prompt.messages.empty()) << "OK asks nothing";
}

TEST_F(ParamEditorTest, OnlyTheValueColumnCanBeSelectedOrEdited) {
    NameExampleFiles();
    Open([&] {
        // StringGridSelectCell answers true only for column 2, the value column.
        for (int col = 0; col < 4; ++col) EXPECT_EQ(ed->StringGridSelectCell(col, 1), col == 2) << col;
        TbkStringGrid* grid = Grid(0);
        // The current cell starts on the first value, column 2 of row 1.
        EXPECT_EQ(grid->Col(), 2);
        EXPECT_EQ(grid->Row(), 1);
        for (int col : {0, 1, 3}) {
            const QRect cell = grid->visualRect(grid->model()->index(1, col));
            // Clicks on the symbol, name and units cells leave the current cell where it was, and
            // those items are not editable.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            EXPECT_EQ(grid->Col(), 2) << col;
            EXPECT_EQ(grid->Row(), 1) << col;
            EXPECT_FALSE(grid->item(1, col)->flags() & Qt::ItemIsEditable) << col;
        }
        const QRect value = grid->visualRect(grid->model()->index(1, 2));
        // The item model has no header row, so model row 1 is grid row 2 (KC). Clicking it moves
        // the current row there and opens the cell editor.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, value.center());
        EXPECT_EQ(grid->Row(), 2);
        EXPECT_TRUE(grid->EditorOpen());
        // Typing goes into the cell, and Enter moves on.
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
        EXPECT_NE(editor, nullptr);
        if (editor != nullptr) {
            // selectAll makes the typed text replace the old value instead of being appended to
            // it.
            editor->selectAll();
            QTest::keyClicks(editor, "42");
            // Return commits the edit. processEvents lets the commit reach the cell before it is
            // read.
            QTest::keyClick(editor, Qt::Key_Return);
            QApplication::processEvents();
        }
        EXPECT_EQ(grid->Cells(2, 2), QStringLiteral("42"));
        return Click(ed->BtnOK);
    });
    // KC holds 42, so OK read the committed cell.
    EXPECT_EQ(Params[GetArrayIndex(vkParam, "KC")].Value, 42);
}

TEST_F(ParamEditorTest, CtrlTabSwitchesPagesFromAnOpenCellEditor) {
    NameExampleFiles();
    Open([&] {
        // Opens the editor on the current cell, Pmax's value.
        Grid(0)->ShowEditor();
        QWidget* editor = Grid(0)->indexWidget(Grid(0)->currentIndex());
        EXPECT_NE(editor, nullptr);
        if (editor == nullptr) return Click(ed->BtnClose);
        // Ctrl+Tab goes to the cell editor, not the page control. The editor must pass it on for
        // the page to change.
        QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(ed->ParamPages->ActivePageIndex(), 1);
        EXPECT_TRUE(Grid(1)->EditorOpen()) << "the new page's value opens for typing";
        QWidget* next = Grid(1)->indexWidget(Grid(1)->currentIndex());
        if (next != nullptr) QTest::keyClick(next, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(ed->ParamPages->ActivePageIndex(), 0);
        // Going away and back leaves the stored Pmax in the value cell.
        EXPECT_EQ(Grid(0)->Cells(2, 1).toStdString(), FormatGeneral(Params[Pmax()].Value));
        return Click(ed->BtnClose);
    });
}

TEST_F(ParamEditorTest, AValueStillBeingTypedIsTakenByOK) {
    NameExampleFiles();
    Open([&] {
        TbkStringGrid* grid = Grid(0);
        grid->ShowEditor();
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
        EXPECT_NE(editor, nullptr);
        // setText without any commit. OK must take the text from the editor that is still open.
        if (editor != nullptr) editor->setText(QStringLiteral("3.25"));
        return Click(ed->BtnOK);
    });
    EXPECT_EQ(Params[Pmax()].Value, 3.25);
}

TEST_F(ParamEditorTest, ShowAllProcessesOpensTheTableBesideAndUpdatesRefreshIt) {
    NameExampleFiles();
    // One OK answers the question asked by Show all processes. The later Update in the same
    // opening asks nothing, so one message is recorded.
    prompt.answers = {Answer::OK};
    Open([&] {
        ed->BtnShowAllProcess->click();
        EXPECT_TRUE(DataForm->isVisible());
        EXPECT_TRUE(DataForm->ShowingProcesses);
        EXPECT_EQ(DataForm->windowTitle(), QStringLiteral("Process Variables"));
        // Column 4 holds a process's value in general format, in the row of its process number.
        EXPECT_EQ(DataForm->CellText(4, PN()).toStdString(), FormatGeneral(Processes[PN()].Value));
        const double pn = Processes[PN()].Value;
        // Pmax is tripled, and PN must triple with it at these drivers.
        Type(0, 1, QString::fromStdString(FormatGeneral(Params[Pmax()].Value * 3)));
        ed->BtnUpdateProc->click();
        EXPECT_DOUBLE_EQ(Processes[PN()].Value, 3 * pn);
        EXPECT_EQ(DataForm->CellText(4, PN()).toStdString(), FormatGeneral(Processes[PN()].Value));
        return Click(ed->BtnOK);
    });
    // OK hides the table, and so does Close below.
    EXPECT_FALSE(DataForm->isVisible()) << "OK hides the table";
    EXPECT_EQ(prompt.messages.size(), 1u);

    // The second opening asks again, because confirmation does not outlast an opening.
    prompt.answers = {Answer::OK};
    Open([&] {
        ed->BtnShowAllProcess->click();
        EXPECT_TRUE(DataForm->isVisible());
        return Click(ed->BtnClose);
    });
    EXPECT_FALSE(DataForm->isVisible()) << "Cancel hides the table";
}

// A cell that is not a number: nothing is stored, the message names the
// text, the cell is brought into view and the editor stays open.
TEST_F(ParamEditorTest, AValueThatIsNotANumberStoresNothingAndKeepsTheEditorOpen) {
    NameExampleFiles();
    OutputReady = true;
    const paramarray before = Params;
    const int page = 5;
    const int p = ed->PageProcess(page);
    // The last parameter of page 5's process. Grid rows for parameters start at 1.
    const int row = Processes[p].ParamCount;
    int okResult = -1;
    Open([&] {
        Type(0, 1, QStringLiteral("9"));  // before the bad cell
        Type(page, row, QStringLiteral("1.2.3"));
        Type(page + 1, 1, QStringLiteral("4"));  // after it
        // The failed OK leaves the editor up, with page 5 active and the current cell on the bad
        // value.
        ed->BtnOK->click();
        EXPECT_TRUE(ed->isVisible()) << "the editor stays open";
        EXPECT_EQ(ed->ParamPages->ActivePageIndex(), page);
        EXPECT_EQ(Grid(page)->Row(), row);
        EXPECT_EQ(Grid(page)->Col(), 2);
        // The same on Update processes, after its question.
        prompt.answers = {Answer::OK};
        // Page 0 is made active so that a return to page 5 shows that the check moved there.
        ed->ParamPages->SetActivePageIndex(0);
        ed->BtnUpdateProc->click();
        EXPECT_EQ(ed->ParamPages->ActivePageIndex(), page);
        // Corrected, OK goes through.
        Type(page, row, QStringLiteral("1.5"));
        // Once corrected, every page is read, so Pmax's 9 from page 0 is stored as well.
        okResult = Click(ed->BtnOK);
        return okResult;
    });
    const QString message = QStringLiteral("'1.2.3' is not a valid floating point value");
    ASSERT_EQ(prompt.MessageTexts(), (QStringList{message, kQuestion, message}));
    EXPECT_EQ(okResult, QDialog::Accepted);
    EXPECT_EQ(Params[Pmax()].Value, 9);
    EXPECT_EQ(Params[FirstParamIndex(p) + row].Value, 1.5);
    EXPECT_FALSE(OutputReady);
}

TEST_F(ParamEditorTest, ABadValueLeavesEveryParameterAsItWas) {
    NameExampleFiles();
    const paramarray before = Params;
    Open([&] {
        Type(0, 1, QStringLiteral("9"));
        // The bad cell is on page 2. Pmax's 9 on page 0, typed earlier, must not be stored either,
        // so no value is taken until every cell has parsed.
        Type(2, 1, QStringLiteral("abc"));
        ed->BtnOK->click();
        // Close after the failed OK cancels the opening.
        return Click(ed->BtnClose);
    });
    for (int i = 1; i <= ModelDef.NumParams; ++i) EXPECT_EQ(Params[i].Value, before[i].Value) << i;
    EXPECT_FALSE(ParamsChanged);
    EXPECT_EQ(prompt.MessageTexts(), QStringList{QStringLiteral("'abc' is not a valid floating point value")});
}

TEST_F(ParamEditorTest, EscapeClosesInOnePressUnlessATypedValueIsTakenBackFirst) {
    NameExampleFiles();
    const QString before = QString::fromStdString(FormatGeneral(Params[Pmax()].Value));
    struct Case {
        const char* typed;  // into the open value cell before Escape
        int escapesToClose;
    };
    // With nothing typed, one Escape closes the editor dialog. After typing, the first Escape only
    // takes the typing back and the second closes the dialog.
    for (const Case c : {Case{"", 1}, Case{"9", 2}}) {
        SCOPED_TRACE(c.typed);
        int presses = 0;
        Open([&] {
            TbkStringGrid* grid = Grid(0);
            // Model row 0 is grid row 1, Pmax's value. The click opens the cell editor there.
            const QRect value = grid->visualRect(grid->model()->index(0, 2));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, value.center());
            EXPECT_TRUE(grid->EditorOpen());
            QWidget* target = grid->indexWidget(grid->currentIndex());
            if (target == nullptr) return Click(ed->BtnClose);
            QTest::keyClicks(target, QLatin1String(c.typed));
            // Capped at three presses, so a dialog that never closes still ends the loop.
            while (ed->isVisible() && presses < 3) {
                QTest::keyClick(target, Qt::Key_Escape);
                QApplication::processEvents();
                ++presses;
                if (ed->isVisible()) {
                    // Only the typing was taken back; the keys go to the grid.
                    EXPECT_FALSE(grid->EditorOpen());
                    EXPECT_EQ(grid->Cells(2, 1), before);
                    // The cell editor is gone, so further presses go to the grid.
                    target = grid;
                }
            }
            return ed->result();
        });
        EXPECT_EQ(presses, c.escapesToClose);
        // The last modal record is this opening's, and its result must be Rejected.
        EXPECT_EQ(prompt.modals.back().result, int(QDialog::Rejected));
        EXPECT_EQ(QString::fromStdString(FormatGeneral(Params[Pmax()].Value)), before);
    }
}

TEST_F(ParamEditorTest, TheTitleBarButtonIsCancel) {
    NameExampleFiles();
    const double before = Params[Pmax()].Value;
    Open([&] {
        Type(0, 1, QStringLiteral("9"));
        // close() acts like the title-bar button: it gives Rejected and drops the typed 9.
        ed->close();  // the title-bar button
        return ed->result();
    });
    EXPECT_EQ(Params[Pmax()].Value, before);
}

}  // namespace
