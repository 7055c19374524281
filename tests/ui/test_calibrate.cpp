// Calibration beside the chart: the parameter slots and the picker, typed
// values, the re-run, the mirrored reload boxes, observations on the chart in
// each plot mode, the previous run's companions, the fit number and the Fit
// button, a fit's and a sampling's trials starting as the panel's Run would,
// and quillan-chart's --observations.
#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QComboBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "display_fixture.h"
#include "ui/desktopmodel.h"
#include "files/paramfile.h"
#include "ui/ReloadDlg.h"
#include "ui/calibrate.h"
#include "ui/FitDlg.h"
#include "ui/McmcDlg.h"
#include "fit/fit.h"
#include "fit/posterior.h"
#include "row_recorder.h"

using namespace quillan;
using Answer = Prompt::Answer;

namespace {

class CalibrateTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        if (HasFatalFailure()) return;
        p = d->pnCalibrate;
        ASSERT_NE(p, nullptr);
        ASSERT_NE(FmParamList, nullptr);
    }
    static int Row(const QString& symbol) { return GetArrayIndex(2, symbol.toStdString()) - 1; }
    // Opens the picker for `slot`, checks what it opened on, and selects
    // `symbol` (empty: cancel). Returns whether the picker closed accepted.
    bool Pick(int slot, const QString& symbol, int expectOpenRow = -1, bool* stayedOpen = nullptr) {
        bool accepted = false;
        prompt.modalHandlers.push_back([&](QDialog& dlg) {
            EXPECT_EQ(&dlg, static_cast<QDialog*>(FmParamList));
            EXPECT_EQ(FmParamList->TargetSlot, slot);
            if (expectOpenRow >= 0) {
                EXPECT_EQ(FmParamList->lbParamSymbols->currentRow(), expectOpenRow);
                EXPECT_EQ(FmParamList->lbParamNames->currentRow(), expectOpenRow);
            }
            dlg.setResult(QDialog::Rejected);
            if (symbol.isEmpty()) {
                FmParamList->btnCancelClick();
            } else {
                FmParamList->lbParamNames->setCurrentRow(Row(symbol));
                FmParamList->lbParamNamesClick();  // the name list selects the symbol too
                FmParamList->btnSelectClick();
            }
            accepted = dlg.result() == QDialog::Accepted;
            if (stayedOpen != nullptr) *stayedOpen = dlg.isVisible();
            return dlg.result();
        });
        p->lblParClick(slot);
        return accepted;
    }
    double& Param(const char* symbol) { return Params[GetArrayIndex(2, symbol)].Value; }
    // Types `text` into slot n's box and leaves it.
    void Type(int n, const QString& text) {
        p->mePar[n - 1]->setText(text);
        p->mePar[n - 1]->setModified(true);
        p->meParExit(n);
    }
    TPnCalibrate* p = nullptr;
};

TEST_F(CalibrateTest, PickerFillsSlotsOpensOnTheSlotsParameterAndRefusesDuplicates) {
    EXPECT_EQ(p->lblPar[1]->text(), "Parameter 2");
    EXPECT_FALSE(p->mePar[1]->isEnabled());
    EXPECT_EQ(FmParamList->lbParamSymbols->count(), ModelDef.NumParams);

    Param("Pmax") = 2.668;
    EXPECT_TRUE(Pick(4, "Pmax"));
    EXPECT_EQ(p->lblPar[3]->text(), "Pmax");
    EXPECT_EQ(p->mePar[3]->text(), "2.668");
    EXPECT_TRUE(p->mePar[3]->isEnabled());

    // An empty slot opens on the last selection; a filled one on its own.
    EXPECT_TRUE(Pick(2, "KN", Row("Pmax")));
    bool stayedOpen = false;
    EXPECT_FALSE(Pick(2, "Pmax", Row("KN"), &stayedOpen));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(prompt.MessageTexts().join("|"), "That parameter is already displayed");
    EXPECT_EQ(p->lblPar[1]->text(), "KN");
    // The slot's own parameter again is accepted and refreshes the box.
    Param("KN") = 3;
    EXPECT_TRUE(Pick(2, "KN", Row("KN")));
    EXPECT_EQ(p->mePar[1]->text(), "3");
    EXPECT_EQ(p->SlotSymbols(), (QStringList{"KN", "Pmax"}));
    // Cancel changes nothing.
    EXPECT_FALSE(Pick(1, ""));
    EXPECT_FALSE(p->SlotFilled(1));

    // A slot number outside 1..4.
    prompt.ClearRecords();
    FmParamList->TargetSlot = 7;
    FmParamList->btnSelectClick();
    EXPECT_EQ(prompt.MessageTexts().join("|"), "There`s a problem with the selection of a parameter");
    EXPECT_EQ(p->SlotSymbols(), (QStringList{"KN", "Pmax"}));
    EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join("|").toStdString();
}

