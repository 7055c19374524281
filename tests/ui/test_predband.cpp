// The chart's Predictive Band: offered once a Bayesian fit from the chart has
// kept a posterior; the band drawn is the core builder's band over the same
// draws, each run as the fit's trials start, the same for 1 and 2 threads;
// Cancel leaves the chart without a band; a new fit takes the band away.
#include <QFile>
#include <QSpinBox>
#include <QTest>

#include <qcustomplot.h>

#include <functional>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "ensemble/band.h"
#include "ensemble/collect.h"
#include "files/obsfile.h"
#include "fit/draws.h"
#include "fit/posterior.h"
#include "row_recorder.h"
#include "run/simulation.h"
#include "ui/BandDlg.h"
#include "ui/FitDlg.h"
#include "ui/McmcDlg.h"
#include "ui/calibrate.h"

using namespace quillan;

namespace {

// A posterior of one parameter (index 7) and an error sd, `chains` chains of
// `kept` samples; sample s of chain c holds 100 c + s.
PosteriorResult MadePosterior(int chains, int kept) {
    PosteriorResult r;
    r.outcome = PosteriorResult::Done;
    r.columns.resize(2);
    r.columns[0].index = 7;
    r.columns[1].errorSd = true;
    r.columns[1].name = "sd_BC";
    r.values.resize(static_cast<size_t>(chains));
    for (int c = 0; c < chains; ++c)
        for (int s = 0; s < kept; ++s) r.values[static_cast<size_t>(c)].push_back({100.0 * c + s, -1});
    return r;
}

}  // namespace

TEST(PosteriorDraws, AreChosenEvenlyOverTheSamplesOfEveryChain) {
    struct Case {
        int chains, kept, count;
        std::vector<double> drawn;  // the parameter of each draw
    };
    const Case cases[] = {
        {2, 3, 6, {0, 1, 2, 100, 101, 102}},    // all, chain after chain
        {2, 3, 100, {0, 1, 2, 100, 101, 102}},  // more asked than held: all
        {2, 3, 3, {0, 2, 101}},                 // every second
        {3, 4, 4, {0, 3, 102, 201}},            // 12 samples, every third: each chain gives one or two
        {2, 5, 4, {0, 2, 100, 102}},            // 10 samples at 0, 2.5, 5, 7.5, rounded down
        {1, 10, 1, {0}},
        {2, 3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chains << " chains x " << c.kept << ", " << c.count << " draws");
        std::vector<double> drawn;
        for (const ParameterPoint& p : PosteriorDraws(MadePosterior(c.chains, c.kept), c.count)) {
            ASSERT_EQ(p.size(), 1u) << "the error sd is no parameter";
            EXPECT_EQ(p[0].first, 7);
            drawn.push_back(p[0].second);
        }
        EXPECT_EQ(drawn, c.drawn);
    }
}

class PredictiveBandTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        if (HasFatalFailure()) return;
        NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"),
                  Path("run.out"));
        TypeTime(w->MEStopTime, QStringLiteral("10"));
        pmax = GetArrayIndex(vkParam, "Pmax");
        d->Observations = SyntheticObservations({{pmax, 1.3 * Params[pmax].Value}}, 2);
        ASSERT_FALSE(d->Observations.items.empty());
        w->BtnRunClick();
        Load(Path("run.out"));
        ASSERT_GT(d->Table.DataRowCount(), 5);
        Select({"plant C", "Inorganic N"});
        d->BtnUpdateChartClick();
        // Pmax in the first slot, as the picker puts it there.
        TPnCalibrate* p = d->pnCalibrate;
        p->lblPar[0]->setText(QStringLiteral("Pmax"));
        p->mePar[0]->setEnabled(true);
        p->RefreshFit();
        ASSERT_TRUE(p->BtnFit->isEnabled());
    }

    // A Bayesian fit from the panel's Fit button: 2 chains of `samples`,
    // its results kept out of the parameters.
    void BayesianFit(int samples) {
        prompt.modalHandlers.push_back([=](QDialog& dialog) {
            auto& fit = dynamic_cast<TDlgFit&>(dialog);
            fit.CbMethod->setFocus();
            QTest::keyClick(fit.CbMethod, Qt::Key_End);
            for (const auto& [box, value] : {std::pair{fit.EdChains, 2}, std::pair{fit.EdSamples, samples},
                                             std::pair{fit.EdSeed, 11}}) {
                box->setFocus();
                box->selectAll();
                QTest::keyClicks(box, QString::number(value));
            }
            QTest::keyClick(fit.EdSeed, Qt::Key_Return);
            return fit.result();
        });
        prompt.modalHandlers.push_back([](QDialog& dialog) {
            auto& results = dynamic_cast<TFmMcmcResults&>(dialog);
            QTest::mouseClick(results.BtnKeep, Qt::LeftButton);
            return results.result();
        });
        QTest::mouseClick(d->pnCalibrate->BtnFit, Qt::LeftButton);
        EXPECT_TRUE(prompt.modalHandlers.empty());
    }

    // Chart > 95% Model Band (or `action`) with `draws` typed into its dialog.
    void Band(int draws, QAction* action = nullptr) {
        prompt.modalHandlers.push_back([=, this](QDialog& dialog) {
            auto& ask = dynamic_cast<TDlgBandDraws&>(dialog);
            EXPECT_EQ(ask.EdDraws->value(), lastDraws) << "100 at first, then the number chosen last";
            lastDraws = draws;
            ask.EdDraws->setFocus();
            ask.EdDraws->selectAll();
            QTest::keyClicks(ask.EdDraws, QString::number(draws));
            QTest::keyClick(ask.EdDraws, Qt::Key_Return);
            return ask.result();
        });
        if (action == nullptr) action = d->MIModelBand;
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        EXPECT_TRUE(prompt.modalHandlers.empty());
    }

    // The band of `series` that the core builder makes from `draws` draws of
    // the display's posterior, each run directly from a copy of the model
    // reloaded as the panel's boxes say.
    // A predictive band adds to draw k's run (from 1) the error of seed 1
    // and id k with the draw's sampled error sds.
    PredictiveBand CoreBand(int draws, const std::vector<std::string>& series, BandKind kind = BandKind::Model) {
        RunContext start = DesktopContext();
        d->pnCalibrate->ReloadAsChosen(start);
        const std::vector<int> columns = OutputColumns(DesktopContext(), series);
        BandBuilder builder(DesktopContext(), columns, DefaultBandQuantiles());
        std::vector<ParameterPoint> sds;
        long long id = 0;
        for (const ParameterPoint& point : PosteriorDraws(*d->Posterior, draws, &sds)) {
            auto run = std::make_unique<RunContext>(start);
            for (const auto& [index, value] : point) run->Params[index].Value = value;
            struct Rows : RunObserver {
                RunContext* c;
                const std::vector<int>* columns;
                BandBuilder::Run out;
                void Row(double t, const driverarray& dr, const statearray& s, const processarray& p) override {
                    out.times.push_back(t);
                    for (int col : *columns) out.values.push_back(OutputColumnValue(c->ModelDef, col, dr, s, p));
                }
            } rows;
            rows.c = run.get();
            rows.columns = &columns;
            EXPECT_NE(ExecuteRun(*run, rows, RunOutput::ObserverOnly).outcome, Outcome::Failed);
            ++id;
            if (kind == BandKind::Predictive) {
                std::vector<ObservationError> errors(columns.size());
                for (size_t v = 0; v < columns.size(); ++v)
                    for (const auto& [column, sd] : sds[static_cast<size_t>(id - 1)])
                        if (column == columns[v]) errors[v] = {sd, false};
                for (const ObservationError& e : errors) EXPECT_GT(e.sd, 0) << "every plotted series' sd was sampled";
                AddObservationError(rows.out, errors, columns, 1, id);
            }
            builder.AddRun(rows.out);
        }
        PredictiveBand band = builder.Result();
        band.kind = kind;
        return band;
    }

    // Low, high and median of each series of `band` in turn, as the chart
    // scales them: what Drawn() should give.
    std::vector<std::vector<std::pair<double, double>>> Scaled(const PredictiveBand& band) const {
        const double F = d->ChOutput->PowerOfTen();
        std::vector<std::vector<std::pair<double, double>>> scaled;
        for (size_t v = 0; v < band.vars.size(); ++v)
            for (size_t q : {size_t{0}, size_t{2}, size_t{1}}) {
                scaled.emplace_back();
                for (size_t t = 0; t < band.times.size(); ++t)
                    scaled.back().emplace_back(band.times[t], band.Value(t, v, q) / F);
            }
        return scaled;
    }

    // The band graphs' points: per graph, its (time, value) pairs.
    std::vector<std::vector<std::pair<double, double>>> Drawn() const {
        std::vector<std::vector<std::pair<double, double>>> graphs;
        for (QCPGraph* g : d->ChOutput->BandGraphs()) {
            graphs.emplace_back();
            for (const QCPGraphData& p : *g->data()) graphs.back().emplace_back(p.key, p.value);
        }
        return graphs;
    }

    int pmax = 0;
    int lastDraws = 100;
};

