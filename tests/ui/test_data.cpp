// The state and process grid: the state editor's OK and Cancel over values
// and flags, what can be selected and edited, number input, and the
// read-only process table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <functional>

#include "model/equations.h"
#include "ui/desktopmodel.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "scripted_prompt.h"
#include "ui/data.h"
#include "ui/windows.h"

using namespace quillan;

namespace {

// Each test starts from freshly defined model state and a new TDataForm, installed as the global
// DataForm. A ScriptedPrompt stands in for message boxes and modal loops, so every state-editor
// test runs inside a handler that the prompt calls while ShowStates is modal.
class DataFormTest : public ::testing::Test {
protected:
    // Each state gets its own recognisable value, 10 * i + 0.5: state 1 is 10.5 and state 5 is
    // 50.5. Only state 3 has a ticked HoldConstant. With OutputReady set and ParamsChanged clear,
    // the tests can see a stored OK flip both flags.
    void SetUp() override {
        ClearModelState();
        DefineModel();
        for (int i = 1; i <= ModelDef.NumStates; ++i) States[i].Value = 10 * i + 0.5;
        States[3].HoldConstant = true;
        for (int p = 1; p <= ModelDef.NumProcesses; ++p) Processes[p].Value = p * 0.25;
        OutputReady = true;
        ParamsChanged = false;
        // The form is created only after the model state is ready, because opening it reads States
        // and Processes.
        form = std::make_unique<TDataForm>();
        DataForm = form.get();
    }
    void TearDown() override {
        // The global is cleared before the form is destroyed, so DataForm never points at a freed
        // form between tests.
        DataForm = nullptr;
        form.reset();
        ClearModelState();
    }

    // Opens the state editor; `during` acts on the open form and returns its
    // result.
    int OpenStates(std::function<int()> during) {
        // The handler has to be queued before ShowStates runs, because it is called inside the
        // modal loop. Its return value stands for how the modal ended, and ShowStates passes that
        // on to the caller.
        prompt.modalHandlers.push_back([during](QDialog&) { return during(); });
        return form->ShowStates();
    }

    // Rows are counted as CellText counts them, with row 0 as the heading, so the model row is one
    // less. For example, state 2 is at model row 1.
    QRect CellRect(int col, int row) const {
        return form->SgData->visualRect(form->SgData->model()->index(row - 1, col));
    }
    void ClickCell(int col, int row) {
        // The click goes to the viewport, because item views take mouse events there and not on
        // the table widget itself.
        QTest::mouseClick(form->SgData->viewport(), Qt::LeftButton, {}, CellRect(col, row).center());
    }
    QWidget* OpenEditor() const {
        // Returns null when no cell editor is open at the current index.
        return form->SgData->indexWidget(form->SgData->currentIndex());
    }

