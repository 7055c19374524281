// Fitting from the chart: the bounds dialog's defaults and checks, a short
// fit whose result is taken or declined, and Cancel keeping the best point.
#include "window_fixture.h"
#include "ui/desktopmodel.h"

#include <QComboBox>
#include <QTableWidget>

#include <qcustomplot.h>

#include <cmath>
#include <functional>

#include "files/obsfile.h"
#include "fit/fit.h"
#include "model/numbers.h"
#include "run/simulation.h"
#include "row_recorder.h"
#include "ui/FitDlg.h"

using namespace quillan;

namespace {

QString Text(double v) { return QString::fromStdString(FormatGeneral(v)); }

}  // namespace

class FitDlgTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"),
                  Path("run.out"));
        TypeTime(w->MEStopTime, QStringLiteral("30"));
        pmax = GetArrayIndex(vkParam, "Pmax");
        ParamsChanged = false;
    }

    // Observations every 5 years from a run with Pmax at `factor` times its
    // value; the model state is left as it was.
    ObservationSet Synthetic(double factor) {
        ObservationSet set = SyntheticObservations({{pmax, Params[pmax].Value * factor}}, 5);
        EXPECT_GE(set.items.size(), 12u);
        return set;
    }

    // Accepts the bounds dialog as it opens.
    void AcceptBounds() {
        prompt.modalHandlers.push_back([](QDialog& d) {
            auto& dialog = dynamic_cast<TDlgFit&>(d);
            dialog.OKBtn->click();
            return dialog.result();
        });
    }

    // Answers the results window's question with its Take or Keep button;
    // `check` looks at the window first, while it shows.
    void Answer(bool take, const std::function<void(TFmFitResults&)>& check = {}) {
        prompt.modalHandlers.push_back([=](QDialog& d) {
            auto& results = dynamic_cast<TFmFitResults&>(d);
            EXPECT_TRUE(results.isVisible());
            if (check) check(results);
            (take ? results.BtnTake : results.BtnKeep)->click();
            return results.result();
        });
    }

    int pmax = 0;
};

TEST_F(FitDlgTest, BoundsDefaultAndBadBoundsAreRefused) {
    const int kn = GetArrayIndex(vkParam, "KN");
    const int rmc = GetArrayIndex(vkParam, "rmC");
    Params[kn].Value = 0;
    Params[rmc].Value = -2;
    const paramarray before = Params;
    bool checked = false;
    prompt.modalHandlers.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<TDlgFit&>(d);
        EXPECT_EQ(dialog.CbMethod->currentIndex(), 0);  // least squares
        EXPECT_EQ(dialog.Rows.size(), 3u);
        if (dialog.Rows.size() != 3u) return int(QDialog::Rejected);
        const double v = Params[pmax].Value;
        EXPECT_EQ(dialog.Rows[0].low->text(), Text(v / 10));
        EXPECT_EQ(dialog.Rows[0].high->text(), Text(v * 10));
        // A start value of 0 has no default; a negative one keeps its sign.
        EXPECT_EQ(dialog.Rows[1].low->text(), QString());
        EXPECT_EQ(dialog.Rows[1].high->text(), QString());
        EXPECT_EQ(dialog.Rows[2].low->text(), Text(-20));
        EXPECT_EQ(dialog.Rows[2].high->text(), Text(-0.2));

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
            prompt.ClearRecords();
            dialog.Rows[1].low->setText(QLatin1String(c.low));
            dialog.Rows[1].high->setText(QLatin1String(c.high));
            dialog.OKBtn->click();
            EXPECT_TRUE(dialog.isVisible()) << c.low << ' ' << c.high;
            EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
            EXPECT_EQ(prompt.messages.size(), 1u) << c.low << ' ' << c.high;
            if (!prompt.messages.empty()) {
                EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
                EXPECT_TRUE(prompt.messages[0].text.startsWith(QLatin1String(c.message)))
                    << prompt.messages[0].text.toStdString();
            }
        }
        // Good bounds are taken, in the fit's options as typed.
        prompt.ClearRecords();
        dialog.Rows[1].low->setText(QStringLiteral("-1"));
        dialog.Rows[1].high->setText(QStringLiteral("1.5"));
        dialog.CbMethod->setCurrentIndex(3);
        dialog.OKBtn->click();
        EXPECT_TRUE(prompt.messages.empty());
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
        const FitOptions options = dialog.Options();
        EXPECT_EQ(options.method, FitMethod::NelderMead);
        EXPECT_EQ(options.parameters[1].index, kn);
        EXPECT_EQ(options.parameters[1].low, -1);
        EXPECT_EQ(options.parameters[1].high, 1.5);
        EXPECT_EQ(options.parameters[2].low, -20);
        checked = true;
        return int(QDialog::Rejected);  // no fit here
    });
    // Empty slots are skipped.
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax", "", "KN", "rmC"}, Synthetic(1.3)));
    EXPECT_TRUE(checked);
    EXPECT_EQ(Params[pmax].Value, before[pmax].Value);
    EXPECT_FALSE(ParamsChanged);
}

