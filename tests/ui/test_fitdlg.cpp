// Fitting from the chart: the bounds dialog's defaults and checks, a short
// fit whose result is taken or declined, and Cancel keeping the best point;
// the same for the Bayesian method: the posterior that the core samples,
// its medians taken, and Cancel keeping the samples so far.
#include "window_fixture.h"
#include "ui/desktopmodel.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <qcustomplot.h>

#include <cmath>
#include <functional>
#include <vector>

#include "files/obsfile.h"
#include "fit/fit.h"
#include "fit/posterior.h"
#include "model/numbers.h"
#include "run/simulation.h"
#include "row_recorder.h"
#include "ui/FitDlg.h"
#include "ui/McmcDlg.h"

using namespace quillan;

namespace {

// Formats a number with FormatGeneral, so that checks compare against the exact text the dialog
// and tables should show rather than a parsed value.
QString Text(double v) { return QString::fromStdString(FormatGeneral(v)); }

}  // namespace

// Each test starts with copies of the forest example's parameter and driver files, a stop time of
// 30 and ParamsChanged cleared. Every modal dialog a test opens is answered by the next handler in
// prompt.modalHandlers, so handlers must be pushed in the order the dialogs open.
class FitDlgTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fatal failure in the base SetUp may leave the window unusable; returning keeps the
        // steps below from touching it.
        if (HasFatalFailure()) return;
        NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"),
                  Path("run.out"));
        TypeTime(w->MEStopTime, QStringLiteral("30"));
        // Pmax is the parameter most tests fit; its index is looked up once by symbol.
        pmax = GetArrayIndex(vkParam, "Pmax");
        // Cleared here so each test can check that only a taken result sets the flag.
        ParamsChanged = false;
    }

    // Observations every 5 years from a run with Pmax at `factor` times its
    // value; the model state is left as it was.
    ObservationSet Synthetic(double factor) {
        // Pmax is overridden only for this synthetic run, so fitting Pmax back should recover its
        // value times `factor`, the truth the tests compare with.
        ObservationSet set = SyntheticObservations({{pmax, Params[pmax].Value * factor}}, 5);
        // EXPECT rather than ASSERT: the test goes on with what it got, and the shortfall is
        // reported.
        EXPECT_GE(set.items.size(), 12u);
        return set;
    }

    // Accepts the bounds dialog as it opens.
    void AcceptBounds() {
        // The reference dynamic_cast throws std::bad_cast if a different dialog opens first, so a
        // wrong order of dialogs fails the test instead of clicking the wrong window.
        prompt.modalHandlers.push_back([](QDialog& d) {
            auto& dialog = dynamic_cast<TDlgFit&>(d);
            // OK with the default bounds; returning result() gives the prompt the value the
            // dialog's exec would have returned.
            dialog.OKBtn->click();
            return dialog.result();
        });
    }

    // Answers the results window's question with its Take or Keep button;
    // `check` looks at the window first, while it shows.
    void Answer(bool take, const std::function<void(TFmFitResults&)>& check = {}) {
        // Captures by value because the handler runs after Answer has returned, when the `check`
        // reference parameter would no longer be valid.
        prompt.modalHandlers.push_back([=](QDialog& d) {
            auto& results = dynamic_cast<TFmFitResults&>(d);
            // The check runs while the window is open, before any answer, so it can see that
            // nothing was taken yet.
            EXPECT_TRUE(results.isVisible());
            if (check) check(results);
            (take ? results.BtnTake : results.BtnKeep)->click();
            return results.result();
        });
    }

    // In the bounds dialog as it opens: chooses "Bayesian (MCMC)" from the
    // keyboard, types the sampling's settings, keeps the options in `chosen`
    // and accepts with Enter.
    void AcceptSampling(int chains, int samples, int seed, PosteriorOptions& chosen) {
        // `chosen` is captured by reference so the caller can read the options after the handler
        // has run; the numbers are copied.
        prompt.modalHandlers.push_back([=, &chosen](QDialog& d) {
            auto& dialog = dynamic_cast<TDlgFit&>(d);
            dialog.CbMethod->setFocus();
            // End selects the last entry of the method box, which another test shows is "Bayesian
            // (MCMC)", and so shows the sampling spin boxes typed next.
            QTest::keyClick(dialog.CbMethod, Qt::Key_End);
            for (const auto& [box, value] : {std::pair{dialog.EdChains, chains}, std::pair{dialog.EdSamples, samples},
                                             std::pair{dialog.EdSeed, seed}})
                Type(box, value);
            // Read while the dialog still shows the typed values, so tests can sample the core
            // with exactly these options and compare.
            chosen = dialog.SamplingOptions();
            QTest::keyClick(dialog.EdSeed, Qt::Key_Return);
            return dialog.result();
        });
    }

    // Focus and select-all make the typed digits replace the current value; typing 2 into a box
    // showing 4 gives 2, not 42.
    static void Type(QSpinBox* box, int value) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
    }

    // The sampling of `options` by the core, on one thread.
    static PosteriorResult CoreSample(const ObservationSet& obs, PosteriorOptions options) {
        // Tests compare the window's samples with this one-thread sampling for exact equality, so
        // any dependence on the number of threads would show as a difference.
        options.threads = 1;
        // An observer that is given nothing to show, as no window follows this sampling.
        PosteriorObserver none;
        return SamplePosterior(DesktopContext(), Objective{obs}, options, none);
    }

    // Every cell of the results window's table, the heading row first.
    static TableRows Cells(const TFmMcmcResults& results) {
        const QTableWidget& g = *results.GrPosterior;
        // The first row starts empty and takes the column headings, matching the layout of
        // PosteriorTable that the result is compared with.
        TableRows rows(1);
        for (int c = 0; c < g.columnCount(); ++c) rows[0].push_back(g.horizontalHeaderItem(c)->text().toStdString());
        for (int r = 0; r < g.rowCount(); ++r) {
            rows.emplace_back();
            // Each cell must hold an item: QTableWidget::item returns null for a cell that was
            // never set.
            for (int c = 0; c < g.columnCount(); ++c) rows.back().push_back(g.item(r, c)->text().toStdString());
        }
        return rows;
    }

    // Set in SetUp; 0 until then.
    int pmax = 0;
};

