// Runs from the main window: progress, Cancel, the error window, and the
// windows' state before, during and after a run.
#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include <cstdio>

#include "model/numbers.h"
#include "ui/desktopmodel.h"
#include "model/stypes.h"
#include "run/options.h"
#include "run/simulation.h"
#include "ui/ProgressBar.h"
#include "ui/TROUBLE.h"
#include "ui/display.h"
#include "window_fixture.h"

using namespace quillan;
using Answer = Prompt::Answer;

namespace {

// The time labels of an output file's rows.
QStringList RowLabels(const QString& text) {
    QStringList labels;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first two non-empty lines are skipped, and each later label is the text before its first
    // comma, trimmed; a line "1, 4.2" gives "1", and a line with no comma gives the whole trimmed
    // line.
    for (int i = 2; i < lines.size(); ++i) labels << lines[i].section(QLatin1Char(','), 0, 0).trimmed();
    return labels;
}

}  // namespace

// Before each test, copies the example parameter and driver files into the fixture's folder and
// names them, with a not-yet-written output path, as the main window's files.
class RunTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fatal failure in the base setup leaves no usable window, so nothing is copied or
        // named.
        if (HasFatalFailure()) return;
        par = CopyExample("forest.par", "forest.par");
        drr = CopyExample("forest.drr", "forest.drr");
        out = Path("run.out");
        NameFiles(par, drr, out);
    }
    // Captures the error window's text each time it is shown.
    void ExpectErrorWindow() {
        // Each call adds one handler, so a test calls this once before every run expected to open
        // the error window; the handler checks that the modal is the error window, records its
        // text and block count (1 means a single-line message), and accepts it.
        prompt.modalHandlers.push_back([this](QDialog& d) {
            EXPECT_EQ(&d, static_cast<QDialog*>(FmTrouble));
            errorTexts << FmTrouble->MmError->toPlainText();
            errorLines << FmTrouble->MmError->document()->blockCount();
            return int(QDialog::Accepted);
        });
    }
    QString par, drr, out;
    QStringList errorTexts;
    QList<int> errorLines;
};

