// The main window: start-up, naming the files, the times, the enabling rules,
// saving and Exit.
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <optional>

#include "files/paramfile.h"
#include "ui/desktopmodel.h"
#include "model/stypes.h"
#include "run/options.h"
#include "ui/Options.h"
#include "ui/ProgressBar.h"
#include "ui/ReloadDlg.h"
#include "ui/TROUBLE.h"
#include "ui/aboutbox.h"
#include "ui/data.h"
#include "ui/prompt.h"
#include "window_fixture.h"

using namespace quillan;
using Answer = Prompt::Answer;

namespace {

// Tests for the main window, driven through a scripted prompt that records each message, file
// dialog and modal window and replies from queued answers, files and handlers. Each fixture test
// starts with the windows built and the model state cleared, then drives the window by calling its
// handlers, triggering actions, emitting editingFinished or typing with QTest. It checks the
// result in the model's globals (file names, times, values and the NewParamFile, ParamsChanged,
// RunReady and OutputReady flags), in the widgets' text and enabling, and in the files written
// under Path. kReplaceQuestion is the text of the question asked before another parameter file
// replaces the current values.
const QString kReplaceQuestion = QStringLiteral("Replace current values with those in file, %1 ?");

}  // namespace

// ---- Start-up ----

TEST_F(WindowTest, StartUpCreatesEveryWindowHiddenAndDefinesTheModel) {
    // The application name doubles as the window title and as ModelDef.ModelName, so all three
    // must match the same string.
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Meridale Models"));
    // No display name of its own: the window system would append it to every
    // other window's caption ("Dialog \u2014 Meridale Models").
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Meridale Models"));
    EXPECT_EQ(ModelDef.ModelName, "Meridale Models");
    // The model defines 11 state variables; the parameter file tests below read and check state 1
    // of these.
    EXPECT_EQ(ModelDef.NumStates, 11);
    // The default run goes from time 1 to time 2 and computes at time 1, which is why the time
    // fields later show "1" and "2".
    EXPECT_EQ(StartTime, 1);
    EXPECT_EQ(StopTime, 2);
    EXPECT_EQ(CalcTime, 1);
    // Driver arrays are 1-based, so the loop runs from 1 to NumDrivers inclusive; the previous and
    // next driver copies start with the same names, symbols and units as Drivers.
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) {
        EXPECT_EQ(PrevDrivers[i].Name, Drivers[i].Name);
        EXPECT_EQ(NextDrivers[i].Symbol, Drivers[i].Symbol);
        EXPECT_EQ(NextDrivers[i].Units, Drivers[i].Units);
    }
    // MainWindowLink is the main window seen through its link interface, which the Options tests
    // use to ask which page was requested.
    EXPECT_EQ(MainWindowLink, static_cast<TMainWindowLink*>(w));
    ASSERT_NE(DlgReload, nullptr);
    ASSERT_NE(AboutBox, nullptr);
    ASSERT_NE(FmTrouble, nullptr);
    ASSERT_NE(FmProgress, nullptr);
    EXPECT_NE(FmOptions, nullptr);
    EXPECT_NE(DataForm, nullptr);
    // Building the windows must not show any of them; the object name in the failure message tells
    // which window was left visible.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
}

// Runs without the fixture, so it needs its own scripted prompt and a cleared model before StartUp
// builds and shows the windows.
TEST(StartUpProgram, TitleFirstThenTheMainWindowShownCentred) {
    ScriptedPrompt prompt;
    ClearModelState();
    auto windows = StartUp();
    ASSERT_NE(FmShellMain, nullptr);
    EXPECT_TRUE(FmShellMain->isVisible());
    EXPECT_EQ(FmShellMain->windowTitle(), QStringLiteral("Meridale Models"));
    EXPECT_FALSE(FmProgress->isVisible());
    EXPECT_FALSE(FmTrouble->isVisible());
    // Destroying the windows object must reset the global window pointers to null, so that no
    // later test can reach a deleted window.
    windows.reset();
    EXPECT_EQ(FmShellMain, nullptr);
    EXPECT_EQ(MainWindowLink, nullptr);
    EXPECT_EQ(DlgReload, nullptr);
}