// The slots name Pmax, an empty one, KN and rmC, so the dialog should show three rows in that
// order.
TEST_F(FitDlgTest, BoundsDefaultAndBadBoundsAreRefused) {
    const int kn = GetArrayIndex(vkParam, "KN");
    const int rmc = GetArrayIndex(vkParam, "rmC");
    // A start of 0 for KN and a negative start for rmC reach the two special cases of the default
    // bounds.
    Params[kn].Value = 0;
    Params[rmc].Value = -2;
    // Copied to check afterwards that declining the dialog changed no parameter.
    const paramarray before = Params;
    bool checked = false;
    prompt.modalHandlers.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<TDlgFit&>(d);
        EXPECT_EQ(dialog.CbMethod->currentIndex(), 0);  // least squares
        EXPECT_EQ(dialog.Rows.size(), 3u);
        // Returning early avoids indexing rows that are not there; the count failure is already
        // reported.
        if (dialog.Rows.size() != 3u) return int(QDialog::Rejected);
        const double v = Params[pmax].Value;
        // Default bounds are the start value divided and multiplied by 10.
        EXPECT_EQ(dialog.Rows[0].low->text(), Text(v / 10));
        EXPECT_EQ(dialog.Rows[0].high->text(), Text(v * 10));
        // A start value of 0 has no default; a negative one keeps its sign.
        EXPECT_EQ(dialog.Rows[1].low->text(), QString());
        EXPECT_EQ(dialog.Rows[1].high->text(), QString());
        // For rmC at -2 the products swap: -2 times 10 gives the lower bound -20 and -2 divided by
        // 10 the upper bound -0.2, so low stays below high.
        EXPECT_EQ(dialog.Rows[2].low->text(), Text(-20));
        EXPECT_EQ(dialog.Rows[2].high->text(), Text(-0.2));

        // Bounds typed into KN's row and the start of the error each pair should bring.
        struct Case {
            const char* low;
            const char* high;
            const char* message;
        };
        const Case cases[] = {
            {"", "", "The lower bound of KN is needed"},
            {"-1", "", "The upper bound of KN is needed"},
            {"-1", "ten", "The upper bound of KN: 'ten' is not a valid floating point value"},
            {"1", "2", "The bounds 1 to 2"},            // not around the start value 0
            {"1", "-1", "The bounds of KN must be two numbers, the lower first"},
        };
        for (const Case& c : cases) {
            // Records are cleared per case, so the count of one message belongs to this click
            // alone.
            prompt.ClearRecords();
            dialog.Rows[1].low->setText(QLatin1String(c.low));
            dialog.Rows[1].high->setText(QLatin1String(c.high));
            dialog.OKBtn->click();
            // A refused OK leaves the dialog open with its result still Rejected.
            EXPECT_TRUE(dialog.isVisible()) << c.low << ' ' << c.high;
            EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
            EXPECT_EQ(prompt.messages.size(), 1u) << c.low << ' ' << c.high;
            if (!prompt.messages.empty()) {
                EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
                // Only the start is compared, as a message may go on with more text.
                EXPECT_TRUE(prompt.messages[0].text.startsWith(QLatin1String(c.message)))
                    << prompt.messages[0].text.toStdString();
            }
        }
        // Good bounds are taken, in the fit's options as typed.
        prompt.ClearRecords();
        dialog.Rows[1].low->setText(QStringLiteral("-1"));
        dialog.Rows[1].high->setText(QStringLiteral("1.5"));
        // Index 3 is Nelder-Mead, as the options read below confirm.
        dialog.CbMethod->setCurrentIndex(3);
        dialog.OKBtn->click();
        EXPECT_TRUE(prompt.messages.empty());
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
        const FitOptions options = dialog.Options();
        EXPECT_EQ(options.method, FitMethod::NelderMead);
        // The options keep the rows' order, with the empty slot dropped: 0 is Pmax, 1 is KN, 2 is
        // rmC.
        EXPECT_EQ(options.parameters[1].index, kn);
        EXPECT_EQ(options.parameters[1].low, -1);
        EXPECT_EQ(options.parameters[1].high, 1.5);
        EXPECT_EQ(options.parameters[2].low, -20);
        checked = true;
        // Rejecting after the checks makes RunFitFromChart return false without fitting.
        return int(QDialog::Rejected);  // no fit here
    });
    // Empty slots are skipped.
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax", "", "KN", "rmC"}, Synthetic(1.3)));
    EXPECT_TRUE(checked);
    // The rejected dialog must leave Pmax and the changed flag as they were.
    EXPECT_EQ(Params[pmax].Value, before[pmax].Value);
    EXPECT_FALSE(ParamsChanged);
}