TEST_F(PredictiveBandTest, OfferedOnlyOnceABayesianFitHasKeptAPosterior) {
    EXPECT_FALSE(d->MIModelBand->isEnabled());
    EXPECT_EQ(d->MIModelBand->text(), QStringLiteral("95% &Model Band"));
    EXPECT_TRUE(d->MChart->actions().contains(d->MIModelBand));
    EXPECT_FALSE(d->MIPredictiveBand->isEnabled());
    EXPECT_EQ(d->MIPredictiveBand->text(), QStringLiteral("95% Pre&dictive Band"));
    EXPECT_TRUE(d->MChart->actions().contains(d->MIPredictiveBand));
    BayesianFit(6);
    ASSERT_TRUE(d->Posterior.has_value());
    EXPECT_EQ(d->Posterior->values.size(), 2u);
    EXPECT_EQ(d->Posterior->Kept(), 6);
    EXPECT_TRUE(d->MIModelBand->isEnabled()) << "also when the medians were not taken";
    EXPECT_TRUE(d->MIPredictiveBand->isEnabled());
    EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join(QLatin1Char('|')).toStdString();
}

// The predictive band: each draw's run plus a draw of the observation error
// with the draw's own sampled sd (the observations give none), the legend
// naming it.
TEST_F(PredictiveBandTest, ThePredictiveBandAddsEachDrawsObservationError) {
    BayesianFit(6);
    ASSERT_TRUE(d->Posterior.has_value());
    const PredictiveBand expected = CoreBand(5, {"Inorganic N", "plant C"}, BandKind::Predictive);
    const auto scaled = Scaled(expected);
    Band(5, d->MIPredictiveBand);
    EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(d->ChOutput->HasBands());
    EXPECT_EQ(Drawn(), scaled);
    QStringList legend;
    for (int i = 0; i < d->ChOutput->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(d->ChOutput->legend->item(i)))
            legend << item->plottable()->name();
    EXPECT_TRUE(legend.contains(QStringLiteral("plant C median, 95% predictive band"))) << legend.join('|').toStdString();
    // not the model band
    EXPECT_NE(CoreBand(5, {"Inorganic N", "plant C"}).values, expected.values);
}

TEST_F(PredictiveBandTest, TheBandIsTheCoreBuildersOverTheSameDrawsForOneAndTwoThreads) {
    BayesianFit(6);
    ASSERT_TRUE(d->Posterior.has_value());
    // The plotted series in the list's order.
    ASSERT_EQ(d->YSeries, (QStringList{"Inorganic N", "plant C"}));
    const PredictiveBand expected = CoreBand(5, {"Inorganic N", "plant C"});
    ASSERT_GT(expected.times.size(), 5u);
    const auto scaled = Scaled(expected);
    std::vector<std::vector<std::vector<std::pair<double, double>>>> drawn;
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        d->ChOutput->ClearBands();
        d->BandThreads = threads;
        Band(5);
        EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(d->ChOutput->HasBands());
        EXPECT_TRUE(d->ChOutput->BandProblem().isEmpty()) << d->ChOutput->BandProblem().toStdString();
        ASSERT_EQ(d->ChOutput->BandGraphs().size(), 6);
        EXPECT_EQ(Drawn(), scaled);
        // The band stays through an update that plots its series.
        d->BtnUpdateChartClick();
        EXPECT_EQ(Drawn(), scaled);
        drawn.push_back(Drawn());
        EXPECT_FALSE(BandProgressWindow(d)->isVisible());
    }
    EXPECT_EQ(drawn[0], drawn[1]);
    // The band's spread is real: the draws differ.
    EXPECT_LT(scaled[0].back().second, scaled[1].back().second);

    // A new fit takes the band away; its posterior replaces the old one.
    BayesianFit(4);
    EXPECT_FALSE(d->ChOutput->HasBands());
    EXPECT_TRUE(d->ChOutput->BandGraphs().isEmpty());
    ASSERT_TRUE(d->Posterior.has_value());
    EXPECT_EQ(d->Posterior->Kept(), 4);
}