TEST_F(WindowTest, ControlsMenusAndTabOrderAreAsDesigned) {
    // The ampersands mark the Alt-key mnemonics, so the captions are compared with them in place.
    EXPECT_EQ(w->ParamLabel->text(), QStringLiteral("&Parameter File"));
    EXPECT_EQ(w->DriverLabel->text(), QStringLiteral("&Driver File"));
    EXPECT_EQ(w->OutputLabel->text(), QStringLiteral("O&utput File"));
    EXPECT_EQ(w->StartLabel->text(), QStringLiteral("&Start Time"));
    EXPECT_EQ(w->StopLabel->text(), QStringLiteral("S&top Time"));
    EXPECT_EQ(w->PresentLabel->text(), QStringLiteral("Present Time"));
    EXPECT_EQ(w->MEStartTime->text(), QStringLiteral("1"));
    EXPECT_EQ(w->MEStopTime->text(), QStringLiteral("2"));
    // Present Time is display only: it shows 0 and stays disabled until a run moves the clock.
    EXPECT_EQ(w->PresentBox->text(), QStringLiteral("0"));
    EXPECT_FALSE(w->PresentBox->isEnabled());
    EXPECT_EQ(w->BtnRun->text(), QStringLiteral("&Run"));
    // Run starts disabled because no parameter, driver or output file is named yet.
    EXPECT_FALSE(w->BtnRun->isEnabled());
    EXPECT_EQ(w->BtnReload->text(), QStringLiteral("Re&load"));

    // Menu captions, in order, and the commands that wait for later windows.
    QStringList menus;
    for (QAction* a : w->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&Files", "&Edit", "&Calculate", "Opt&ions", "&Output", "&Help"}));
    EXPECT_EQ(w->MISaveParam->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_FALSE(w->MISaveParam->isEnabled());
    // The whole Calculate menu is disabled through its menu action, not item by item.
    EXPECT_FALSE(w->MCalculate->menuAction()->isEnabled());
    for (QAction* a : {w->MIChart, w->MITable})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (QAction* a : {w->MIEditParam, w->MIEditStates, w->MIEditDrv, w->MIEditDrvFile,
                       w->MIViewOutFile, w->MIAutoChart})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // Auto Chart is enabled but starts unchecked, so no chart is shown after a run unless the user
    // asks for one.
    EXPECT_FALSE(w->MIAutoChart->isChecked());
    QStringList options;
    for (QAction* a : w->MOptions->actions())
        if (!a->isSeparator()) options << a->text();
    EXPECT_EQ(options, (QStringList{"&Time Steps", "&Normal Run", "&Special Run ...", "&Output Options ..."}));
    // Normal Run is the checked option at start; Special Run carries the mark only after the
    // options change.
    EXPECT_TRUE(w->MINormalRun->isChecked());
    EXPECT_FALSE(w->MISpecialRun->isChecked());
    EXPECT_EQ(w->MIAutoChart->statusTip(), QStringLiteral("Check this to automatically show the chart after a run"));

    // Tab order: Driver, Output, Start, Stop, Run, Reload, Parameter, and round.
    const QList<QWidget*> expected{w->DriverBox, w->OutputBox, w->MEStartTime, w->MEStopTime,
                                   w->BtnRun,    w->BtnReload, w->ParamBox,    w->DriverBox};
    // Each step walks the focus chain past widgets that take no focus or are not in the list, so
    // hidden helper widgets between the fields do not break the check; the final DriverBox entry
    // proves the order wraps round.
    for (int i = 0; i + 1 < expected.size(); ++i) {
        QWidget* next = expected[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || !expected.contains(next)) next = next->nextInFocusChain();
        EXPECT_EQ(next, expected[i + 1]) << i;
    }
    EXPECT_EQ(w->PresentBox->focusPolicy(), Qt::NoFocus);
}

// ---- Parameter file ----

TEST_F(WindowTest, NamingANewParameterFileCreatesItFromTheCurrentValues) {
    // A name that does not exist yet, typed into the box, must be created from the model's current
    // values with no question asked.
    const QString name = Path("new.par");
    w->ParamBox->setText(name);
    w->ChooseParamFile(w->ParamBox);
    EXPECT_TRUE(prompt.messages.empty());
    ASSERT_TRUE(QFileInfo::exists(name));
    EXPECT_TRUE(NewParamFile);
    EXPECT_EQ(ParamFileName, name.toStdString());
    // Save becomes possible as soon as a parameter file is named.
    EXPECT_TRUE(w->MISaveParam->isEnabled());
    // The file's first line holds the model name, and the incompatible-file test later relies on
    // this header.
    EXPECT_TRUE(ReadAll(name).startsWith(QStringLiteral("Meridale Models")));

    // Reading it back gives the model's zeros.
    statearray states = States;
    paramarray params = Params;
    double residual = 0;
    // Reading into copies of States and Params leaves the globals untouched while the new file's
    // contents are checked.
    ReadParamFile(name.toStdString(), ModelDef.NumParams, params, residual, states, ModelDef.NumStates);
    EXPECT_EQ(states[1].Value, 0);
}

// With no file named before, an existing file is read at once, since there are no current file
// values to lose.
TEST_F(WindowTest, NamingAnExistingParameterFileFirstReadsItWithoutAsking) {
    const QString name = CopyExample("forest.par", "forest.par");
    w->ParamBox->setText(name);
    w->ChooseParamFile(w->ParamBox);
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(States[1].Value, 10000);
    EXPECT_FALSE(NewParamFile);
    EXPECT_FALSE(ParamsChanged);

    // The same name again asks nothing and changes nothing.
    States[1].Value = 5;
    w->ChooseParamFile(w->ParamBox);
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(States[1].Value, 5);
}

TEST_F(WindowTest, ReplaceQuestionYesReadsAndNoKeepsNameAndValues) {
    const QString first = CopyExample("forest.par", "first.par");
    const QString second = CopyExample("forest.par", "second.par");
    // Naming all three files makes the run ready before the loop starts, so the test can watch
    // what a replacement does to readiness.
    NameFiles(first, CopyExample("forest.drr", "forest.drr"), Path("run.out"));
    ASSERT_TRUE(RunReady);

    struct Case {
        Answer answer;
        std::string nameAfter;
        double valueAfter;
    };
    // No keeps first.par and the edited value 7; Yes reads second.par, a copy of forest.par, whose
    // state 1 is 10000.
    for (const Case& c : {Case{Answer::No, first.toStdString(), 7}, Case{Answer::Yes, second.toStdString(), 10000}}) {
        States[1].Value = 7;
        // OutputReady is set before each case so that clearing it can be seen whatever the answer.
        OutputReady = true;
        prompt.ClearRecords();
        prompt.answers.push_back(c.answer);
        w->ParamBox->setText(second);
        w->ChooseParamFile(w->ParamBox);
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0].text, kReplaceQuestion.arg(second));
        EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Confirmation);
        EXPECT_EQ(prompt.messages[0].buttons, Prompt::Buttons::YesNo);
        EXPECT_EQ(ParamFileName, c.nameAfter);
        EXPECT_EQ(w->ParamBox->text().toStdString(), c.nameAfter);
        EXPECT_EQ(States[1].Value, c.valueAfter);
        // Either way the output is stale; the run is ready again after the update.
        EXPECT_FALSE(OutputReady);
        // The present time display goes back to 0 in both cases, matching the stale output.
        EXPECT_EQ(w->PresentBox->text(), QStringLiteral("0"));
        if (c.answer == Answer::No) {
            // Choose the first file again for the next case.
            ParamFileName = first.toStdString();
        }
    }
}