TEST_F(FitDlgTest, FitResultTakenOrDeclined) {
    // The same fit is run twice, its result taken and then declined.
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken" : "declined");
        // Reset for each pass, as a taken result in the first pass sets it.
        ParamsChanged = false;
        const paramarray before = Params;
        const statearray states = States;
        // The value the synthetic observations were made with, which the fit should find.
        const double truth = 1.3 * Params[pmax].Value;
        const ObservationSet obs = Synthetic(1.3);
        AcceptBounds();
        bool asked = false;
        Answer(take, [&](TFmFitResults& results) {
            asked = true;
            EXPECT_EQ(results.GrResults->rowCount(), 1);
            EXPECT_EQ(Params[pmax].Value, before[pmax].Value) << "nothing taken before the answer";
        });
        prompt.ClearRecords();
        int reports = 0;
        // Counts the progress window's reports of finished runs during this fit.
        QObject::connect(FitProgressWindow(w), &TFmFitProgress::Progressed, w, [&](int) { ++reports; });
        // RunFitFromChart returns true only when the result was taken.
        EXPECT_EQ(RunFitFromChart(w, {"Pmax"}, obs), take);

        // The question is the results window's own: no message box covers it.
        EXPECT_TRUE(asked);
        EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join(QLatin1Char('|')).toStdString();
        // The results window stays reachable after it closes, so its Result can still be read.
        TFmFitResults* results = FitResultsWindow(w);
        const FitResult& r = results->Result();
        EXPECT_EQ(r.outcome, FitOutcome::Converged);
        ASSERT_EQ(r.parameters.size(), 1u);
        // Within a relative 0.1% of the truth.
        EXPECT_NEAR(r.parameters[0].best, truth, 1e-3 * truth);
        // The observations come from the model itself, so the best objective falls below a
        // millionth of the one at the start.
        EXPECT_LT(r.bestObjective, 1e-6 * r.startObjective);
        EXPECT_EQ(results->GrResults->rowCount(), 1);
        EXPECT_EQ(results->GrResults->item(0, 2)->text(), Text(r.parameters[0].best));
        // More than two reports: progress comes during the fit, not only once at its end.
        EXPECT_GT(reports, 2);
        EXPECT_FALSE(FitProgressWindow(w)->isVisible());

        EXPECT_EQ(ParamsChanged, take);
        EXPECT_EQ(Params[pmax].Value, take ? r.parameters[0].best : before[pmax].Value);
        // Parameters are indexed from 1 to NumParams.
        for (int i = 1; i <= ModelDef.NumParams; ++i) {
            if (i != pmax) {
                EXPECT_EQ(Params[i].Value, before[i].Value) << i;
            }
        }
        // Neither taking nor declining may leave the model's states changed by the trial runs.
        for (int i = 1; i <= ModelDef.NumStates; ++i) EXPECT_EQ(States[i].Value, states[i].Value) << i;
        // Restored so the second pass starts from the same values.
        Params = before;
    }
}

TEST_F(FitDlgTest, CancelDuringTheFitKeepsTheBestPoint) {
    const paramarray before = Params;
    const ObservationSet obs = Synthetic(1.3);
    TFmFitProgress* progress = FitProgressWindow(w);
    std::vector<double> bests;
    // The cancel is clicked from within the sixth report, so the fit should end with exactly 6
    // runs.
    constexpr int kCancelAt = 6;
    QObject::connect(progress, &TFmFitProgress::Progressed, w, [&](int runs) {
        // Every run in the chart; the first shown at once.
        auto data = progress->ChBest->graph(0)->data();
        if (!data->isEmpty()) bests.push_back((data->constEnd() - 1)->value);
        if (runs == 1) {
            EXPECT_TRUE(progress->LblRuns->text().startsWith(QLatin1String("Runs: 1 ")));
        }
        // Clicking inside the report handler tests that the click is acted on at once and the fit
        // stops there.
        if (runs == kCancelAt) progress->BtnCancel->click();
    });
    AcceptBounds();
    Answer(true);
    // Answer(true) takes the cancelled fit's result, so the call returns true.
    EXPECT_TRUE(RunFitFromChart(w, {"Pmax"}, obs));

    const FitResult& r = FitResultsWindow(w)->Result();
    EXPECT_EQ(r.outcome, FitOutcome::Cancelled);
    EXPECT_EQ(r.runs, kCancelAt);
    ASSERT_EQ(static_cast<int>(bests.size()), kCancelAt);
    // Each recorded value is the best so far, so their minimum is the final best, compared
    // exactly.
    EXPECT_EQ(r.bestObjective, *std::min_element(bests.begin(), bests.end()));
    EXPECT_LT(r.bestObjective, r.startObjective);
    EXPECT_TRUE(FitResultsWindow(w)->LblOutcome->text().contains(QLatin1String("cancelled")));
    // The best point, not the last trial, is what was taken.
    EXPECT_EQ(Params[pmax].Value, r.parameters[0].best);
    // The best point differs from the start, so taking it really changed Pmax.
    EXPECT_NE(Params[pmax].Value, before[pmax].Value);
    EXPECT_TRUE(ParamsChanged);
}