TEST_F(FitDlgTest, FitResultTakenOrDeclined) {
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken" : "declined");
        ParamsChanged = false;
        const paramarray before = Params;
        const statearray states = States;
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
        QObject::connect(FitProgressWindow(w), &TFmFitProgress::Progressed, w, [&](int) { ++reports; });
        EXPECT_EQ(RunFitFromChart(w, {"Pmax"}, obs), take);

        // The question is the results window's own: no message box covers it.
        EXPECT_TRUE(asked);
        EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join(QLatin1Char('|')).toStdString();
        TFmFitResults* results = FitResultsWindow(w);
        const FitResult& r = results->Result();
        EXPECT_EQ(r.outcome, FitOutcome::Converged);
        ASSERT_EQ(r.parameters.size(), 1u);
        EXPECT_NEAR(r.parameters[0].best, truth, 1e-3 * truth);
        EXPECT_LT(r.bestObjective, 1e-6 * r.startObjective);
        EXPECT_EQ(results->GrResults->rowCount(), 1);
        EXPECT_EQ(results->GrResults->item(0, 2)->text(), Text(r.parameters[0].best));
        EXPECT_GT(reports, 2);
        EXPECT_FALSE(FitProgressWindow(w)->isVisible());

        EXPECT_EQ(ParamsChanged, take);
        EXPECT_EQ(Params[pmax].Value, take ? r.parameters[0].best : before[pmax].Value);
        for (int i = 1; i <= ModelDef.NumParams; ++i) {
            if (i != pmax) {
                EXPECT_EQ(Params[i].Value, before[i].Value) << i;
            }
        }
        for (int i = 1; i <= ModelDef.NumStates; ++i) EXPECT_EQ(States[i].Value, states[i].Value) << i;
        Params = before;
    }
}

TEST_F(FitDlgTest, CancelDuringTheFitKeepsTheBestPoint) {
    const paramarray before = Params;
    const ObservationSet obs = Synthetic(1.3);
    TFmFitProgress* progress = FitProgressWindow(w);
    std::vector<double> bests;
    constexpr int kCancelAt = 6;
    QObject::connect(progress, &TFmFitProgress::Progressed, w, [&](int runs) {
        auto data = progress->ChBest->graph(0)->data();
        if (!data->isEmpty()) bests.push_back((data->constEnd() - 1)->value);
        if (runs == kCancelAt) progress->BtnCancel->click();
    });
    AcceptBounds();
    Answer(true);
    EXPECT_TRUE(RunFitFromChart(w, {"Pmax"}, obs));

    const FitResult& r = FitResultsWindow(w)->Result();
    EXPECT_EQ(r.outcome, FitOutcome::Cancelled);
    EXPECT_EQ(r.runs, kCancelAt);
    ASSERT_EQ(static_cast<int>(bests.size()), kCancelAt);
    EXPECT_EQ(r.bestObjective, *std::min_element(bests.begin(), bests.end()));
    EXPECT_LT(r.bestObjective, r.startObjective);
    EXPECT_TRUE(FitResultsWindow(w)->LblOutcome->text().contains(QLatin1String("cancelled")));
    // The best point, not the last trial, is what was taken.
    EXPECT_EQ(Params[pmax].Value, r.parameters[0].best);
    EXPECT_NE(Params[pmax].Value, before[pmax].Value);
    EXPECT_TRUE(ParamsChanged);
}

TEST_F(FitDlgTest, FailingStartRunIsReportedAndNothingTaken) {
    const ObservationSet obs = Synthetic(1.3);
    Params[pmax].Value = 40;  // the run fails with an invalid operation
    const paramarray before = Params;
    AcceptBounds();
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, obs));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
    EXPECT_TRUE(prompt.messages[0].text.startsWith(QLatin1String("The run at the start values failed: ")))
        << prompt.messages[0].text.toStdString();
    EXPECT_FALSE(FitProgressWindow(w)->isVisible());
    EXPECT_FALSE(FitResultsWindow(w)->isVisible());
    EXPECT_EQ(Params[pmax].Value, before[pmax].Value);
    EXPECT_FALSE(ParamsChanged);
}

TEST_F(FitDlgTest, ObservationsThatCannotBeWeightedEndTheFitWithTheirMessage) {
    ObservationSet obs;
    for (const double v : {1.0, -1.0}) {
        Observation o;
        o.time = 10;
        o.column = OutputColumnCalled("plant C");
        o.value = v;
        obs.items.push_back(o);
    }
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
    EXPECT_FALSE(RunFitFromChart(w, {"", ""}, Synthetic(1.3)));
    EXPECT_FALSE(RunFitFromChart(w, {"Pmax"}, ObservationSet{}));
    EXPECT_EQ(prompt.messages.size(), 2u);
    EXPECT_TRUE(prompt.modals.empty());
    EXPECT_FALSE(ParamsChanged);
}