// Guards against re-entry: the box's exit handler must not ask a second question while its first
// one is still open.
TEST_F(WindowTest, LeavingTheBoxWhileItsQuestionIsUpActsOnce) {
    const QString first = CopyExample("forest.par", "first.par");
    const QString second = CopyExample("forest.par", "second.par");
    w->ParamBox->setText(first);
    emit w->ParamBox->editingFinished();
    States[1].Value = 7;
    // The question box takes the focus from the field, which reports the
    // field's exit again.
    prompt.onMessage = [this](const QString&) { emit w->ParamBox->editingFinished(); };
    prompt.answers.push_back(Answer::No);
    w->ParamBox->setText(second);
    emit w->ParamBox->editingFinished();
    // Only one message is recorded, so the nested editingFinished raised from inside the prompt
    // was ignored.
    EXPECT_EQ(prompt.messages.size(), 1u);
    // No restores both the stored name and the box text to first.par, and the value 7 is not
    // overwritten.
    EXPECT_EQ(ParamFileName, first.toStdString());
    EXPECT_EQ(w->ParamBox->text(), first);
    EXPECT_EQ(States[1].Value, 7);
}

// A name typed into the parameter file box that names no file becomes a new
// file only when the user means it: on Enter, or on leaving the box after
// answering Yes to the question; No leaves the file, the name and the box as
// they were.
TEST_F(WindowTest, ATypedNewParameterFileIsMadeOnlyWhenConfirmed) {
    const QString first = CopyExample("forest.par", "first.par");
    w->ParamBox->setText(first);
    w->ChooseParamFile(w->ParamBox);
    ASSERT_EQ(ParamFileName, first.toStdString());
    struct Case {
        const char* what;
        bool enter;
        std::optional<Answer> answer;
        bool made;
    };
    const Case cases[] = {
        {"left, No", false, Answer::No, false},
        {"left, unanswered", false, std::nullopt, false},
        {"left, Yes", false, Answer::Yes, true},
        {"Enter", true, std::nullopt, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompt.ClearRecords();
        const std::string before = ParamFileName;
        // Names s0, s1, s2 and s3 are different, so each case starts from a file that does not
        // exist yet.
        const QString name = Path(QStringLiteral("s%1").arg(n++));
        // The unanswered case queues nothing; its row shows the file is then not made, the same
        // outcome as No.
        if (c.answer) prompt.answers.push_back(*c.answer);
        w->ParamBox->clear();
        // Typing key by key sets the box's modified state the way a user would, unlike setText.
        QTest::keyClicks(w->ParamBox, name);
        if (c.enter)
            QTest::keyClick(w->ParamBox, Qt::Key_Return);
        else
            emit w->ParamBox->editingFinished();
        // Only Yes on leaving, or Enter, creates the file; otherwise the name, the box and
        // NewParamFile stay as before.
        EXPECT_EQ(QFileInfo::exists(name), c.made);
        EXPECT_EQ(ParamFileName, c.made ? name.toStdString() : before);
        EXPECT_EQ(w->ParamBox->text().toStdString(), ParamFileName);
        EXPECT_EQ(NewParamFile, c.made);
        if (c.enter) {
            // Enter counts as a deliberate choice, so no question is asked at all.
            EXPECT_TRUE(prompt.messages.empty());
        } else {
            ASSERT_EQ(prompt.messages.size(), 1u);
            EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Confirmation);
            EXPECT_EQ(prompt.messages[0].buttons, Prompt::Buttons::YesNo);
            EXPECT_TRUE(prompt.messages[0].text.contains(name)) << prompt.messages[0].text.toStdString();
        }
    }
}

