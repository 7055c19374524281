// The reload dialog, the About box, the error window, the widget prompt's
// file checks and the general error handler.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

#include "files/paramfile.h"
#include "ui/desktopmodel.h"
#include "model/stypes.h"
#include "ui/ReloadDlg.h"
#include "ui/TROUBLE.h"
#include "ui/aboutbox.h"
#include "ui/errorhandler.h"
#include "ui/prompt.h"
#include "window_fixture.h"

using namespace quillan;
using Answer = Prompt::Answer;

// ---- Reload ----

class ReloadTest : public WindowTest {
protected:
    // The copied forest.par is chosen as the parameter file, which loads it into the model. The
    // assertion checks that state 1 holds the file's 10000.
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        par = CopyExample("forest.par", "forest.par");
        w->ParamBox->setText(par);
        w->ChooseParamFile(w->ParamBox);
        ASSERT_EQ(States[1].Value, 10000);
    }
    // Edits since the file was read: a state value and flags, a parameter,
    // the residual.
    void Edit() {
        // Every value here differs from the file's: state 1 is 1 against 10000, parameter 1 is 2
        // against 2.668, and the residual is 5 against 999.
        States[1].Value = 1;
        States[2].Reset = true;
        States[3].HoldConstant = true;
        Params[1].Value = 2;
        TotalResidual = 5;
        ParamsChanged = true;
        OutputReady = true;
    }
    // Opens the dialog from the Reload button and presses OK with the boxes
    // set as given.
    void ReloadWith(bool params, bool states) {
        // The handler checks that the modal is the reload dialog, sets both boxes, then presses
        // OK. The dialog's result becomes the modal's result.
        prompt.modalHandlers.push_back([=](QDialog& d) {
            EXPECT_EQ(&d, static_cast<QDialog*>(DlgReload));
            DlgReload->CbParams->setChecked(params);
            DlgReload->CbState->setChecked(states);
            DlgReload->OKBtn->click();
            return d.result();
        });
        w->BtnReload->click();
    }
    QString par;
};

TEST_F(ReloadTest, EachCheckBoxCombinationTakesOverItsPart) {
    struct Case {
        bool params, states;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "params " << c.params << " states " << c.states);
        Edit();
        ReloadWith(c.params, c.states);
        // With states unticked, the edited value 1 and the edited flags stay. A state reload
        // brings back 10000 and clears the Reset and HoldConstant flags set in Edit.
        EXPECT_EQ(States[1].Value, c.states ? 10000 : 1);
        EXPECT_EQ(States[2].Reset, !c.states);
        EXPECT_EQ(States[3].HoldConstant, !c.states);
        EXPECT_EQ(Params[1].Value, c.params ? 2.668 : 2);
        EXPECT_EQ(States[1].Name, "plant C") << "names stay";
        EXPECT_EQ(TotalResidual, 999) << "taken from the file every time";
        // Only a full reload leaves nothing unsaved.
        EXPECT_EQ(ParamsChanged, !(c.params && c.states));
        EXPECT_FALSE(OutputReady);
        // Every reload, whichever boxes are ticked, sets the present-time box back to "0" and
        // makes the output stale.
        EXPECT_EQ(w->PresentBox->text(), QStringLiteral("0"));
        EXPECT_FALSE(DlgReload->isVisible());
    }
    EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(ReloadTest, CancelChangesNothingAndTheBoxesKeepTheirState) {
    EXPECT_EQ(DlgReload->windowTitle(), QStringLiteral("Dialog"));
    // The directions text has four blocks.
    EXPECT_EQ(DlgReload->MoDirections->document()->blockCount(), 4);
    EXPECT_TRUE(DlgReload->MoDirections->toPlainText().startsWith(
        QStringLiteral("Choose which items to reload from the parameter \nfile.")));
    EXPECT_TRUE(DlgReload->OKBtn->isDefault());
    Edit();
    std::vector<bool> mirrored;
    // ParamsMirror records each toggle of the params box.
    DlgReload->ParamsMirror = [&](bool on) { mirrored.push_back(on); };
    prompt.modalHandlers.push_back([](QDialog& d) {
        DlgReload->CbParams->click();  // unchecks, mirrored
        DlgReload->CancelBtn->click();
        return d.result();
    });
    w->BtnReloadClick();
    EXPECT_EQ(States[1].Value, 1);
    EXPECT_EQ(Params[1].Value, 2);
    EXPECT_TRUE(OutputReady);
    EXPECT_TRUE(ParamsChanged);
    // The single uncheck was mirrored once, as false, even though the dialog was cancelled.
    EXPECT_EQ(mirrored, std::vector<bool>{false});

    // Next time the dialog opens as it was left.
    prompt.modalHandlers.push_back([](QDialog& d) {
        EXPECT_FALSE(DlgReload->CbParams->isChecked());
        EXPECT_TRUE(DlgReload->CbState->isChecked());
        // Escape rejects the dialog, the same as Cancel.
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    w->BtnReloadClick();
    EXPECT_EQ(prompt.modals.size(), 2u);
    EXPECT_EQ(prompt.modals[1].result, int(QDialog::Rejected));
    EXPECT_EQ(States[1].Value, 1);
}

TEST_F(ReloadTest, WithoutAParameterFileOnlyAWarning) {
    // With no parameter file name, Reload only warns and opens no dialog.
    ParamFileName.clear();
    w->BtnReloadClick();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("Invalid parameter file. No values reloaded."));
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Warning);
    EXPECT_EQ(prompt.messages[0].buttons, Prompt::Buttons::OK);
    EXPECT_TRUE(prompt.modals.empty());
}