// The windows are let in between the steps of a trial run, as in the main
// window's run, not only between runs: a timer ticks within a long run, and
// a click on Cancel made by a timer stops the fit within the run under way
// (which does not count).
TEST_F(FitDlgTest, TheWindowsAreLetInWithinATrialRun) {
    const ObservationSet obs = Synthetic(1.3);
    // A stop time of 3000 makes each trial run long enough for several millisecond timer ticks to
    // fall within it.
    TypeTime(w->MEStopTime, QStringLiteral("3000"));  // trial runs of many milliseconds
    TFmFitProgress* progress = FitProgressWindow(w);
    QTimer ticker;
    int ticks = 0, ticksInThirdRun = -1;
    QObject::connect(&ticker, &QTimer::timeout, w, [&] { ++ticks; });
    QObject::connect(progress, &TFmFitProgress::Progressed, w, [&](int runs) {
        // The ticker starts at the second report, so the ticks counted at the third report are
        // those let in during the third run alone.
        if (runs == 2) {
            ticks = 0;
            // A zero-interval timer fires whenever timers are let in, which the event pump does at
            // most once a millisecond.
            ticker.start(0);
        } else if (runs == 3) {
            ticksInThirdRun = ticks;
            ticker.stop();
            // The click is left to a zero-delay single shot rather than made here, so it only
            // happens when the windows are let in during the fourth run.
            QTimer::singleShot(0, progress->BtnCancel, &QPushButton::click);
        }
    });
    AcceptBounds();
    Answer(false);
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    // More than two ticks within one run shows the windows were let in between its steps.
    EXPECT_GT(ticksInThirdRun, 2);
    const FitResult& r = FitResultsWindow(w)->Result();
    EXPECT_EQ(r.outcome, FitOutcome::Cancelled);
    // The fourth run, stopped by the click, is not counted.
    EXPECT_EQ(r.runs, 3);
}

TEST_F(FitDlgTest, FailingStartRunIsReportedAndNothingTaken) {
    const ObservationSet obs = Synthetic(1.3);
    // Setting Pmax after making the observations keeps them valid while only the start run fails.
    Params[pmax].Value = 40;  // the run fails with an invalid operation
    const paramarray before = Params;
    for (const bool bayesian : {false, true}) {
        SCOPED_TRACE(bayesian ? "Bayesian" : "least squares");
        prompt.ClearRecords();
        PosteriorOptions chosen;
        // Both methods should report the same failure in the same way.
        if (bayesian)
            AcceptSampling(2, 10, 1, chosen);
        else
            AcceptBounds();
        EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
        EXPECT_TRUE(prompt.messages[0].text.startsWith(QLatin1String("The run at the start values failed: ")))
            << prompt.messages[0].text.toStdString();
        // The only modal was the bounds dialog: no results window opened.
        EXPECT_EQ(prompt.modals.size(), 1u) << "no results window";
        EXPECT_FALSE(FitProgressWindow(w)->isVisible());
        EXPECT_FALSE(McmcProgressWindow(w)->isVisible());
        EXPECT_EQ(Params[pmax].Value, before[pmax].Value);
        EXPECT_FALSE(ParamsChanged);
    }
}

TEST_F(FitDlgTest, ObservationsThatCannotBeWeightedEndTheFitWithTheirMessage) {
    ObservationSet obs;
    // Two observations of plant C at the same time 10, with values 1 and -1.
    for (const double v : {1.0, -1.0}) {
        Observation o;
        o.time = 10;
        o.column = OutputColumnCalled("plant C");
        o.value = v;
        obs.items.push_back(o);
    }
    // The bounds are accepted, so the failure comes from the fit itself, reported as one error
    // message.
    AcceptBounds();
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
    EXPECT_TRUE(prompt.messages[0].text.contains(QLatin1String("cannot be weighted")))
        << prompt.messages[0].text.toStdString();
    EXPECT_FALSE(FitProgressWindow(w)->isVisible());
    EXPECT_FALSE(ParamsChanged);
}

TEST_F(FitDlgTest, NothingToFitSaysSo) {
    // No parameter named, then no observations: each call should give one message and open no
    // dialog.
    EXPECT_FALSE(RunFitFromChart(w, {"", ""}, Synthetic(1.3)));
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, ObservationSet{}));
    EXPECT_EQ(prompt.messages.size(), 2u);
    EXPECT_TRUE(prompt.modals.empty());
    EXPECT_FALSE(ParamsChanged);
}