TEST_F(WindowTest, ParameterFileDialogRequestAndCancel) {
    const QString name = CopyExample("forest.par", "dialog.par");
    // A null entry in prompt.files is a cancelled file dialog.
    prompt.files.push_back(std::nullopt);
    w->ChooseParamFile(w->MIOpenParam);
    ASSERT_EQ(prompt.fileRequests.size(), 1u);
    const auto& request = prompt.fileRequests[0];
    // The parameter dialog is an open dialog that may name a file that does not exist yet, while
    // its folder must exist.
    EXPECT_FALSE(request.save);
    EXPECT_EQ(request.request.title, QStringLiteral("Choose Parameter File"));
    EXPECT_EQ(request.request.defaultExt, QStringLiteral("par"));
    EXPECT_EQ(request.request.filter, QStringLiteral("Parameter FIles (*.par);;All Files (*)"));
    EXPECT_TRUE(request.request.folderMustExist);
    EXPECT_TRUE(request.request.createPrompt);
    EXPECT_FALSE(request.request.fileMustExist);
    // Cancelling leaves ParamFileName empty and reads nothing.
    EXPECT_TRUE(ParamFileName.empty());

    prompt.files.push_back(name);
    // Passing the label as the sender also goes through the file dialog, the same way as the menu
    // item.
    w->ChooseParamFile(w->ParamLabel);
    EXPECT_EQ(ParamFileName, name.toStdString());
    EXPECT_EQ(States[1].Value, 10000);
    // The next dialog opens on the current name.
    prompt.files.push_back(std::nullopt);
    w->ChooseParamFile(w->MIOpenParam);
    // The dialog is seeded with the file chosen last time.
    EXPECT_EQ(prompt.fileRequests.back().request.fileName, name);
}

TEST_F(WindowTest, AParameterFileThatFailsToReadChangesNothing) {
    const QString good = CopyExample("forest.par", "good.par");
    w->ParamBox->setText(good);
    w->ChooseParamFile(w->ParamBox);
    // These edits are made after the good file is read, so a failed read must leave exactly these
    // values and the ParamsChanged mark.
    States[1].Value = 123;
    Params[1].Value = 456;
    ParamsChanged = true;

    // A value line that is not a number, after the state lines.
    QString text = ReadAll(good);
    text.replace(QStringLiteral("2.66800000000000E+000"), QStringLiteral("abc"));
    const QString damaged = Path("damaged.par");
    WriteAll(damaged, text);
    // And a file for another model.
    QString other = ReadAll(good);
    // The first 15 characters are the model name header: "Meridale Models" is 8 + 1 + 6 = 15
    // characters, so the new name is padded with spaces to the same width.
    other.replace(0, 15, QStringLiteral("Other Model    "));
    const QString foreign = Path("foreign.par");
    WriteAll(foreign, other);

    for (const QString& bad : {damaged, foreign}) {
        prompt.ClearRecords();
        prompt.answers.push_back(Answer::Yes);  // replace current values
        w->ParamBox->setText(bad);
        emit w->ParamBox->editingFinished();  // through the general error handler
        // Two messages: the replace question answered Yes, then the read error.
        ASSERT_EQ(prompt.messages.size(), 2u) << bad.toStdString();
        EXPECT_EQ(prompt.messages[1].kind, Prompt::Kind::Error);
        EXPECT_EQ(prompt.messages[1].buttons, Prompt::Buttons::OK);
        EXPECT_EQ(ParamFileName, good.toStdString());
        EXPECT_EQ(w->ParamBox->text(), good);
        EXPECT_EQ(States[1].Value, 123);
        EXPECT_EQ(Params[1].Value, 456);
        EXPECT_TRUE(ParamsChanged) << "unsaved edits must stay marked";
    }
    // Only the last loop pass is checked here, so this is the message shown for the file of
    // another model.
    EXPECT_EQ(prompt.messages[1].text,
              QStringLiteral("The parameter file selected is not compatible with this model. No parameters read."));
}