TEST_F(CalibrateTest, TypedValuesGoIntoTheParameterOrAreRefused) {
    Param("Pmax") = 2.668;
    ASSERT_TRUE(Pick(1, "Pmax"));
    ASSERT_TRUE(Pick(3, "KN"));
    d->ReloadOnShow = false;
    d->show();
    QApplication::processEvents();

    Type(1, "1.5e-3");
    EXPECT_EQ(Param("Pmax"), 0.0015);
    EXPECT_EQ(p->mePar[0]->text(), "0.0015");
    EXPECT_TRUE(ParamsChanged);
    EXPECT_TRUE(prompt.messages.empty());

    p->mePar[2]->setFocus();
    Type(1, "abc");
    EXPECT_EQ(prompt.MessageTexts().join("|"), "Please choose a number");
    EXPECT_EQ(Param("Pmax"), 0.0015);
    EXPECT_EQ(p->mePar[0]->text(), "0.0015");
    EXPECT_EQ(QApplication::focusWidget(), p->mePar[0]);

    // Leaving a box whose text was not changed stores nothing, though the
    // box shows another value than the parameter holds.
    prompt.ClearRecords();
    Param("Pmax") = 7;
    p->meParExit(1);
    EXPECT_EQ(Param("Pmax"), 7);
    EXPECT_EQ(p->mePar[0]->text(), "7");
    EXPECT_TRUE(prompt.messages.empty());
    d->hide();
}

// A long value shows from its first digit, in a box narrower than it, and
// whole in the tooltip.
TEST_F(CalibrateTest, ALongValueShowsFromItsStart) {
    Param("Pmax") = 2.0932575894231;
    ASSERT_TRUE(Pick(1, "Pmax"));
    d->ReloadOnShow = false;
    d->show();
    QApplication::processEvents();
    QLineEdit* box = p->mePar[0];
    ASSERT_LT(box->width(), box->fontMetrics().horizontalAdvance(box->text()));
    EXPECT_EQ(box->cursorPosition(), 0);
    EXPECT_EQ(box->toolTip(), "2.0932575894231");
    // As after a fit's values were taken.
    Param("Pmax") = 3.19999123456789;
    p->refreshMeParCalibrate();
    EXPECT_EQ(box->text(), "3.19999123456789");
    EXPECT_EQ(box->cursorPosition(), 0);
    EXPECT_EQ(box->toolTip(), "3.19999123456789");
    d->hide();
}

TEST_F(CalibrateTest, PanelAndReloadDialogBoxesStayInStep) {
    EXPECT_TRUE(p->cbParams->isChecked());
    EXPECT_TRUE(p->cbState->isChecked());
    p->cbState->click();
    EXPECT_FALSE(DlgReload->CbState->isChecked());
    EXPECT_TRUE(DlgReload->CbParams->isChecked());
    DlgReload->CbState->click();
    EXPECT_TRUE(p->cbState->isChecked());
    DlgReload->CbParams->click();
    EXPECT_FALSE(p->cbParams->isChecked());
    p->cbParams->click();
    EXPECT_TRUE(DlgReload->CbParams->isChecked());
}