    ScriptedPrompt prompt;
    std::unique_ptr<TDataForm> form;
};

TEST_F(DataFormTest, StateEditorListsEveryStateWithItsFlags) {
    OpenStates([&] {
        EXPECT_EQ(form->windowTitle(), "State Variables");
        // There are twelve rows: the heading row and the eleven states checked below.
        EXPECT_EQ(form->RowCount(), 12);
        const char* headings[] = {"HoldConstant?", "Reset?", "State Symbol", "State Variable Name",
                                  "State Variable Value", "State Variable Units"};
        for (int c = 0; c < 6; ++c) EXPECT_EQ(form->CellText(c, 0), headings[c]);
        for (int i = 1; i <= 11; ++i) {
            EXPECT_EQ(form->CellText(2, i).toStdString(), States[i].Symbol);
            EXPECT_EQ(form->CellText(3, i).toStdString(), States[i].Name);
            // The value column shows each value through FormatGeneral, so state 1 reads as the
            // text FormatGeneral gives for 10.5.
            EXPECT_EQ(form->CellText(4, i).toStdString(), FormatGeneral(States[i].Value));
            EXPECT_EQ(form->CellText(5, i).toStdString(), States[i].Units);
            // Only state 3 was ticked in SetUp, and no state starts with Reset.
            EXPECT_EQ(form->CellChecked(0, i), i == 3);
            EXPECT_FALSE(form->CellChecked(1, i));
        }
        EXPECT_FALSE(form->SgData->isColumnHidden(0));
        EXPECT_FALSE(form->SgData->isColumnHidden(1));
        EXPECT_TRUE(form->BtnOK->isVisible());
        EXPECT_EQ(form->BtnCancel->text(), "&Cancel");
        EXPECT_EQ(form->BtnOK->text(), "&OK");
        EXPECT_TRUE(form->SgData->horizontalHeader()->font().bold());
        // Only the value column keeps the window colour.
        EXPECT_NE(form->SgData->item(0, 4)->background().color(), form->SgData->item(0, 3)->background().color());
        EXPECT_EQ(form->SgData->item(0, 2)->background().color(), form->SgData->item(0, 5)->background().color());
        // Rejecting leaves States as the fixture set them.
        return int(QDialog::Rejected);
    });
}

TEST_F(DataFormTest, CancelTakesBackValuesAndFlags) {
    const statearray before = States;
    const int result = OpenStates([&] {
        ClickCell(1, 2);  // Reset? of plant N
        EXPECT_TRUE(States[2].Reset) << "flags act at once";
        // Clicking the ticked HoldConstant box of state 3 clears it in States straight away.
        ClickCell(0, 3);
        EXPECT_FALSE(States[3].HoldConstant);
        EXPECT_TRUE(form->SetValueCell(1, "42"));
        EXPECT_EQ(States[1].Value, before[1].Value) << "values wait for OK";
        // Cancel has to undo the flag clicks above, which already reached States, as well as drop
        // the typed value.
        form->BtnCancel->click();
        return form->result();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    for (int i = 1; i <= 11; ++i) {
        EXPECT_EQ(States[i].Value, before[i].Value);
        EXPECT_EQ(States[i].Reset, before[i].Reset);
        EXPECT_EQ(States[i].HoldConstant, before[i].HoldConstant);
    }
    // Cancel marks nothing as changed, and the existing output stays valid.
    EXPECT_FALSE(ParamsChanged);
    EXPECT_TRUE(OutputReady);
    // The next opening shows the old value.
    OpenStates([&] {
        EXPECT_EQ(form->CellText(4, 1).toStdString(), FormatGeneral(before[1].Value));
        return int(QDialog::Rejected);
    });
}

TEST_F(DataFormTest, EscapeAndTheTitleBarButtonAreCancel) {
    const statearray before = States;
    OpenStates([&] {
        ClickCell(1, 4);
        // Escape rejects the dialog, so the Reset clicked just before is taken back.
        QTest::keyClick(form.get(), Qt::Key_Escape);
        return form->result();
    });
    EXPECT_EQ(States[4].Reset, before[4].Reset);
    OpenStates([&] {
        ClickCell(1, 5);
        // Closing from the title bar also rejects, with the same restore.
        form->close();
        return form->result();
    });
    EXPECT_EQ(States[5].Reset, before[5].Reset);
    EXPECT_FALSE(ParamsChanged);
}

TEST_F(DataFormTest, OKStoresValuesAndFlagsAndMarksTheParametersChanged) {
    const int result = OpenStates([&] {
        ClickCell(1, 2);
        // Exponent notation is accepted: "4.5e2" is stored as 450.
        EXPECT_TRUE(form->SetValueCell(1, "4.5e2"));
        // Surrounding spaces are accepted: " -3 " is stored as -3.
        EXPECT_TRUE(form->SetValueCell(11, " -3 "));
        form->BtnOK->click();
        return form->result();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(States[2].Reset);
    EXPECT_TRUE(States[3].HoldConstant);
    EXPECT_EQ(States[1].Value, 450);
    EXPECT_EQ(States[11].Value, -3);
    // A state that was not edited keeps its value, 10 * 5 + 0.5.
    EXPECT_EQ(States[5].Value, 50.5);
    EXPECT_TRUE(ParamsChanged);
    // A stored OK makes the existing output stale.
    EXPECT_FALSE(OutputReady);
    EXPECT_LE(form->RowCount(), 3) << "the grid is cleared";
}

TEST_F(DataFormTest, AModalEndedWithoutTheButtonsFollowsItsResult) {
    OpenStates([&] {
        form->SetValueCell(1, "7");
        // The OK button is never clicked. Returning Accepted still stores the value typed into the
        // cell, so storing follows the modal's result and not the button.
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(States[1].Value, 7);
    EXPECT_TRUE(ParamsChanged);
}

TEST_F(DataFormTest, OnlyTheValueColumnCanBeSelectedOrEdited) {
    OpenStates([&] {
        // SgDataSelectCell allows only column 4, the value column.
        for (int col = 0; col < 6; ++col) EXPECT_EQ(form->SgDataSelectCell(col, 1), col == 4) << col;
        // The current index is cleared first, so the checks below see whether a click sets it
        // again.
        form->SgData->setCurrentIndex(QModelIndex());
        for (int col : {2, 3, 5}) {
            ClickCell(col, 2);
            EXPECT_FALSE(form->SgData->currentIndex().isValid()) << col;
            EXPECT_TRUE(form->SgData->selectedItems().isEmpty()) << col;
            EXPECT_FALSE(form->SgData->item(1, col)->flags() & Qt::ItemIsEditable) << col;
        }
        // A single click opens the value for editing.
        ClickCell(4, 2);
        EXPECT_EQ(form->SgData->currentRow(), 1);
        EXPECT_EQ(form->SgData->currentColumn(), 4);
        EXPECT_NE(OpenEditor(), nullptr);
        return int(QDialog::Rejected);
    });
}

TEST_F(DataFormTest, TypedValueIsTakenAndEnterMovesToTheNextState) {
    OpenStates([&] {
        ClickCell(4, 2);
        QWidget* editor = OpenEditor();
        EXPECT_NE(editor, nullptr);
        if (!editor) return int(QDialog::Rejected);
        // Selecting all the text makes the typed text replace the old value.
        static_cast<QLineEdit*>(editor)->selectAll();
        QTest::keyClicks(editor, "1.25");
        // Return commits "1.25" and moves the current cell down to state 3, which is model row 2,
        // in the same column.
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(form->CellText(4, 2), "1.25");
        EXPECT_EQ(form->SgData->currentRow(), 2);
        EXPECT_EQ(form->SgData->currentColumn(), 4);
        EXPECT_TRUE(form->isVisible()) << "Enter in the grid does not close the form";
        form->BtnOK->click();
        return form->result();
    });
    EXPECT_EQ(States[2].Value, 1.25);
}

TEST_F(DataFormTest, TypedTextThatIsNotANumberIsRefused) {
    const double before = States[2].Value;
    OpenStates([&] {
        ClickCell(4, 2);
        QWidget* editor = OpenEditor();
        EXPECT_NE(editor, nullptr);
        if (!editor) return int(QDialog::Rejected);
        static_cast<QLineEdit*>(editor)->selectAll();
        // A comma decimal is not accepted as a number.
        QTest::keyClicks(editor, "1,5");
        QTest::keyClick(editor, Qt::Key_Return);
        // The refusal is reported only once pending events have run.
        QApplication::processEvents();
        EXPECT_EQ(form->CellText(4, 2).toStdString(), FormatGeneral(before));
        EXPECT_EQ(prompt.MessageTexts(), QStringList{"'1,5' is not a valid floating point value"});
        form->BtnOK->click();
        return form->result();
    });
    // OK after the refusal stores nothing for state 2, and the refusal is reported once only.
    EXPECT_EQ(States[2].Value, before);
    EXPECT_EQ(prompt.messages.size(), 1u);
}

TEST_F(DataFormTest, OKWithARefusedValueNotYetReportedStaysOpen) {
    OpenStates([&] {
        ClickCell(4, 1);
        QWidget* editor = OpenEditor();
        EXPECT_NE(editor, nullptr);
        if (!editor) return int(QDialog::Rejected);
        static_cast<QLineEdit*>(editor)->selectAll();
        QTest::keyClicks(editor, "abc");
        form->BtnOK->click();  // the editor closes with the click, before its report is out
        // The OK click does not close the form while a refusal is still waiting to be reported,
        // and nothing is marked changed.
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(ParamsChanged);
        QApplication::processEvents();
        EXPECT_EQ(prompt.MessageTexts(), QStringList{"'abc' is not a valid floating point value"});
        form->BtnCancel->click();
        return form->result();
    });
}

TEST_F(DataFormTest, SetValueCellRefusesTextThatIsNotANumber) {
    OpenStates([&] {
        // "12a" is refused, the cell keeps its old text, and an Error-kind message names the text.
        EXPECT_FALSE(form->SetValueCell(3, "12a"));
        EXPECT_EQ(form->CellText(4, 3).toStdString(), FormatGeneral(States[3].Value));
        EXPECT_EQ(prompt.MessageTexts(), QStringList{"'12a' is not a valid floating point value"});
        EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
        return int(QDialog::Rejected);
    });
}

TEST_F(DataFormTest, OKWithABadValueCellStoresNothingAndKeepsTheFormOpen) {
    const statearray before = States;
    const int result = OpenStates([&] {
        // State 1 is set to 99, but it must not reach States while state 6 holds bad text.
        form->SetValueCell(1, "99");
        ClickCell(1, 1);
        form->SgData->item(5, 4)->setText("x5");  // state 6, past the edited rows
        // Called directly, the handler lets EConvertError escape. Clicking the button below
        // reports it through the prompt instead.
        EXPECT_THROW(form->BtnOKClick(), EConvertError);
        form->BtnOK->click();
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->RowCount(), 12) << "the grid is not cleared";
        EXPECT_EQ(States[1].Value, before[1].Value);
        EXPECT_TRUE(States[1].Reset) << "a ticked flag is in States at once";
        // The user corrects the value and OK goes through.
        EXPECT_TRUE(form->SetValueCell(6, "6"));
        form->BtnOK->click();
        return form->result();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // One message covers both OK attempts, and the second OK stores state 1 as well as the
    // corrected state 6.
    EXPECT_EQ(prompt.MessageTexts(), QStringList{"'x5' is not a valid floating point value"});
    EXPECT_EQ(States[1].Value, 99);
    EXPECT_EQ(States[6].Value, 6);
    EXPECT_TRUE(ParamsChanged);
}

TEST_F(DataFormTest, ProcessTableIsReadOnlyAndGrey) {
    form->ShowProcess();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->windowTitle(), "Process Variables");
    // There are 61 rows: the heading row and the 60 processes checked below.
    EXPECT_EQ(form->RowCount(), 61);
    // The two flag columns are hidden, and OK is both hidden and disabled, so Close is the only
    // way out.
    EXPECT_TRUE(form->SgData->isColumnHidden(0));
    EXPECT_TRUE(form->SgData->isColumnHidden(1));
    EXPECT_FALSE(form->BtnOK->isVisible());
    EXPECT_FALSE(form->BtnOK->isEnabled());
    EXPECT_EQ(form->BtnCancel->text(), "&Close");
    const char* headings[] = {"Process Symbol", "Process Name", "Process Value", "Process Units"};
    for (int c = 2; c < 6; ++c) EXPECT_EQ(form->CellText(c, 0), headings[c - 2]);
    EXPECT_EQ(form->CellText(2, 1), "dBCdt");
    EXPECT_EQ(form->CellText(2, 11), "dVPdt");
    EXPECT_EQ(form->CellText(2, 12), "PN");
    EXPECT_EQ(form->CellText(4, 12).toStdString(), FormatGeneral(Processes[12].Value));

    // The heading row's background is taken as the reference grey for every cell.
    const QColor grey = form->SgData->item(0, 2)->background().color();
    for (int row = 1; row <= 60; ++row)
        for (int col = 2; col < 6; ++col) {
            const QTableWidgetItem* item = form->SgData->item(row - 1, col);
            // No process cell can be edited, selected or ticked.
            EXPECT_FALSE(item->flags() & (Qt::ItemIsEditable | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable));
            EXPECT_EQ(item->background().color(), grey);
            EXPECT_FALSE(form->SgDataSelectCell(col, row));
        }
    ClickCell(4, 3);
    EXPECT_FALSE(form->SgData->currentIndex().isValid());
    EXPECT_EQ(OpenEditor(), nullptr);
    // Typing into the grid does not open an editor either.
    QTest::keyClicks(form->SgData, "5");
    EXPECT_EQ(OpenEditor(), nullptr);
    // No modal was recorded, so ShowProcess does not block.
    EXPECT_TRUE(prompt.modals.empty()) << "shown without blocking";
}

TEST_F(DataFormTest, OpenProcessTableFollowsUpdatesAndCloseRestoresTheStates) {
    const statearray before = States;
    form->ShowProcess();
    Processes[15].Value = 123.5;
    // UpdateProcess refreshes the open table from Processes, and 123.5 shows as "123.5".
    form->UpdateProcess();
    EXPECT_EQ(form->CellText(4, 15), "123.5");

    States[1].Value = -1;
    States[2].Reset = true;
    // Close puts back the states as they were when the process table opened, undoing both the
    // changed value and the changed flag.
    form->BtnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(States[1].Value, before[1].Value);
    EXPECT_EQ(States[2].Reset, before[2].Reset);
}

TEST_F(DataFormTest, HidingTheProcessTableRestoresAndClearsNothing) {
    form->ShowProcess();
    States[1].Value = -1;
    // Hiding skips the restore done by Close, and the grid keeps its rows.
    form->hide();  // as the parameter editor does on its OK or Cancel
    EXPECT_EQ(States[1].Value, -1);
    EXPECT_EQ(form->RowCount(), 61);
}

TEST_F(DataFormTest, StateEditorAfterTheProcessTableBringsTheCheckBoxesBack) {
    form->ShowProcess();
    // Opening the state editor after the process table brings back the flag columns, the OK
    // button, the state rows, state 3's tick and the selectable value column.
    OpenStates([&] {
        EXPECT_FALSE(form->SgData->isColumnHidden(0));
        EXPECT_FALSE(form->SgData->isColumnHidden(1));
        EXPECT_EQ(form->RowCount(), 12);
        EXPECT_TRUE(form->BtnOK->isVisible());
        EXPECT_TRUE(form->CellChecked(0, 3));
        EXPECT_TRUE(form->SgDataSelectCell(4, 1));
        return int(QDialog::Rejected);
    });
}

// A value cell opened with the mouse, typed into or not, left with Enter or
// not, then OK, Cancel or Escape: nothing is reported, since nothing failed,
// and OK stores what was typed.
TEST_F(DataFormTest, AValueOpenedWithTheMouseReportsNothingThatDidNotFail) {
    // Ways the modal can end in each case below.
    enum class End { OK, Cancel, Escape };
    struct Case {
        int row;
        const char* typed;  // nothing typed when empty
        bool enter;
        End end;
    };
    const Case cases[] = {
        {4, "", false, End::OK},     {4, "", false, End::Cancel}, {4, "", false, End::Escape},
        {4, "77", false, End::OK},   {4, "77", true, End::OK},    {4, "77", true, End::Cancel},
        {1, "", true, End::OK},      {6, "", true, End::Escape},  {11, "5", false, End::OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " typed '" << c.typed << "' enter " << c.enter
                                        << " end " << static_cast<int>(c.end));
        // Values are reset on every pass, because an earlier case that ended with OK may have
        // stored a typed value.
        for (int i = 1; i <= ModelDef.NumStates; ++i) States[i].Value = 10 * i + 0.5;
        prompt.ClearRecords();
        const int result = OpenStates([&] {
            ClickCell(4, c.row);
            QWidget* editor = OpenEditor();
            EXPECT_NE(editor, nullptr) << "the click opens the value";
            if (editor == nullptr) return int(QDialog::Rejected);
            // An empty typed string means nothing is typed, so the cell keeps its value.
            if (*c.typed != 0) {
                // Ctrl+A selects the old text so the typed text replaces it.
                QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(editor, QLatin1String(c.typed));
            }
            if (c.enter) QTest::keyClick(editor, Qt::Key_Return);
            switch (c.end) {
            case End::OK: QTest::mouseClick(form->BtnOK, Qt::LeftButton); break;
            case End::Cancel: QTest::mouseClick(form->BtnCancel, Qt::LeftButton); break;
            case End::Escape: {
                // Escape goes to the open editor if there is one, and to the grid otherwise.
                QWidget* target = OpenEditor();
                QTest::keyClick(target != nullptr ? target : form->SgData, Qt::Key_Escape);
                break;
            }
            }
            return form->result();
        });
        // Pending events run first, so any delayed refusal would show up in the messages.
        QApplication::processEvents();
        EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join("|").toStdString();
        EXPECT_EQ(result, c.end == End::OK ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // For example, {11, "5", false, OK} expects 5, while {1, "", true, OK} expects 10 * 1 +
        // 0.5 = 10.5.
        const double expected = c.end == End::OK && *c.typed != 0 ? std::atof(c.typed) : 10 * c.row + 0.5;
        EXPECT_EQ(States[c.row].Value, expected);
    }
}

}  // namespace