TEST_F(WindowTest, SaveAndSaveAs) {
    const QString name = CopyExample("forest.par", "save.par");
    NameFiles(name, CopyExample("forest.drr", "forest.drr"), Path("run.out"));
    // An empty handler stands for the output display, so that marking the output ready does not
    // show a chart.
    w->AutoChartHandler = [] {};  // stands in for the output display
    OutputReady = true;
    // The refresh is needed so that the chart and table items follow OutputReady before the save.
    w->UpdateFmShellMain();
    EXPECT_TRUE(w->MIChart->isEnabled());

    Params[1].Value = 3.5;
    ParamsChanged = true;
    NewParamFile = true;
    // A save to an already named file asks nothing; it beeps once, clears both flags and marks the
    // output stale, disabling Chart and Table.
    w->MISaveParam->trigger();
    EXPECT_EQ(prompt.beeps, 1);
    EXPECT_FALSE(ParamsChanged);
    EXPECT_FALSE(NewParamFile);
    EXPECT_FALSE(OutputReady);
    EXPECT_FALSE(w->MIChart->isEnabled());
    EXPECT_FALSE(w->MITable->isEnabled());
    // The value is written in the file's fixed exponent form, so 3.5 appears as
    // 3.50000000000000E+000.
    EXPECT_TRUE(ReadAll(name).contains(QStringLiteral("3.50000000000000E+000")));

    // Save As: a cancelled dialog changes nothing.
    prompt.files.push_back(std::nullopt);
    w->MISaveAsParamClick();
    EXPECT_EQ(ParamFileName, name.toStdString());
    const auto& request = prompt.fileRequests.back();
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.request.title, QStringLiteral("Save Parameter File"));
    EXPECT_EQ(request.request.filter, QStringLiteral("Parameter Files (*.par);;All Files (*)"));
    EXPECT_EQ(request.request.defaultExt, QStringLiteral("par"));
    // Save As asks before overwriting but does not require the folder to exist, unlike the open
    // dialog.
    EXPECT_TRUE(request.request.overwritePrompt);
    EXPECT_FALSE(request.request.folderMustExist);
    EXPECT_EQ(request.request.fileName, name);

    const QString copy = Path("copy.par");
    prompt.files.push_back(copy);
    w->MISaveAsParamClick();
    // A successful Save As makes the copy the current parameter file and shows its name in the
    // box.
    EXPECT_EQ(ParamFileName, copy.toStdString());
    EXPECT_EQ(w->ParamBox->text(), copy);
    EXPECT_TRUE(ReadAll(copy).contains(QStringLiteral("3.50000000000000E+000")));

    // A save that fails is reported and keeps the name.
    prompt.files.push_back(Path("no/such/folder/x.par"));
    w->MISaveAsParam->trigger();
    EXPECT_EQ(ParamFileName, copy.toStdString());
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_EQ(prompt.messages.back().kind, Prompt::Kind::Error);
}

// ---- Driver and output file ----

TEST_F(WindowTest, NamingANewDriverFileCreatesOneRowOfZeros) {
    // A value set before naming the new driver file must be reset, since the new file starts all
    // values at zero.
    Drivers[1].Value = 280;
    const QString name = Path("new.drr");
    w->DriverBox->setText(name);
    w->ChooseDriver(w->DriverBox);
    EXPECT_TRUE(NewDriverFile);
    EXPECT_TRUE(prompt.messages.empty());
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) EXPECT_EQ(Drivers[i].Value, 0);
    const QStringList lines = ReadAll(name).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Three non-empty lines: a header beginning "Time, CO2", a second line and the row of zeros.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Time, CO2")));
    // The row's first field is the time; CurrentTime is 0 here, and the next test shows it taking
    // 12.5.
    EXPECT_EQ(lines[2].trimmed(), QStringLiteral("0, 0, 0, 0, 0,"));

    // An existing file is taken as it is.
    const QString existing = CopyExample("forest.drr", "forest.drr");
    prompt.files.push_back(existing);
    w->ChooseDriver(w->MIOpenDriver);
    EXPECT_FALSE(NewDriverFile);
    EXPECT_EQ(DriverFileName, existing.toStdString());
    // An existing driver file is named but never rewritten.
    EXPECT_EQ(ReadAll(existing), ReadAll(Example("forest.drr")));
    const auto& request = prompt.fileRequests.back().request;
    EXPECT_EQ(request.title, QStringLiteral("Open Driver File"));
    EXPECT_EQ(request.filter, QStringLiteral("Driver files (*.drr);;All files (*)"));
    EXPECT_EQ(request.defaultExt, QStringLiteral("drr"));
    EXPECT_TRUE(request.createPrompt);
    // The open dialog is seeded with the driver file named before, new.drr.
    EXPECT_EQ(request.fileName, name);
}