TEST_F(ReloadTest, AFileThatFailsToReadTakesNothingOver) {
    QString text = ReadAll(par);
    // Replacing the text of parameter 1's value with "oops" makes the file fail to parse.
    text.replace(QStringLiteral("2.66800000000000E+000"), QStringLiteral("oops"));
    WriteAll(par, text);
    Edit();
    prompt.modalHandlers.push_back([](QDialog& d) {
        DlgReload->OKBtn->click();
        EXPECT_TRUE(d.isVisible()) << "the dialog stays open after a failed reload";
        DlgReload->CancelBtn->click();
        return d.result();
    });
    w->BtnReloadClick();
    ASSERT_EQ(prompt.messages.size(), 1u);
    // The parse failure is reported as an Error, and every edit from Edit stays as it was.
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("Invalid numeric input"));
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
    EXPECT_EQ(States[1].Value, 1);
    EXPECT_TRUE(States[2].Reset);
    EXPECT_EQ(Params[1].Value, 2);
    EXPECT_TRUE(ParamsChanged);
    EXPECT_TRUE(OutputReady);
}

// ---- About box ----

TEST_F(WindowTest, AboutBoxShowsTheModelOnceHoweverOftenOpened) {
    // The box is opened twice through the menu, and each opening records the contact text.
    QStringList contacts;
    for (int i = 0; i < 2; ++i) {
        prompt.modalHandlers.push_back([&](QDialog& d) {
            EXPECT_EQ(&d, static_cast<QDialog*>(AboutBox));
            contacts << AboutBox->MoContact->toPlainText();
            AboutBox->BtnOK->click();
            return d.result();
        });
        w->MIAbout->trigger();
    }
    ASSERT_EQ(contacts.size(), 2);
    // Both openings show the same text, so opening again does not add the contact lines a second
    // time.
    EXPECT_EQ(contacts[0], contacts[1]);
    const QStringList lines = contacts[0].split(QLatin1Char('\n'));
    // There are five lines: the heading, the contact name, and lines up to the third address line.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("For more information contact:"));
    EXPECT_EQ(lines[1].toStdString(), ModelDef.ContactName);
    EXPECT_EQ(lines[4].toStdString(), ModelDef.ContactAddress3);
    EXPECT_EQ(AboutBox->windowTitle(), QStringLiteral("About Meridale Models"));
    EXPECT_EQ(AboutBox->LblModel->text(), QStringLiteral("Meridale Models"));
    EXPECT_EQ(AboutBox->LblVersion->text(), QStringLiteral("1.0.0"));
    EXPECT_EQ(AboutBox->Label4->text(), QStringLiteral("Simulation Shell"));
    EXPECT_EQ(AboutBox->Label3->text(), QStringLiteral("Quillan Application"));
    EXPECT_EQ(AboutBox->Label1->text(), QStringLiteral("Version 6.4.4.8"));
    EXPECT_TRUE(AboutBox->Memo2->toPlainText().startsWith(QStringLiteral("For more information contact:\n")));
    EXPECT_EQ(AboutBox->Memo1->toPlainText(), AboutBox->Memo3->toPlainText());
    EXPECT_TRUE(AboutBox->Memo1->isHidden());
    EXPECT_EQ(prompt.modals[0].result, int(QDialog::Accepted));
}

// ---- Error window ----