TEST_F(CalibrateTest, RerunReloadsAsTheBoxesSayRunsAndLoadsTheNewOutput) {
    const QString out = Path("cal.out");
    NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"), out);
    const double fileValue = Param("Pmax");
    ASSERT_TRUE(Pick(1, "Pmax"));

    // No: nothing happens.
    Type(1, "5");
    prompt.answers.push_back(Answer::No);
    p->BtnRunCalibrateClick();
    EXPECT_EQ(Param("Pmax"), 5);
    EXPECT_FALSE(QFileInfo::exists(out));

    // Both boxes: the file's value is run.
    prompt.answers.push_back(Answer::Yes);
    p->BtnRunCalibrateClick();
    EXPECT_EQ(Param("Pmax"), fileValue);
    ASSERT_TRUE(QFileInfo::exists(out));
    EXPECT_EQ(d->DisplayFileName, out);
    EXPECT_GT(d->RowCount(), 3);
    const QString fileRun = ReadAll(out);
    // The slot shows the file's value after the next chart update.
    EXPECT_EQ(p->mePar[0]->text(), "5");
    d->BtnUpdateChartClick();
    EXPECT_EQ(p->mePar[0]->text(), QString::fromStdString(FormatGeneral(fileValue)));

    // Parameters unchecked: the typed value is run.
    p->cbParams->click();
    Type(1, "5");
    prompt.answers.push_back(Answer::Yes);
    p->BtnRunCalibrateClick();
    EXPECT_EQ(Param("Pmax"), 5);
    const QString typedRun = ReadAll(out);
    EXPECT_NE(typedRun, fileRun);
    EXPECT_EQ(d->RowCount() - 3, typedRun.count(QLatin1Char('\n')) - 2) << "the table holds the new run";
    EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join("|").toStdString();
}

void WriteText(const QString& path, const char* text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// plant C is 2, 4, 6, 8 at times 0..3; plant N is 1 throughout.
class ObservationTest : public CalibrateTest {
protected:
    void SetUp() override {
        CalibrateTest::SetUp();
        if (HasFatalFailure()) return;
        WriteOutput(Path("o.out"), Times(4), {{kPlantC, {2000, 4000, 6000, 8000}}});
        WriteText(Path("obs.csv"),
                  "# plant carbon\n"
                  "time, name, value, sd\n"
                  "\n"
                  "1, plant C, 5000, 1000\n"
                  "2.5, BC, 7000, 2000\n"
                  "10, plant C, 9000, 1000\n"
                  "2, plant P, 3, 1\n");
        Load(Path("o.out"));
    }
    QCPGraph* ObservedGraph() const {
        const auto& graphs = d->ChOutput->ObservationGraphs();
        return graphs.isEmpty() ? nullptr : graphs.front();
    }
};

TEST_F(ObservationTest, MarkersFollowThePowerOfTenAndThePlotMode) {
    prompt.files.push_back(Path("obs.csv"));
    d->MIObservations->trigger();
    ASSERT_EQ(d->Observations.items.size(), 4u);
    EXPECT_TRUE(d->MIClearObservations->isEnabled());
    Select({"plant C", "plant N"});
    struct Case {
        int plotAs;
        double y1, y25, bar;  // the markers at times 1 and 2.5, the first bar
        double top;           // the top of the highest bar (time 10)
    };
    // Actual: F = 1000; relative: divided by the first value 2000 (F 1);
    // cumulative: less it.
    const Case cases[] = {{0, 5, 7, 1, 10}, {1, 2.5, 3.5, 0.5, 5}, {2, 3000, 5000, 1000, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plotAs);
        (c.plotAs == 0 ? d->RbActual : c.plotAs == 1 ? d->RbRelative : d->RbCumulative)->setChecked(true);
        d->BtnUpdateChartClick();
        ASSERT_EQ(d->ChOutput->ObservationGraphs().size(), 1) << "plant N has no observations";
        QCPGraph* g = ObservedGraph();
        EXPECT_EQ(g->name(), "plant C (observed)");
        EXPECT_EQ(g->pen().color(), d->ChOutput->Series(1)->pen().color());
        EXPECT_EQ(g->scatterStyle().brush().style(), Qt::NoBrush);
        ASSERT_EQ(g->data()->size(), 3) << "plant P is not plotted";
        EXPECT_DOUBLE_EQ(g->data()->at(0)->key, 1);
        EXPECT_DOUBLE_EQ(g->data()->at(0)->value, c.y1);
        EXPECT_DOUBLE_EQ(g->data()->at(1)->key, 2.5);
        EXPECT_DOUBLE_EQ(g->data()->at(1)->value, c.y25);
        // The error bars belong to the markers and are scaled as they are.
        QCPErrorBars* bars = nullptr;
        for (int i = 0; i < d->ChOutput->plottableCount(); ++i)
            if (auto* b = qobject_cast<QCPErrorBars*>(d->ChOutput->plottable(i))) bars = b;
        ASSERT_NE(bars, nullptr);
        EXPECT_EQ(bars->dataPlottable(), g);
        EXPECT_DOUBLE_EQ(bars->data()->at(0).errorPlus, c.bar);
        EXPECT_DOUBLE_EQ(bars->data()->at(1).errorPlus, 2 * c.bar);
        // The Y axis takes in the observation above the series.
        EXPECT_GE(d->ChOutput->AxisSettings(false).maximum, c.top);
    }
    d->RbActual->setChecked(true);

    d->MIClearObservations->trigger();
    EXPECT_TRUE(d->ChOutput->ObservationGraphs().isEmpty());
    EXPECT_FALSE(d->MIClearObservations->isEnabled());
    EXPECT_TRUE(p->LblFit->isHidden());
}

TEST_F(ObservationTest, ABadFileNamesItsLineAndKeepsTheObservationsBefore) {
    d->LoadObservations(Path("obs.csv"));
    WriteText(Path("bad.csv"), "time, name, value\n1, plant C, 5\n2, plant Q, 3\n");
    prompt.files.push_back(Path("bad.csv"));
    prompt.ClearRecords();
    d->MIObservations->trigger();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains("Line 3: 'plant Q'")) << prompt.messages[0].text.toStdString();
    EXPECT_EQ(d->Observations.items.size(), 4u);
    EXPECT_EQ(d->ObservationFileName, Path("obs.csv"));
}