TEST_F(WindowTest, NewDriverFileRowIsAtTheCurrentTime) {
    CurrentTime = 12.5;
    w->DriverBox->setText(Path("later.drr"));
    w->ChooseDriver(w->DriverBox);
    EXPECT_TRUE(ReadAll(Path("later.drr")).contains(QStringLiteral("\n12.5, 0, 0, 0, 0, ")));
}

// An unwritable path typed into the box reports one error, then puts back both the stored name and
// the box text.
TEST_F(WindowTest, ADriverFileThatCannotBeCreatedKeepsTheOldName) {
    const QString existing = CopyExample("forest.drr", "forest.drr");
    w->DriverBox->setText(existing);
    w->ChooseDriver(w->DriverBox);
    w->DriverBox->setText(Path("missing/folder/x.drr"));
    emit w->DriverBox->editingFinished();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
    EXPECT_EQ(DriverFileName, existing.toStdString());
    EXPECT_EQ(w->DriverBox->text(), existing);
}

// Naming the output file, even when cancelled, clears OutputReady.
TEST_F(WindowTest, OutputFileDialogAndMarks) {
    OutputReady = true;
    RunReady = true;
    prompt.files.push_back(std::nullopt);
    w->ChooseOutputFile(w->OutputLabel);
    // Cancelled: the name stays, the output is still marked stale.
    EXPECT_TRUE(OutputFileName.empty());
    EXPECT_FALSE(OutputReady);
    const auto& request = prompt.fileRequests.back();
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.request.title, QStringLiteral("Save Output File as"));
    EXPECT_EQ(request.request.filter, QStringLiteral("Output Files (*.out);;All Files (*)"));
    EXPECT_EQ(request.request.defaultExt, QStringLiteral("out"));
    EXPECT_TRUE(request.request.overwritePrompt);
    // The output dialog is a save dialog that asks before overwriting and needs an existing
    // folder.
    EXPECT_TRUE(request.request.folderMustExist);

    prompt.files.push_back(Path("a.out"));
    w->MIOutputFile->trigger();
    EXPECT_EQ(OutputFileName, Path("a.out").toStdString());
    EXPECT_EQ(w->OutputBox->text(), Path("a.out"));
    // Choosing the name does not create the file.
    EXPECT_FALSE(QFileInfo::exists(Path("a.out"))) << "only a run creates the output file";
}

// ---- Times and the run's enabling ----

TEST_F(WindowTest, TimeFieldsTakeDigitsOnlyAndActWhenEdited) {
    w->MEStartTime->clear();
    QTest::keyClicks(w->MEStartTime, QStringLiteral("1a2.-3e4"));
    // Letters, dots, signs and the exponent are dropped, so "1a2.-3e4" becomes "1234".
    EXPECT_EQ(w->MEStartTime->text(), QStringLiteral("1234"));
    w->MEStopTime->clear();
    QTest::keyClicks(w->MEStopTime, QStringLiteral("123456789"));
    // The field takes at most seven digits, so "123456789" keeps "1234567".
    EXPECT_EQ(w->MEStopTime->text(), QStringLiteral("1234567"));
    // Return commits the stop time at once, without leaving the field.
    QTest::keyClick(w->MEStopTime, Qt::Key_Return);
    EXPECT_EQ(StopTime, 1234567);
    // Calling the exit handler directly commits the start field, which is still marked as edited.
    w->MeStartTimeExit();
    EXPECT_EQ(StartTime, 1234);

    // An unedited field does nothing; an empty one keeps the time.
    StartTime = 9;
    // The earlier exit cleared the edited state, so this call leaves the value 9 set by hand.
    w->MeStartTimeExit();
    EXPECT_EQ(StartTime, 9);
    // An empty entry is ignored and keeps the previous time.
    TypeTime(w->MEStartTime, QString());
    EXPECT_EQ(StartTime, 9);
}