TEST_F(RunTest, DefaultRunWritesRowsAndShowsTheTimeReached) {
    ASSERT_TRUE(w->BtnRun->isEnabled());
    w->show();
    int steps = 0;
    // The hook runs once per step; only its first call checks the windows, so their state is seen
    // mid-run, not before or after.
    w->RunStepHook = [&] {
        if (steps++ > 0) return;
        // During the run: the main window is disabled, the progress window
        // shows the run and its Cancel button can act.
        EXPECT_FALSE(w->isEnabled());
        EXPECT_TRUE(FmProgress->isVisible());
        EXPECT_FALSE(FmProgress->isModal());
        EXPECT_TRUE(FmProgress->BtnCancel->isEnabled());
        EXPECT_EQ(FmProgress->windowTitle(), QStringLiteral("Meridale Models run progress"));
        EXPECT_EQ(FmProgress->LblBegin->text(), QStringLiteral("1"));
        EXPECT_EQ(FmProgress->LblEnd->text(), QStringLiteral("2"));
        EXPECT_EQ(FmProgress->BtnCancel->text(), QStringLiteral("&Cancel"));
    };
    w->BtnRun->click();
    // Two steps write the rows 0, 1 and 2; the time reached afterwards is 3, and the present-time
    // box shows it.
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_TRUE(prompt.modals.empty());
    EXPECT_EQ(RowLabels(ReadAll(out)), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(CurrentTime, 3);
    EXPECT_EQ(w->PresentBox->text(), QStringLiteral("3"));
    EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(FmProgress->isVisible());
    EXPECT_TRUE(OutputReady);
    EXPECT_FALSE(AbortRun);
    EXPECT_EQ(RunOptions.StepCounter, 1);
    EXPECT_EQ(FmDisplayData->DisplayFileName, out);
}

TEST_F(RunTest, PresentTimeUsesTheShortFormatAndProgressReachesFull) {
    TypeTime(w->MEStopTime, QStringLiteral("40"));
    // A step of one third makes the times fractional, so the present-time box must use the short
    // format and stay within six characters.
    RunOptions.TimeStep = 1.0 / 3.0;
    RunOptions.DiscreteStep = RunOptions.TimeStep;
    RunOptions.OutputTimeStep = 1;
    QList<int> values;
    w->RunStepHook = [&] { values << FmProgress->PbRunStatus->value(); };
    w->BtnRunClick();
    ASSERT_FALSE(values.isEmpty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 100);
    EXPECT_EQ(FmProgress->PbRunStatus->maximum(), 100);
    EXPECT_EQ(w->PresentBox->text().toStdString(), FormatShort(CurrentTime));
    EXPECT_LE(w->PresentBox->text().size(), 6) << w->PresentBox->text().toStdString();
    // The next show starts the bar again from 0.
    FmProgress->show();
    EXPECT_EQ(FmProgress->PbRunStatus->value(), 0);
    FmProgress->hide();
}

TEST_F(RunTest, CancelAnsweredNoGoesOnAndYesStopsAfterTheStep) {
    TypeTime(w->MEStopTime, QStringLiteral("10000"));
    w->MIAutoChart->setChecked(true);
    int charts = 0;
    w->AutoChartHandler = [&] { ++charts; };
    int steps = 0;
    w->RunStepHook = [&] {
        ++steps;
        // Cancel is clicked at steps 3 and 5; the answers are taken in order, so the first
        // question gets No and the run goes on, and the second gets Yes and stops after step 5,
        // leaving the time at 6 and rows 0 to 5.
        if (steps == 3 || steps == 5) FmProgress->BtnCancel->click();
    };
    prompt.answers = {Answer::No, Answer::Yes};
    w->BtnRunClick();
    EXPECT_EQ(prompt.MessageTexts(),
              (QStringList{"Do you want to abort this run?", "Do you want to abort this run?"}));
    EXPECT_EQ(prompt.messages[0].buttons, Prompt::Buttons::YesNo);
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Confirmation);
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(CurrentTime, 6);
    EXPECT_EQ(RowLabels(ReadAll(out)), (QStringList{"0", "1", "2", "3", "4", "5"}));
    EXPECT_FALSE(AbortRun);
    EXPECT_EQ(charts, 0) << "a cancelled run never opens the chart";
    EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(FmProgress->isVisible());
    EXPECT_EQ(w->PresentBox->text(), QStringLiteral("6"));
    EXPECT_TRUE(prompt.modals.empty()) << "a cancel is not a failure";

    // The next run with AutoChart checked does open the chart.
    prompt.ClearRecords();
    TypeTime(w->MEStopTime, QStringLiteral("2"));
    w->RunStepHook = nullptr;
    w->BtnRunClick();
    EXPECT_EQ(charts, 1);
}