TEST_F(ObservationTest, ThePanelShowsTheFitOfThePlottedSeries) {
    d->LoadObservations(Path("obs.csv"));
    Select({"plant N"});
    d->BtnUpdateChartClick();
    EXPECT_EQ(p->LblFit->text(), "Fit: no observation of the plotted series");
    Select({"plant C", "plant N"});
    d->BtnUpdateChartClick();
    // ((4000-5000)/1000)^2 + ((7000-7000)/2000)^2 = 1 over two observations;
    // time 10 lies after the run.
    EXPECT_EQ(p->LblFit->text(), "Fit: 1 (2 observations)\n1 outside the run's times");

    // Without sd: divided by the mean observation of the variable.
    WriteText(Path("nosd.csv"), "time, name, value\n1, plant C, 5000\n3, plant C, 7000\n");
    d->LoadObservations(Path("nosd.csv"));
    // (-1000/6000)^2 + (1000/6000)^2 = 1/18
    EXPECT_EQ(p->LblFit->text(),
              QStringLiteral("Fit: %1 (2 observations)").arg(QString::fromStdString(FormatTableValue(1.0 / 18))));
}

TEST_F(ObservationTest, FitIsOfferedWithObservationsAndAParameterAndCallsItsHandler) {
    int calls = 0;
    d->FitHandler = [&] {
        ++calls;
        EXPECT_EQ(p->SlotSymbols(), QStringList{"KN"});
        EXPECT_EQ(d->Observations.items.size(), 4u);
    };
    EXPECT_FALSE(p->BtnFit->isEnabled());
    d->LoadObservations(Path("obs.csv"));
    EXPECT_FALSE(p->BtnFit->isEnabled()) << "no parameter in a slot";
    ASSERT_TRUE(Pick(2, "KN"));
    EXPECT_TRUE(p->BtnFit->isEnabled());
    p->BtnFit->click();
    EXPECT_EQ(calls, 1);
    d->MIClearObservations->trigger();
    EXPECT_FALSE(p->BtnFit->isEnabled());
}

TEST_F(ObservationTest, KeepPreviousRunShowsTheUpdateBeforeAsCompanions) {
    Select({"plant C"});
    d->BtnUpdateChartClick();
    EXPECT_TRUE(d->ChOutput->PreviousGraphs().isEmpty());
    p->cbKeepPrevious->click();
    // A re-run made other numbers: plant C ten times larger.
    WriteOutput(Path("o.out"), Times(4), {{kPlantC, {20000, 40000, 60000, 80000}}});
    Load(Path("o.out"));
    d->BtnUpdateChartClick();
    ASSERT_EQ(d->ChOutput->PreviousGraphs().size(), 1);
    QCPGraph* prev = d->ChOutput->PreviousGraphs().front();
    EXPECT_EQ(prev->name(), "plant C (previous)");
    EXPECT_DOUBLE_EQ(d->ChOutput->PowerOfTen(), 10000);
    ASSERT_EQ(prev->data()->size(), 4);
    // The previous points on the new scale.
    EXPECT_DOUBLE_EQ(prev->data()->at(3)->value, 0.8);
    EXPECT_DOUBLE_EQ(d->ChOutput->Series(1)->data()->at(3)->value, 8);
    EXPECT_LT(prev->pen().color().alpha(), 255);
    // Unticked: gone at the next update.
    p->cbKeepPrevious->click();
    d->BtnUpdateChartClick();
    EXPECT_TRUE(d->ChOutput->PreviousGraphs().isEmpty());
}