TEST_F(WindowTest, RunBecomesReadyWithThreeNamesAndStopAboveStart) {
    const QString par = CopyExample("forest.par", "forest.par");
    const QString drr = CopyExample("forest.drr", "forest.drr");
    const QString out = Path("run.out");
    struct Case {
        bool par, drr, out;
        const char* start;
        const char* stop;
        bool ready;
    };
    // Ready needs all three file names and a stop time strictly above the start: 5 to 5 and 6 to 5
    // fail, 0 to 10000 passes.
    const Case cases[] = {
        {true, true, true, "1", "2", true},     {false, true, true, "1", "2", false},
        {true, false, true, "1", "2", false},   {true, true, false, "1", "2", false},
        {true, true, true, "5", "5", false},    {true, true, true, "6", "5", false},
        {true, true, true, "0", "10000", true},
    };
    for (const Case& c : cases) {
        // A fresh program for each case: the Run button never goes back.
        windows.reset();
        ClearModelState();
        windows = std::make_unique<ApplicationWindows>();
        w = FmShellMain;
        TypeTime(w->MEStartTime, QLatin1String(c.start));
        TypeTime(w->MEStopTime, QLatin1String(c.stop));
        NameFiles(c.par ? par : QString(), c.drr ? drr : QString(), c.out ? out : QString());
        const std::string label = std::string(c.start) + ".." + c.stop;
        EXPECT_EQ(RunReady, c.ready) << label << c.par << c.drr << c.out;
        EXPECT_EQ(w->BtnRun->isEnabled(), c.ready) << label;
    }
}

TEST_F(WindowTest, RunButtonStaysEnabledOnceReady) {
    NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"), Path("run.out"));
    ASSERT_TRUE(w->BtnRun->isEnabled());
    // StepCounter is set away from its default to see whether the time edits put it back.
    RunOptions.StepCounter = 9;
    // A stop time equal to the start clears RunReady while the button stays enabled.
    TypeTime(w->MEStopTime, QStringLiteral("1"));
    EXPECT_FALSE(RunReady);
    EXPECT_TRUE(w->BtnRun->isEnabled());
    TypeTime(w->MEStopTime, QStringLiteral("3"));
    EXPECT_TRUE(RunReady);
    // After the two edits the run is ready again and StepCounter is back at 1.
    EXPECT_EQ(RunOptions.StepCounter, 1);
}

// ---- Exit ----

TEST_F(WindowTest, ExitAsksOnlyWithUnsavedParameters) {
    const QString name = CopyExample("forest.par", "exit.par");
    w->ParamBox->setText(name);
    w->ChooseParamFile(w->ParamBox);
    const QString question = QStringLiteral("Save parameter file before exiting?");

    struct Case {
        bool changed;
        std::optional<Answer> answer;
        // The outer optional says whether a save dialog is expected; the inner one is that
        // dialog's reply, where null means cancelled.
        std::optional<std::optional<QString>> file;  // the save dialog, if it comes up
        bool closes;
        bool written;
    };
    const QString target = Path("saved-at-exit.par");
    // Unchanged values close with no question; Cancel stays open; No closes without saving; Yes
    // with a cancelled dialog stays open; Yes with a file saves there and closes.
    const Case cases[] = {
        {false, std::nullopt, std::nullopt, true, false},
        {true, Answer::Cancel, std::nullopt, false, false},
        {true, Answer::No, std::nullopt, true, false},
        {true, Answer::Yes, std::optional<QString>(), false, false},
        {true, Answer::Yes, std::optional<QString>(target), true, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        // Shown again each pass, since an earlier case may have closed the window.
        w->show();
        prompt.ClearRecords();
        ParamsChanged = c.changed;
        if (c.answer) prompt.answers.push_back(*c.answer);
        if (c.file) prompt.files.push_back(*c.file);
        w->MIExit->trigger();
        EXPECT_EQ(prompt.messages.size(), c.changed ? 1u : 0u);
        if (c.changed) {
            EXPECT_EQ(prompt.messages[0].text, question);
            EXPECT_EQ(prompt.messages[0].buttons, Prompt::Buttons::YesNoCancel);
            EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Confirmation);
        }
        // Yes brings up the save dialog even though exit.par is already named.
        EXPECT_EQ(prompt.fileRequests.size(), c.file ? 1u : 0u);
        EXPECT_EQ(w->isVisible(), !c.closes);
        EXPECT_EQ(QFileInfo::exists(target), c.written);
        if (c.written) {
            EXPECT_EQ(ParamFileName, target.toStdString());
        }
        EXPECT_TRUE(prompt.unanswered.isEmpty());
    }
}