// A click that reaches the Cancel button as an event, not as a direct call,
// is serviced between steps of a long run and stops it soon after.
TEST_F(RunTest, ACancelClickQueuedDuringARunStopsIt) {
    TypeTime(w->MEStopTime, QStringLiteral("10000"));
    int steps = 0;
    w->RunStepHook = [&] {
        if (++steps != 3) return;
        QPushButton* cancel = FmProgress->BtnCancel;
        // The press and release are posted, not sent, so they wait in the queue until the run
        // services events between steps; this is why the run ends at step 4 or 5 rather than at
        // once.
        const QPointF centre = QRectF(cancel->rect()).center();
        const QPointF global = cancel->mapToGlobal(centre);
        QCoreApplication::postEvent(cancel, new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(cancel, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    };
    prompt.answers = {Answer::Yes};
    w->BtnRunClick();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{"Do you want to abort this run?"});
    EXPECT_GE(steps, 4);
    EXPECT_LE(steps, 5) << "the queued click waits at most one step";
    EXPECT_LT(CurrentTime, 10);
    EXPECT_FALSE(AbortRun);
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(RunTest, ClosingWindowsOrEscapeDoNotLeaveARunHalfDone) {
    w->show();
    TypeTime(w->MEStopTime, QStringLiteral("5"));
    int steps = 0;
    w->RunStepHook = [&] {
        if (++steps != 2) return;
        // While a step runs, both windows refuse to close; Escape raises the abort question, which
        // the single queued No answers, so the run goes on to step 5.
        EXPECT_FALSE(w->close());
        EXPECT_FALSE(FmProgress->close());
        QTest::keyClick(FmProgress, Qt::Key_Escape);  // asks as Cancel does; answered No
        EXPECT_TRUE(FmProgress->isVisible());
        EXPECT_TRUE(w->isVisible());
    };
    prompt.answers.push_back(Answer::No);
    w->BtnRunClick();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{"Do you want to abort this run?"});
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(CurrentTime, 6);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(FmProgress->isVisible());
}

TEST_F(RunTest, AFailingRunShowsItsMessageAloneInTheErrorWindow) {
    // A reset interval of 0 fails at the first step.
    RunOptions.NormalRun = false;
    RunOptions.ResetStates = true;
    RunOptions.ResetStateTime = 0;
    ExpectErrorWindow();
    w->BtnRunClick();
    ASSERT_EQ(errorTexts.size(), 1);
    EXPECT_EQ(errorTexts[0], QStringLiteral("Floating point division by zero"));
    EXPECT_EQ(errorLines[0], 1);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(FmProgress->isVisible());
    EXPECT_TRUE(OutputReady);
    // The step's row comes before the reset that fails.
    EXPECT_EQ(RowLabels(ReadAll(out)), (QStringList{"0", "1"}));

    // A second failure replaces the message: a damaged driver row later on.
    RunOptions = TRunOptions{};
    TypeTime(w->MEStopTime, QStringLiteral("300"));
    WriteAll(drr, ReadAll(drr) + QStringLiteral("400 310 1\r\n"));
    ExpectErrorWindow();
    w->BtnRunClick();
    ASSERT_EQ(errorTexts.size(), 2);
    EXPECT_EQ(errorTexts[1], QStringLiteral("Error reading driver file. Comma not found."));
    EXPECT_EQ(errorLines[1], 1);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_TRUE(FmTrouble->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(RunTest, AFailureBeforeTheFirstStepLeavesEverythingUsable) {
    // A run that worked, then the driver file disappears.
    w->BtnRunClick();
    const QString before = ReadAll(out);
    ASSERT_FALSE(before.isEmpty());
    QFile::remove(drr);
    // The ready flag is cleared and the main window refreshed before the run that is to fail, so
    // the check that the flag is false is meaningful.
    OutputReady = false;
    w->UpdateFmShellMain();
    ExpectErrorWindow();
    w->BtnRunClick();
    // A missing driver file is reported twice: once as an Error message box and once in the error
    // window.
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("Cannot read driver file. File does not exist."));
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
    ASSERT_EQ(errorTexts.size(), 1);
    EXPECT_FALSE(errorTexts[0].isEmpty());
    EXPECT_EQ(errorLines[0], 1);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(FmProgress->isVisible());
    // The failed run leaves the earlier output file untouched.
    EXPECT_EQ(ReadAll(out), before) << "the old output stays as it was";
    EXPECT_EQ(w->PresentBox->text(), QStringLiteral("0"));
    EXPECT_FALSE(AbortRun);

    // An output file that cannot be created fails the same way.
    CopyExample("forest.drr", "forest.drr");
    // The output box names a folder that does not exist; ChooseOutputFile takes the box's text as
    // the output file.
    w->OutputBox->setText(Path("no/such/folder/run.out"));
    w->ChooseOutputFile(w->OutputBox);
    ExpectErrorWindow();
    w->BtnRunClick();
    ASSERT_EQ(errorTexts.size(), 2);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(FmProgress->isVisible());

    // And the program goes on: the next run works.
    w->OutputBox->setText(out);
    w->ChooseOutputFile(w->OutputBox);
    w->BtnRunClick();
    EXPECT_EQ(RowLabels(ReadAll(out)), (QStringList{"0", "1", "2"}));
    // The count is still 2, so the good run opened no error window.
    EXPECT_EQ(errorTexts.size(), 2);
}

TEST_F(RunTest, StatesMarkedResetComeBackAfterTheRun) {
    // State 1 is marked Reset, so its value after the run must equal its value before it, whatever
    // the run changed.
    States[1].Reset = true;
    const double start = States[1].Value;
    w->BtnRunClick();
    EXPECT_EQ(States[1].Value, start);
}