class ChartObservationTest : public ChartToolTest {};

TEST_F(ChartObservationTest, TheToolDrawsObservationsAsTheWindowDoes) {
    WriteOutput(Path("t.out"), Times(4), {{kPlantC, {2000, 4000, 6000, 8000}}});
    WriteText(Path("t.csv"), "time, name, value, sd\n1, plant C, 5000, 1000\n");
    WriteText(Path("bad.csv"), "time, name, value, sd\n1, plant C, 5000, 0\n");
    std::string err;
    EXPECT_EQ(Chart({P("t.out"), P("bad.svg"), "--y", "plant C", "--observations", P("bad.csv")}, &err), 1);
    EXPECT_NE(err.find("Line 2:"), std::string::npos) << err;
    EXPECT_EQ(Chart({P("t.out"), P("plain.svg"), "--y", "plant C", "--size", "600x400"}), 0);
    ASSERT_EQ(Chart({P("t.out"), P("tool.svg"), "--y", "plant C", "--size", "600x400", "--observations",
                     P("t.csv")}),
              0);
    Load(Path("t.out"));
    d->LoadObservations(Path("t.csv"));
    Select({"plant C"});
    d->BtnUpdateChartClick();
    d->ChOutput->Export(Path("window.svg"), 600, 400);
    const QString tool = ReadAll(Path("tool.svg"));
    EXPECT_NE(tool, ReadAll(Path("plain.svg")));
    EXPECT_EQ(tool, ReadAll(Path("window.svg")));
}

}  // namespace

TEST_F(ObservationTest, FitButtonAsksTheBoundsOfTheSlotParameters) {
    d->LoadObservations(Path("obs.csv"));
    ASSERT_TRUE(Pick(2, "KN"));
    const paramarray before = Params;
    int opened = 0;
    // The dialog says which states the runs start from, as the panel's
    // States box decides.
    for (const bool states : {true, false}) {
        p->cbState->setChecked(states);
        prompt.modalHandlers.push_back([&](QDialog& dialog) {
            auto* fit = dynamic_cast<TDlgFit*>(&dialog);
            if (fit == nullptr) return int(QDialog::Rejected);
            ++opened;
            EXPECT_EQ(fit->Rows.size(), 1u);
            EXPECT_FALSE(fit->LblStart->isHidden());
            EXPECT_EQ(fit->LblStart->text().contains(QStringLiteral("states in the parameter file")), states);
            EXPECT_EQ(fit->LblStart->text().contains(QStringLiteral("current states")), !states);
            fit->CancelBtn->click();
            return fit->result();
        });
        p->BtnFit->click();
    }
    EXPECT_EQ(opened, 2);
    for (int i = 1; i <= ModelDef.NumParams; ++i)
        EXPECT_EQ(Params[i].Value, before[i].Value) << "a cancelled fit changes nothing: " << Params[i].Symbol;
    EXPECT_FALSE(ParamsChanged);
}