TEST_F(WindowTest, ErrorWindowPictureAndTexts) {
    EXPECT_EQ(FmTrouble->windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(FmTrouble->MoContact->text(),
              QStringLiteral("Having trouble \nparameterizing?\nClick the icon on the left."));
    EXPECT_EQ(FmTrouble->BtnOK->text(), QStringLiteral("&OK"));
    EXPECT_TRUE(FmTrouble->BtnOK->isDefault());
    EXPECT_EQ(FmTrouble->size(), QSize(453, 220));
    ASSERT_FALSE(FmTrouble->Image1->pixmap().isNull());
    EXPECT_EQ(FmTrouble->Image1->size(), QSize(212, 201));

    prompt.modalHandlers.push_back([](QDialog& d) {
        // Clicking the picture gives the snack message as a Confirmation with an OK button. Escape
        // then closes the window.
        QTest::mouseClick(FmTrouble->Image1, Qt::LeftButton);
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    FmTrouble->ShowError(QStringLiteral("first"));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("Take a break, go get a snack."));
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Confirmation);
    EXPECT_EQ(prompt.messages[0].buttons, Prompt::Buttons::OK);
    EXPECT_FALSE(FmTrouble->isVisible());
    // The last message stays until the next failure replaces it.
    EXPECT_EQ(FmTrouble->MmError->toPlainText(), QStringLiteral("first"));
}

// ---- The widget prompt's checks on a chosen file ----

TEST_F(WindowTest, FileChoiceChecksAskTheRightQuestions) {
    // Each case sets one check on the request: create, overwrite or must-exist.
    const QString existing = Path("there.par");
    WriteAll(existing, QStringLiteral("x"));
    const QString missing = Path("new.par");
    const QString noFolder = Path("nowhere/new.par");
    Prompt::FileRequest open;
    open.createPrompt = true;
    Prompt::FileRequest save;
    save.overwritePrompt = true;
    Prompt::FileRequest mustExist;
    mustExist.fileMustExist = true;

    struct Case {
        const char* label;
        Prompt::FileRequest request;
        QString path;
        std::optional<Answer> answer;
        bool accepted;
        QString question;  // the start of the question, empty for none
    };
    const Case cases[] = {
        {"open existing", open, existing, std::nullopt, true, {}},
        {"create yes", open, missing, Answer::Yes, true, missing + "\nThis file does not exist."},
        {"create no", open, missing, Answer::No, false, missing + "\nThis file does not exist."},
        {"folder missing", open, noFolder, Answer::OK, false, Path("nowhere") + "\nPath does not exist."},
        {"overwrite yes", save, existing, Answer::Yes, true, existing + " already exists."},
        {"overwrite no", save, existing, Answer::No, false, existing + " already exists."},
        {"save new", save, missing, std::nullopt, true, {}},
        {"must exist", mustExist, missing, Answer::OK, false, missing + "\nFile not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        prompt.ClearRecords();
        // An answer is queued only for cases that expect a question. The others must raise no
        // message at all.
        if (c.answer) prompt.answers.push_back(*c.answer);
        EXPECT_EQ(ConfirmFileChoice(prompt, c.request, c.path), c.accepted);
        if (c.question.isEmpty()) {
            EXPECT_TRUE(prompt.messages.empty());
        } else {
            ASSERT_EQ(prompt.messages.size(), 1u);
            EXPECT_TRUE(prompt.messages[0].text.startsWith(c.question)) << prompt.messages[0].text.toStdString();
        }
    }
    // WithDefaultExtension adds the extension only to a name that has none.
    EXPECT_EQ(WithDefaultExtension(QStringLiteral("/a/b"), QStringLiteral("par")), QStringLiteral("/a/b.par"));
    EXPECT_EQ(WithDefaultExtension(QStringLiteral("/a/b.txt"), QStringLiteral("par")), QStringLiteral("/a/b.txt"));
}

// ---- The general error handler ----

TEST_F(WindowTest, AFailingCommandShowsItsMessageAndTheProgramGoesOn) {
    // RunCommand returns false when the command throws and reports the exception's message as an
    // Error with OK. It returns true when the command throws nothing.
    EXPECT_FALSE(RunCommand([] { throw EInOutError("File not found"); }));
    EXPECT_TRUE(RunCommand([] {}));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("File not found"));
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
    EXPECT_EQ(prompt.messages[0].buttons, Prompt::Buttons::OK);

    // A menu command: Save to a folder that does not exist.
    ParamFileName = Path("gone/x.par").toStdString();
    // ParamFileName now points into a folder that does not exist, so the Save menu command below
    // fails.
    w->UpdateFmShellMain();
    w->MISaveParam->trigger();
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(prompt.messages[1].kind, Prompt::Kind::Error);
    // The failure is reported as a second Error message, with no beep.
    EXPECT_EQ(prompt.beeps, 0);
    // The window still works.
    w->DriverBox->setText(Path("d.drr"));
    // The driver file is still written after the failed save, so the earlier error left the window
    // usable.
    w->ChooseDriver(w->DriverBox);
    EXPECT_TRUE(QFileInfo::exists(Path("d.drr")));
}