TEST_F(FitDlgTest, BayesianMethodShowsTheSamplingSettingsAndKeepsThem) {
    bool checked = false;
    prompt.modalHandlers.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<TDlgFit&>(d);
        // The sampling panel is hidden while a least-squares method is chosen.
        EXPECT_FALSE(dialog.PnSampling->isVisible());
        dialog.CbMethod->setFocus();
        QTest::keyClick(dialog.CbMethod, Qt::Key_End);
        EXPECT_EQ(dialog.CbMethod->currentText(), QStringLiteral("Bayesian (MCMC)"));
        EXPECT_TRUE(dialog.Bayesian());
        EXPECT_TRUE(dialog.PnSampling->isVisible());
        // quillan-mcmc's defaults.
        EXPECT_EQ(dialog.EdChains->value(), 4);
        EXPECT_EQ(dialog.EdSamples->value(), 1000);
        EXPECT_EQ(dialog.EdSeed->value(), 1);
        Type(dialog.EdChains, 2);
        Type(dialog.EdSamples, 50);
        Type(dialog.EdSeed, 9);
        const PosteriorOptions o = dialog.SamplingOptions();
        EXPECT_EQ(o.sampling.chains, 2);
        EXPECT_EQ(o.sampling.samples, 50);
        EXPECT_EQ(o.sampling.seed, 9u);
        // The burn-in is not typed; it is expected to equal the samples, here 50.
        EXPECT_EQ(o.sampling.burnIn, 50) << "as many iterations as the samples";
        EXPECT_EQ(o.sampling.thin, 1);
        // Zero threads stands for using the machine's cores.
        EXPECT_EQ(o.threads, 0) << "the machine's cores";
        const FitOptions bounds = dialog.Options();
        // The sampling takes its parameter and bounds from the dialog's rows, with a uniform prior
        // between them.
        EXPECT_EQ(o.parameters.size(), 1u);
        if (o.parameters.size() == 1u) {
            EXPECT_EQ(o.parameters[0].index, pmax);
            EXPECT_EQ(o.parameters[0].low, bounds.parameters[0].low);
            EXPECT_EQ(o.parameters[0].high, bounds.parameters[0].high);
            EXPECT_EQ(o.parameters[0].prior.kind, Prior::Uniform);
        }
        // A bad bound is refused as for the other methods.
        const QString low = dialog.Rows[0].low->text();
        dialog.Rows[0].low->setText(QStringLiteral("x"));
        dialog.OKBtn->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(prompt.MessageTexts(),
                  QStringList{QStringLiteral("The lower bound of Pmax: 'x' is not a valid floating point value")});
        dialog.Rows[0].low->setText(low);
        // Back to a least-squares method: the settings go.
        QTest::keyClick(dialog.CbMethod, Qt::Key_Home);
        EXPECT_FALSE(dialog.PnSampling->isVisible());
        checked = true;
        return int(QDialog::Rejected);
    });
    // The next fit starts with least squares again, the settings as typed.
    prompt.modalHandlers.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<TDlgFit&>(d);
        EXPECT_EQ(dialog.CbMethod->currentIndex(), 0);
        EXPECT_FALSE(dialog.PnSampling->isVisible());
        EXPECT_EQ(dialog.EdChains->value(), 2);
        EXPECT_EQ(dialog.EdSamples->value(), 50);
        EXPECT_EQ(dialog.EdSeed->value(), 9);
        return int(QDialog::Rejected);
    });
    const ObservationSet obs = Synthetic(1.3);
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    EXPECT_TRUE(checked);
    // Both handlers used up: the two calls opened exactly two dialogs.
    EXPECT_TRUE(prompt.modalHandlers.empty());
    EXPECT_FALSE(ParamsChanged);
}