namespace {

// A fit from the panel after a run in between: its trials start as the
// panel's Run would start a run at that moment.
class FitFromPanelTest : public CalibrateTest {
protected:
    void SetUp() override {
        CalibrateTest::SetUp();
        if (HasFatalFailure()) return;
        NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"),
                  Path("cal.out"));
        TypeTime(w->MEStopTime, QStringLiteral("30"));
        fileParams = Params;
        const int pmax = GetArrayIndex(2, "Pmax");
        truth = 1.3 * Params[pmax].Value;
        // Observations of a run from the file's states with Pmax at `truth`.
        std::string text = "time, name, value\n";
        for (const Observation& o : SyntheticObservations({{pmax, truth}}, 5).items)
            text += FormatGeneral(o.time) + ", " + OutputColumnName(o.column) + ", " + FormatGeneral(o.value) + "\n";
        WriteText(Path("obs.csv"), text.c_str());
        d->LoadObservations(Path("obs.csv"));
        ASSERT_TRUE(Pick(1, "Pmax"));
        Select({"plant C", "Inorganic N", "Detrital C"});
    }
    // The fit number the panel shows.
    QString FitNumber() const {
        const QString text = p->LblFit->text();
        return text.section(QLatin1Char(' '), 1, 1);
    }
    void SetBox(QCheckBox* box, bool on) {
        if (box->isChecked() != on) box->click();
    }
    // Fits from the panel with the default bounds; `stopAt` runs cancel it
    // (0: to the end). Returns the result; the values are not taken.
    FitResult Fit(int stopAt) {
        prompt.modalHandlers.push_back([](QDialog& dialog) {
            auto* fit = dynamic_cast<TDlgFit*>(&dialog);
            if (fit == nullptr) return int(QDialog::Rejected);
            fit->OKBtn->click();
            return fit->result();
        });
        TFmFitProgress* progress = FitProgressWindow(d);
        const auto connection = QObject::connect(progress, &TFmFitProgress::Progressed, d, [=](int runs) {
            if (runs == stopAt) progress->BtnCancel->click();
        });
        prompt.modalHandlers.push_back([](QDialog& dialog) {
            auto& results = dynamic_cast<TFmFitResults&>(dialog);
            results.BtnKeep->click();
            return results.result();
        });
        p->BtnFit->click();
        QObject::disconnect(connection);
        return FitResultsWindow(d)->Result();
    }
    paramarray fileParams;
    double truth = 0;
};

TEST_F(FitFromPanelTest, TheObjectiveAtTheStartIsTheFitNumberThatRunWouldShow) {
    const int kn = GetArrayIndex(2, "KN");
    const int pmax = GetArrayIndex(2, "Pmax");
    struct Case {
        bool params, states;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "Parameters " << c.params << ", States " << c.states);
        // A run in between leaves other states than the file's, and an edit
        // of a parameter outside the slots.
        w->BtnRunClick();
        Params[kn].Value = fileParams[kn].Value * 2;
        SetBox(p->cbParams, c.params);
        SetBox(p->cbState, c.states);
        // A typed slot value counts unless the parameters are reloaded.
        if (!c.params) Type(1, QString::fromStdString(FormatGeneral(fileParams[pmax].Value * 1.1)));
        const statearray states = States;
        const paramarray params = Params;

        prompt.answers.push_back(Answer::Yes);
        p->BtnRunCalibrateClick();
        d->BtnUpdateChartClick();
        const QString shown = FitNumber();
        ASSERT_FALSE(shown.isEmpty()) << p->LblFit->text().toStdString();
        // Back to the moment before that Run, then the fit.
        States = states;
        Params = params;
        // Unsaved edits and a residual that the file's would replace.
        ParamsChanged = true;
        TotalResidual = 12345.5;
        const FitResult r = Fit(1);
        EXPECT_EQ(QString::fromStdString(FormatTableValue(r.startObjective)), shown);
        // The user's values are as they were, still marked as unsaved, with
        // the residual they had.
        for (int i = 1; i <= ModelDef.NumStates; ++i) EXPECT_EQ(States[i].Value, states[i].Value) << i;
        EXPECT_EQ(Params[kn].Value, params[kn].Value);
        EXPECT_EQ(Params[pmax].Value, params[pmax].Value);
        EXPECT_TRUE(ParamsChanged);
        EXPECT_EQ(TotalResidual, 12345.5);
        EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join("|").toStdString();
    }
}

TEST_F(FitFromPanelTest, AfterARunTheFitRecoversTheTrueValueFromTheFilesStates) {
    w->BtnRunClick();
    ASSERT_TRUE(p->cbParams->isChecked());
    ASSERT_TRUE(p->cbState->isChecked());
    const FitResult r = Fit(0);
    ASSERT_EQ(r.parameters.size(), 1u);
    EXPECT_NEAR(r.parameters[0].best, truth, 1e-4 * truth);
}