// A band belongs to the run it was drawn for: another file, a new run,
// new parameters or new observations take it off the chart with its legend
// entry, and the next update of the same series draws none.
TEST_F(PredictiveBandTest, ABandGoesWithTheRunItWasDrawnFor) {
    BayesianFit(6);
    ASSERT_TRUE(d->Posterior.has_value());
    d->BandThreads = 1;
    QFile::copy(Path("run.out"), Path("other.out"));
    WriteAll(Path("obs.csv"), QStringLiteral("time, name, value\n5, plant C, 3000\n"));
    const auto legend = [this] {
        QStringList names;
        for (int i = 0; i < d->ChOutput->legend->itemCount(); ++i)
            if (auto* item = qobject_cast<QCPPlottableLegendItem*>(d->ChOutput->legend->item(i)))
                names << item->plottable()->name();
        return names.join(QLatin1Char('|'));
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool atOnce;  // else the parameters are found changed at the next update
    };
    const Case cases[] = {
        {"the same run (nothing changes)", [] {}, false},
        {"another file", [this] { Load(Path("other.out")); }, true},
        {"a new run",
         [this] {
             w->BtnRunClick();
             Load(Path("run.out"));
         },
         true},
        {"new parameters",
         [this] {
             TPnCalibrate* p = d->pnCalibrate;
             p->mePar[0]->setText(QString::number(1.1 * Params[pmax].Value));
             p->mePar[0]->setModified(true);
             p->meParExit(1);
         },
         false},
        {"new observations", [this] { d->LoadObservations(Path("obs.csv")); }, true},
        {"observations cleared", [this] { d->MIClearObservationsClick(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool stays = &c == &cases[0];
        Band(5);
        ASSERT_TRUE(d->ChOutput->HasBands());
        ASSERT_TRUE(legend().contains(QStringLiteral("plant C median"))) << legend().toStdString();
        c.change();
        if (c.atOnce) {
            EXPECT_FALSE(d->ChOutput->HasBands()) << "at once";
            EXPECT_TRUE(d->ChOutput->BandGraphs().isEmpty());
        }
        d->BtnUpdateChartClick();
        EXPECT_EQ(d->ChOutput->HasBands(), stays);
        EXPECT_EQ(d->ChOutput->BandGraphs().isEmpty(), !stays);
        EXPECT_EQ(legend().contains(QStringLiteral("median")), stays) << legend().toStdString();
        EXPECT_EQ(legend().contains(QStringLiteral("95% model band")), stays) << legend().toStdString();
        EXPECT_TRUE(d->ChOutput->Series(1)->visible());
        d->ChOutput->ClearBands();
    }
    EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join(QLatin1Char('|')).toStdString();
}

// More draws than the posterior holds: the dialog says that all its samples
// are drawn, each once, as PosteriorDraws does.
TEST(BandDrawsDialog, SaysWhenEverySampleIsDrawn) {
    PosteriorResult posterior;
    posterior.columns.resize(1);
    posterior.values.assign(3, std::vector<std::vector<double>>(4, std::vector<double>{1.0}));
    TDlgBandDraws dialog;
    dialog.Fill(posterior);
    const struct {
        int draws;
        bool said;
        size_t drawn;
    } cases[] = {{5, false, 5}, {12, false, 12}, {13, true, 12}, {5000, true, 12}};
    for (const auto& c : cases) {
        dialog.EdDraws->setValue(c.draws);
        EXPECT_EQ(!dialog.LblAllSamples->isHidden(), c.said) << c.draws;
        if (c.said) {
            EXPECT_EQ(dialog.LblAllSamples->text(),
                      QStringLiteral("The posterior holds 12 samples: all 12 are drawn, each once."));
        }
        EXPECT_EQ(PosteriorDraws(posterior, c.draws).size(), c.drawn) << c.draws;
    }
}

TEST_F(PredictiveBandTest, CancelLeavesTheChartWithoutABand) {
    BayesianFit(6);
    ASSERT_TRUE(d->Posterior.has_value());
    d->BandThreads = 1;
    TFmBandProgress* progress = BandProgressWindow(d);
    int clicked = 0;
    const auto connection = QObject::connect(progress, &TFmBandProgress::Progressed, d, [&](int ended) {
        if (ended == 2 && clicked++ == 0) QTest::mouseClick(progress->BtnCancel, Qt::LeftButton);
    });
    Band(12);
    QObject::disconnect(connection);
    EXPECT_EQ(clicked, 1);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(d->ChOutput->HasBands());
    EXPECT_TRUE(d->ChOutput->BandGraphs().isEmpty());
    EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(d->MIModelBand->isEnabled()) << "the posterior stays";
}