namespace {

// Tab leaves a results window's table for the next control; Ctrl+Tab moves
// its current cell along the row and keeps the focus in the table.
void CheckTabLeavesTable(QDialog& window, QTableWidget& table) {
    // Moving along the row needs at least two columns.
    ASSERT_GT(table.columnCount(), 1);
    table.setFocus();
    table.setCurrentCell(0, 0);
    ASSERT_EQ(window.focusWidget(), &table);
    // Ctrl+Tab moves the current cell from column 0 to column 1 without moving the focus.
    QTest::keyClick(&table, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(table.currentColumn(), 1);
    EXPECT_EQ(window.focusWidget(), &table);
    // Ctrl+Shift+Backtab moves it back to column 0.
    QTest::keyClick(&table, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(table.currentColumn(), 0);
    // Plain Tab leaves the table, and the current cell stays where it was.
    QTest::keyClick(&table, Qt::Key_Tab);
    EXPECT_NE(window.focusWidget(), &table) << "Tab reaches the window's other controls";
    EXPECT_EQ(table.currentColumn(), 0);
}

}  // namespace

// The fit's results and the posterior's: Tab leaves the table, Ctrl+Tab goes
// from cell to cell.
TEST_F(FitDlgTest, TabLeavesTheResultsTables) {
    const ObservationSet obs = Synthetic(1.3);
    AcceptBounds();
    bool checked = false;
    Answer(false, [&](TFmFitResults& results) {
        CheckTabLeavesTable(results, *results.GrResults);
        checked = true;
    });
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    EXPECT_TRUE(checked);

    PosteriorOptions chosen;
    // 2 chains of 6 samples with seed 3 give a short sampling whose results window is checked
    // next.
    AcceptSampling(2, 6, 3, chosen);
    checked = false;
    prompt.modalHandlers.push_back([&](QDialog& d) {
        auto& results = dynamic_cast<TFmMcmcResults&>(d);
        CheckTabLeavesTable(results, *results.GrPosterior);
        checked = true;
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(prompt.modalHandlers.empty());
}

// One chain is "1 chain"; the red mark of a failing ESS or R-hat stays
// visible when its row is the selected one.
TEST_F(FitDlgTest, PosteriorOfOneChainAndItsMarksInTheSelectedRow) {
    const ObservationSet obs = Synthetic(1.3);
    PosteriorOptions chosen;
    // A single chain of 8 samples, so the outcome text should use the singular "1 chain".
    AcceptSampling(1, 8, 5, chosen);
    bool checked = false;
    prompt.modalHandlers.push_back([&](QDialog& d) {
        auto& results = dynamic_cast<TFmMcmcResults&>(d);
        checked = true;
        EXPECT_TRUE(results.LblOutcome->text().contains(QStringLiteral("1 chain x 8 samples")))
            << results.LblOutcome->text().toStdString();
        QTableWidget* g = results.GrPosterior;
        int ess = -1;
        // The Bulk ESS column is found by its heading; -1 means there is none.
        for (int c = 0; c < g->columnCount(); ++c)
            if (g->horizontalHeaderItem(c)->text() == QStringLiteral("Bulk ESS")) ess = c;
        EXPECT_GE(ess, 0);
        if (ess < 0) return int(QDialog::Rejected);
        // A red cell: below 100 effective samples per chain.
        EXPECT_EQ(g->item(0, ess)->foreground().color(), QColor(0xb00000));
        // A pixel counts as red when its red channel is above 120 and green and blue are both
        // below 90.
        const auto reddish = [](QRgb p) { return qRed(p) > 120 && qGreen(p) < 90 && qBlue(p) < 90; };
        // Selects `row`, grabs the table's viewport and counts red pixels inside the first row's
        // ESS cell; so redPixels(1) measures that cell unselected and redPixels(0) measures it
        // selected.
        const auto redPixels = [&](int row) {
            g->setFocus();
            g->setCurrentCell(row, 0);
            EXPECT_TRUE(g->selectionModel()->isRowSelected(row, QModelIndex()));
            const QImage image = g->viewport()->grab().toImage();
            const QRect cell = g->visualItemRect(g->item(0, ess));
            int n = 0;
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x) n += reddish(image.pixel(x, y)) ? 1 : 0;
            return n;
        };
        // With a single row there is no other row to select, and the unselected check is skipped.
        const int unselected = g->rowCount() > 1 ? redPixels(1) : -1;
        const int selected = redPixels(0);
        EXPECT_GT(selected, 0) << "the mark in the selected row";
        if (unselected >= 0) {
            EXPECT_GT(unselected, 0) << "the mark in another row";
        }
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    EXPECT_TRUE(checked);
    EXPECT_EQ(McmcProgressWindow(w)->LblSamples->text(), QStringLiteral("Samples: 8 of 8 (1 chain x 8)"));
}

// The bounds show their numbers from the first digit, and the method chosen
// last is chosen again, as the sampling settings are kept.
TEST_F(FitDlgTest, BoundsShowTheirStartAndTheMethodIsKept) {
    // A start with many digits makes the default bounds long texts, to check they are shown from
    // their first digit.
    Params[pmax].Value = 3.20000000000004;
    const ObservationSet obs = Synthetic(1.3);
    std::vector<int> methods;
    // Each entry is the method to choose in that dialog, -1 meaning leave it; the methods seen
    // should be 0 at first, then 3, 3 and 5.
    for (const int choose : {3, -1, 5, -1}) {
        prompt.modalHandlers.push_back([&, choose](QDialog& d) {
            auto& dialog = dynamic_cast<TDlgFit&>(d);
            for (QLineEdit* box : {dialog.Rows[0].low, dialog.Rows[0].high}) {
                // More than 12 characters, and the cursor at position 0 so the leading digits are
                // in view.
                EXPECT_GT(box->text().size(), 12) << box->text().toStdString();
                EXPECT_EQ(box->cursorPosition(), 0) << box->text().toStdString();
            }
            // The box that has the focus keeps its text selected, to be typed over.
            EXPECT_EQ(dialog.focusWidget(), dialog.Rows[0].low);
            EXPECT_EQ(dialog.Rows[0].low->selectedText(), dialog.Rows[0].low->text());
            methods.push_back(dialog.CbMethod->currentIndex());
            if (choose >= 0) dialog.CbMethod->setCurrentIndex(choose);
            return int(QDialog::Rejected);
        });
        EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    }
    EXPECT_EQ(methods, (std::vector<int>{0, 3, 3, 5}));
}

// The results window shows what the core samples for the same options and
// seed on one thread (the desktop samples on the machine's cores); the
// posterior medians are taken, or not.
TEST_F(FitDlgTest, BayesianResultsAreTheCoresPosteriorAndTheMediansAreTaken) {
    const ObservationSet obs = Synthetic(1.3);  // no sd: the error sds are sampled too
    TFmMcmcProgress* progress = McmcProgressWindow(w);
    int iterations = 0;
    // Counts the progress window's iteration reports; reset for each pass.
    QObject::connect(progress, &TFmMcmcProgress::Iterated, w, [&](int) { ++iterations; });
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken" : "declined");
        ParamsChanged = false;
        iterations = 0;
        const paramarray before = Params;
        PosteriorOptions chosen;
        // 3 chains of 20 samples with seed 7; the burn-in equals the samples, 20.
        AcceptSampling(3, 20, 7, chosen);
        TableRows shown;
        std::vector<QVector<double>> traced;  // the trace of the second row, per chain
        int histogramTotal = 0;
        prompt.modalHandlers.push_back([&](QDialog& d) {
            auto& results = dynamic_cast<TFmMcmcResults&>(d);
            EXPECT_EQ(Params[pmax].Value, before[pmax].Value) << "nothing taken before the answer";
            // Read while the window is open, to compare with the core's table afterwards.
            shown = Cells(results);
            // A click on the second row shows its traces and histogram.
            QTableWidget* g = results.GrPosterior;
            if (g->rowCount() > 1) {
                // A click at the centre of the second row's first cell selects that row.
                QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualItemRect(g->item(1, 0)).center());
                for (int c = 0; c < results.ChTrace->graphCount(); ++c) {
                    traced.emplace_back();
                    // One list of values per graph of the trace chart, that is, per chain.
                    for (const QCPGraphData& point : *results.ChTrace->graph(c)->data()) traced.back() << point.value;
                }
                // If the first plottable is not a bar chart, qobject_cast gives null and the total
                // stays 0, failing the check below.
                if (auto* bars = qobject_cast<QCPBars*>(results.ChHistogram->plottable(0)))
                    for (const QCPBarsData& bar : *bars->data()) histogramTotal += static_cast<int>(bar.value);
            }
            QTest::mouseClick(take ? results.BtnTake : results.BtnKeep, Qt::LeftButton);
            return results.result();
        });
        EXPECT_EQ(RunFitFromChart(w, {"Pmax"}, obs), take);
        EXPECT_TRUE(prompt.modalHandlers.empty());
        EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(progress->isVisible());

        const PosteriorResult& r = McmcResultsWindow(w)->Result();
        EXPECT_EQ(ParamsChanged, take);
        // A taken result sets Pmax to the posterior median of the first column.
        EXPECT_EQ(Params[pmax].Value, take ? r.columns[0].summary.q50 : before[pmax].Value);
        for (int i = 1; i <= ModelDef.NumParams; ++i) {
            if (i != pmax) {
                EXPECT_EQ(Params[i].Value, before[i].Value) << Params[i].Symbol;
            }
        }
        // Restored so the next pass starts from the same values.
        Params = before;

        const PosteriorResult core = CoreSample(obs, chosen);
        ASSERT_EQ(core.outcome, PosteriorResult::Done) << core.message;
        EXPECT_EQ(r.outcome, PosteriorResult::Done);
        // The desktop sampling on the machine's cores should equal the core's one-thread sampling
        // exactly.
        EXPECT_EQ(r.values, core.values);
        EXPECT_EQ(r.iterations, core.iterations);
        EXPECT_EQ(shown, PosteriorTable(core));
        // Four columns: Pmax and the three error sds, since the observations give no sd.
        ASSERT_EQ(core.columns.size(), 4u) << "Pmax and the three error sds";
        EXPECT_EQ(core.columns[0].summary.q50, r.columns[0].summary.q50);
        ASSERT_EQ(traced.size(), 3u);
        for (size_t c = 0; c < 3; ++c) {
            QVector<double> expected;
            // The second row's trace is element 1 of each kept sample of chain c.
            for (const auto& row : core.values[c]) expected << row[1];
            EXPECT_EQ(traced[c], expected) << "chain " << c + 1;
        }
        // 60 is 3 chains times 20 samples: the histogram counts every kept sample.
        EXPECT_EQ(histogramTotal, 60);
        EXPECT_EQ(McmcResultsWindow(w)->MmSummary->toPlainText().toStdString(),
                  PosteriorSummaryText(core, chosen.sampling));

        // The progress at the end: every sample, and the worst R-hat of
        // the summary.
        EXPECT_EQ(iterations, 40);
        EXPECT_EQ(progress->LblSamples->text(), QStringLiteral("Samples: 60 of 60 (3 chains x 20)"));
        double worst = 0;
        // The worst R-hat is the largest over all columns, starting from 0.
        for (const PosteriorColumn& c : core.columns) worst = std::max(worst, c.summary.rhat);
        EXPECT_TRUE(progress->LblRhat->text().startsWith(
            QStringLiteral("Worst R-hat: ") + QString::fromStdString(FormatShort(std::round(worst * 1000) / 1000)) +
            QStringLiteral(" ")))
            << progress->LblRhat->text().toStdString();
    }
}

// Cancel from the progress window, clicked after a chosen iteration: after
// the burn-in the results show the samples so far, which begin the chains of
// a whole sampling; within it there is nothing to show.
TEST_F(FitDlgTest, ASamplingCancelledAndContinuedIsTheSamplingWithoutTheStop) {
    const ObservationSet obs = Synthetic(1.3);
    TFmMcmcProgress* progress = McmcProgressWindow(w);
    PosteriorOptions chosen;
    // With 20 samples the burn-in is 20 iterations, so a cancel after iteration 27 keeps 7
    // samples.
    AcceptSampling(3, 20, 11, chosen);
    // The connection is kept so it can be removed before the sampling is continued.
    const auto cancel = QObject::connect(progress, &TFmMcmcProgress::Iterated, w, [&](int iteration) {
        if (iteration == 27) QTest::mouseClick(progress->BtnCancel, Qt::LeftButton);
    });
    // One handler declines both results windows.
    const auto keep = [&](QDialog& d) {
        auto& results = dynamic_cast<TFmMcmcResults&>(d);
        QTest::mouseClick(results.BtnKeep, Qt::LeftButton);
        return results.result();
    };
    prompt.modalHandlers.push_back(keep);
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    QObject::disconnect(cancel);
    // Continuing only has a meaning after a cancelled sampling, hence ASSERT.
    ASSERT_EQ(McmcResultsWindow(w)->Result().outcome, PosteriorResult::Cancelled);

    // Continued with other observations loaded meanwhile: the last
    // sampling's settings and observations, not the dialog's or the chart's.
    bool offered = false;
    prompt.modalHandlers.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<TDlgFit&>(d);
        dialog.CbMethod->setFocus();
        // Choosing the Bayesian method is what may show the continue box.
        QTest::keyClick(dialog.CbMethod, Qt::Key_End);
        offered = !dialog.CbContinue->isHidden();
        // Seed 99 is typed before continuing; the check below expects 11, the last sampling's
        // seed, once continue is checked.
        Type(dialog.EdSeed, 99);
        dialog.CbContinue->click();
        EXPECT_TRUE(dialog.CbContinue->isChecked());
        EXPECT_FALSE(dialog.EdChains->isEnabled());
        EXPECT_EQ(dialog.EdSeed->value(), 11);
        QTest::mouseClick(dialog.OKBtn, Qt::LeftButton);
        return dialog.result();
    });
    prompt.modalHandlers.push_back(keep);
    // Observations made with 1.1 are loaded, yet the result is compared with a sampling of the
    // earlier observations.
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, Synthetic(1.1)));
    EXPECT_TRUE(offered);
    EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join(QLatin1Char('|')).toStdString();
    const PosteriorResult& r = McmcResultsWindow(w)->Result();
    EXPECT_EQ(r.outcome, PosteriorResult::Done);
    const PosteriorResult whole = CoreSample(obs, chosen);
    // Cancelled and continued, the samples and runs equal those of one uninterrupted sampling.
    EXPECT_EQ(r.values, whole.values);
    EXPECT_EQ(r.runs, whole.runs);

    // Other parameters: nothing to continue.
    offered = true;
    prompt.modalHandlers.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<TDlgFit&>(d);
        offered = !dialog.CbContinue->isHidden();
        return QDialog::Rejected;
    });
    // Pmax with KN differs from the last sampling's parameters.
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax", "KN"}, obs));
    EXPECT_FALSE(offered);
}