// The sampling's trials start as the panel's Run would: after a run, from the
// file's states and parameters, the slot's parameter at the user's value.
TEST_F(FitFromPanelTest, AfterARunTheSamplingStartsAsRunWould) {
    w->BtnRunClick();
    ASSERT_TRUE(p->cbParams->isChecked());
    ASSERT_TRUE(p->cbState->isChecked());
    const int pmax = GetArrayIndex(2, "Pmax");
    Type(1, QString::fromStdString(FormatGeneral(fileParams[pmax].Value * 1.1)));
    PosteriorOptions chosen;
    prompt.modalHandlers.push_back([&](QDialog& dialog) {
        auto& fit = dynamic_cast<TDlgFit&>(dialog);
        fit.CbMethod->setFocus();
        QTest::keyClick(fit.CbMethod, Qt::Key_End);
        fit.EdChains->setValue(2);
        fit.EdSamples->setValue(10);
        chosen = fit.SamplingOptions();
        QTest::mouseClick(fit.OKBtn, Qt::LeftButton);
        return fit.result();
    });
    prompt.modalHandlers.push_back([](QDialog& dialog) {
        auto& results = dynamic_cast<TFmMcmcResults&>(dialog);
        QTest::mouseClick(results.BtnKeep, Qt::LeftButton);
        return results.result();
    });
    QTest::mouseClick(p->BtnFit, Qt::LeftButton);
    ASSERT_TRUE(prompt.modalHandlers.empty());
    const PosteriorResult& shown = McmcResultsWindow(d)->Result();
    ASSERT_EQ(shown.Kept(), 10);

    const auto sample = [&](const RunContext& from) {
        PosteriorObserver none;
        return SamplePosterior(from, Objective{d->Observations}, chosen, none);
    };
    const auto asRun = std::make_unique<RunContext>(DesktopContext());
    p->ReloadAsChosen(*asRun);
    asRun->Params[pmax].Value = Params[pmax].Value;
    EXPECT_EQ(shown.values, sample(*asRun).values);
    EXPECT_NE(shown.values, sample(DesktopContext()).values) << "the states the run left are not the start";
}

TEST_F(FitFromPanelTest, AfterTheFitTheFocusIsBackAndEnterOpensNoOtherFit) {
    d->ReloadOnShow = false;
    d->TableMode = false;
    d->show();
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));
    p->mePar[0]->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), p->mePar[0]);
    prompt.modalHandlers.push_back([](QDialog& dialog) {
        auto& fit = dynamic_cast<TDlgFit&>(dialog);
        QTest::mouseClick(fit.OKBtn, Qt::LeftButton);
        return fit.result();
    });
    TFmFitProgress* progress = FitProgressWindow(d);
    const auto connection = QObject::connect(progress, &TFmFitProgress::Progressed, d, [=](int runs) {
        if (runs == 1) progress->BtnCancel->click();
    });
    prompt.modalHandlers.push_back([](QDialog& dialog) {
        auto& results = dynamic_cast<TFmFitResults&>(dialog);
        QTest::mouseClick(results.BtnKeep, Qt::LeftButton);
        return results.result();
    });
    prompt.ClearRecords();
    QTest::mouseClick(p->BtnFit, Qt::LeftButton);
    QObject::disconnect(connection);
    EXPECT_EQ(prompt.modals.size(), 2u);
    EXPECT_TRUE(QTest::qWaitForWindowActive(d));
    ASSERT_EQ(QApplication::focusWidget(), p->mePar[0]);
    // Enter goes to the slot's box, not to another fit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(prompt.modals.size(), 2u);
    EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join("|").toStdString();
    d->hide();
}

// The panel's fit number comes from the file's full precision, as a fit's
// runs compute it, not from the table's six digits.
TEST_F(ObservationTest, TheFitNumberUsesTheFilesFullPrecision) {
    WriteOutput(Path("fine.out"), Times(3), {{kPlantC, {1000.0004, 1000.0004, 1000.0004}}});
    Load(Path("fine.out"));
    EXPECT_EQ(d->Table.CellText(kPlantC, 4), "1000") << "the table shows six digits";
    WriteText(Path("fine.csv"), "time, name, value, sd\n1, plant C, 1000, 0.001\n");
    d->LoadObservations(Path("fine.csv"));
    Select({"plant C"});
    d->BtnUpdateChartClick();
    // ((1000.0004 - 1000) / 0.001)^2 = 0.16, up to the file's last digit.
    const double expected = std::pow((StrToFloat("1000.0004") - 1000) / 0.001, 2);
    EXPECT_EQ(p->LblFit->text(),
              QStringLiteral("Fit: %1 (1 observations)").arg(QString::fromStdString(FormatTableValue(expected))));
}

}  // namespace