TEST_F(WindowTest, ClosingTheWindowWithUnsavedParametersAsksToo) {
    w->show();
    ParamsChanged = true;
    prompt.answers.push_back(Answer::Cancel);
    // close() returns false because Cancel rejects the close event, so the window stays visible.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("Save parameter file before exiting?"));
    prompt.answers.push_back(Answer::No);
    // No lets the same close go through without saving.
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WindowTest, ExitWhoseSaveFailsStaysOpen) {
    w->show();
    ParamsChanged = true;
    prompt.answers.push_back(Answer::Yes);
    prompt.files.push_back(Path("no/such/folder/x.par"));
    w->MIExit->trigger();
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(prompt.messages[1].kind, Prompt::Kind::Error);
    // The failed save leaves the name empty and the values still marked as changed, so nothing is
    // lost by staying open.
    EXPECT_TRUE(ParamFileName.empty());
    EXPECT_TRUE(ParamsChanged);
}

// ---- Options and the other windows' commands ----

TEST_F(WindowTest, OptionsMenuOpensTheDialogOnItsPage) {
    struct Case {
        QAction* item;
        OptionsPage page;
    };
    for (const Case& c : {Case{w->MITimeSteps, OptionsPage::TimeSteps}, Case{w->MISpecialRun, OptionsPage::RunOptions},
                          Case{w->MIOutputOptions, OptionsPage::OutputOptions}}) {
        std::optional<OptionsPage> seen;
        // The handler runs in place of showing the Options dialog and rejects it, so no real modal
        // loop starts.
        prompt.modalHandlers.push_back([&](QDialog& d) {
            // The requested page is read while the dialog is up, which is when the window offers
            // it.
            seen = MainWindowLink->OptionsMenuPage();
            EXPECT_EQ(&d, static_cast<QDialog*>(FmOptions));
            return int(QDialog::Rejected);
        });
        c.item->trigger();
        EXPECT_EQ(seen, c.page) << c.item->text().toStdString();
        // The marks follow the options, not the click.
        EXPECT_FALSE(w->MITimeSteps->isChecked());
        EXPECT_FALSE(w->MIOutputOptions->isChecked());
        EXPECT_TRUE(w->MINormalRun->isChecked());
    }
    EXPECT_TRUE(prompt.unanswered.isEmpty());
}

TEST_F(WindowTest, OptionsTakeOverAnEditedStopTimeFirst) {
    w->MEStopTime->setText(QStringLiteral("40"));
    // setText clears QLineEdit's modified flag, so it is set again to stand for a user's edit.
    w->MEStopTime->setModified(true);
    prompt.modalHandlers.push_back([](QDialog&) {
        // The stop time is already committed when the dialog comes up, so the options see 40.
        EXPECT_EQ(StopTime, 40);
        return int(QDialog::Rejected);
    });
    w->MIOpenOptionsClick(w->MIOutputOptions);
    EXPECT_EQ(StopTime, 40);
}

TEST_F(WindowTest, OptionsMarksAndNormalRun) {
    // False as the first argument moves the mark from Normal Run to Special Run, and the two true
    // arguments check Time Steps and Output Options.
    w->SetOptionsMarks(false, true, true);
    EXPECT_TRUE(w->MISpecialRun->isChecked());
    EXPECT_FALSE(w->MINormalRun->isChecked());
    EXPECT_TRUE(w->MITimeSteps->isChecked());
    EXPECT_TRUE(w->MIOutputOptions->isChecked());

    RunOptions.NormalRun = false;
    RunOptions.RepeatDrivers = true;
    RunOptions.RepeatDriveTime = 3;
    OutputReady = true;
    // Choosing Normal Run turns off driver repeating and marks the output stale, because the next
    // run will differ.
    w->MINormalRun->trigger();
    EXPECT_TRUE(RunOptions.NormalRun);
    EXPECT_FALSE(RunOptions.RepeatDrivers);
    EXPECT_TRUE(w->MINormalRun->isChecked());
    EXPECT_FALSE(w->MISpecialRun->isChecked());
    EXPECT_FALSE(OutputReady);
}

TEST_F(WindowTest, StateVariablesCommandShowsTheStateEditor) {
    // The State Variables command must show DataForm modally; the handler checks that it is that
    // window and rejects it.
    prompt.modalHandlers.push_back([](QDialog& d) {
        EXPECT_EQ(&d, static_cast<QDialog*>(DataForm));
        return int(QDialog::Rejected);
    });
    w->MIEditStates->trigger();
    EXPECT_EQ(prompt.modals.size(), 1u);
    EXPECT_TRUE(prompt.unanswered.isEmpty());
}