TEST_F(FitDlgTest, CancelDuringTheSamplingKeepsTheSamplesSoFar) {
    const ObservationSet obs = Synthetic(1.3);
    const paramarray before = Params;
    // Used as the number of samples, so the burn-in is also 20 iterations.
    constexpr int kBurnIn = 20;
    const struct {
        int cancelAt;  // the iteration after which Cancel is clicked
        int kept;
    } cases[] = {{kBurnIn + 7, 7}, {kBurnIn - 5, 0}};
    TFmMcmcProgress* progress = McmcProgressWindow(w);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelAt);
        prompt.ClearRecords();
        PosteriorOptions chosen;
        AcceptSampling(3, kBurnIn, 11, chosen);
        QString cancelling;
        const auto connection = QObject::connect(progress, &TFmMcmcProgress::Iterated, w, [&](int iteration) {
            if (iteration != c.cancelAt) return;
            QTest::mouseClick(progress->BtnCancel, Qt::LeftButton);
            // Read right after the click, while the sampling is still stopping.
            cancelling = progress->LblSamples->text();
        });
        bool shown = false;
        // Only when samples were kept does a results window open; otherwise only a message comes.
        if (c.kept > 0)
            prompt.modalHandlers.push_back([&](QDialog& d) {
                auto& results = dynamic_cast<TFmMcmcResults&>(d);
                shown = true;
                EXPECT_TRUE(results.LblOutcome->text().contains(QStringLiteral("cancelled")));
                EXPECT_TRUE(results.LblOutcome->text().contains(QStringLiteral("3 chains x %1 samples").arg(c.kept)))
                    << results.LblOutcome->text().toStdString();
                QTest::mouseClick(results.BtnKeep, Qt::LeftButton);
                return results.result();
            });
        EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
        // Removed so the next case's handler is the only one connected.
        QObject::disconnect(connection);
        EXPECT_TRUE(cancelling.endsWith(QStringLiteral("(cancelling)"))) << cancelling.toStdString();
        EXPECT_FALSE(progress->isVisible());
        EXPECT_EQ(Params[pmax].Value, before[pmax].Value);
        EXPECT_FALSE(ParamsChanged);
        if (c.kept == 0) {
            EXPECT_EQ(prompt.MessageTexts(),
                      QStringList{QStringLiteral("The sampling was cancelled before the first sample was kept. \"Continue the last sampling\" in the fit dialog goes on from where it stopped.")});
            // Only the bounds dialog was modal.
            EXPECT_EQ(prompt.modals.size(), 1u) << "no results window";
            continue;
        }
        EXPECT_TRUE(shown);
        const PosteriorResult& r = McmcResultsWindow(w)->Result();
        EXPECT_EQ(r.outcome, PosteriorResult::Cancelled);
        ASSERT_EQ(r.Kept(), c.kept);
        const PosteriorResult whole = CoreSample(obs, chosen);
        ASSERT_EQ(whole.values.size(), r.values.size());
        for (size_t k = 0; k < whole.values.size(); ++k) {
            // Each chain's kept samples are the first `kept` samples of the same chain in a whole
            // sampling.
            EXPECT_EQ(r.values[k], std::vector(whole.values[k].begin(), whole.values[k].begin() + c.kept))
                << "chain " << k + 1;
        }
    }
}
