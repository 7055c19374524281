/*
 * Builds a band of the plotted series from runs of the model with parameters drawn from the last
 * Bayesian fit's posterior. TDlgBandDraws asks how many draws to run, and TFmBandProgress shows
 * them ending and lets the user cancel; both are held in file-level guarded pointers and fetched
 * through OnDemandWindow. RunBandFromChart takes the path through them: it checks the series and
 * their observation errors, asks for the count, runs the draws as a DrawBatch on a copy of the
 * desktop context, and feeds each finished run to a BandBuilder. Every early return gives nullopt.
 */
#include "ui/BandDlg.h"

#include <QApplication>

#include <cmath>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "chart/qtext.h"
#include "ensemble/collect.h"
#include "files/obsfile.h"
#include "fit/draws.h"
#include "ui/desktopmodel.h"
#include "ui/errorhandler.h"
#include "ui/eventpump.h"
#include "ui/prompt.h"

namespace quillan {

namespace {

// QPointer turns null when its widget is destroyed, so a deleted window is never reached through a
// dangling pointer.
QPointer<TDlgBandDraws> dlgBandDraws;
QPointer<TFmBandProgress> fmBandProgress;

}  // namespace

// ---- The number of draws ----

TDlgBandDraws::TDlgBandDraws(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DlgBandDraws"));
    setWindowTitle(QStringLiteral("Predictive Band"));
    LblPosterior = new QLabel(this);
    LblPosterior->setObjectName(QStringLiteral("LblPosterior"));
    LblPosterior->setWordWrap(true);
    EdDraws = new QSpinBox(this);
    EdDraws->setObjectName(QStringLiteral("EdDraws"));
    // Counts above the posterior's sample count are allowed; EdDrawsChange then shows the note in
    // LblAllSamples.
    EdDraws->setRange(1, 100000);
    EdDraws->setValue(100);
    EdDraws->setToolTip(QStringLiteral("The runs of the model, each with the parameters of one posterior sample, "
                                       "chosen evenly over the chains and the samples"));
    LblAllSamples = new QLabel(this);
    LblAllSamples->setObjectName(QStringLiteral("LblAllSamples"));
    LblAllSamples->setWordWrap(true);
    LblAllSamples->hide();
    connect(EdDraws, &QSpinBox::valueChanged, this, [this] { EdDrawsChange(); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OKBtn = buttons->button(QDialogButtonBox::Ok);
    CancelBtn = buttons->button(QDialogButtonBox::Cancel);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Draws from the posterior:"), EdDraws);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblPosterior);
    layout->addLayout(form);
    layout->addWidget(LblAllSamples);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

void TDlgBandDraws::EdDrawsChange() {
    // With 4 chains of 50 kept samples (samples_ 200), a count of 300 shows the note and 150 hides
    // it. The text is refreshed even while hidden, so it is right when it appears.
    const bool all = EdDraws->value() > samples_;
    LblAllSamples->setText(QStringLiteral("The posterior holds %1 samples: all %1 are drawn, each once.").arg(samples_));
    LblAllSamples->setVisible(all);
}

void TDlgBandDraws::Fill(const PosteriorResult& posterior) {
    const long long total = static_cast<long long>(posterior.values.size()) * posterior.Kept();
    samples_ = total;
    LblPosterior->setText(QStringLiteral("The posterior of the last Bayesian fit holds %1 samples (%2 chain%3 x %4). "
                                         "The band shows the 2.5%, 50% and 97.5% quantiles of the plotted "
                                         "series over the draws.")
                              .arg(total)
                              .arg(posterior.values.size())
                              .arg(posterior.values.size() == 1 ? "" : "s")
                              .arg(posterior.Kept()));
    // Called directly because a count left unchanged from an earlier posterior fires no
    // valueChanged, yet the note must follow the new sample count.
    EdDrawsChange();
    EdDraws->selectAll();
    EdDraws->setFocus();
}

// ---- The progress ----

TFmBandProgress::TFmBandProgress(QWidget* parent) : TFmCancellableProgress(parent) {
    setObjectName(QStringLiteral("FmBandProgress"));
    setWindowTitle(QStringLiteral("Predictive Band"));
    LblDraws = new QLabel(this);
    LblDraws->setObjectName(QStringLiteral("LblDraws"));
    PbDraws = new QProgressBar(this);
    PbDraws->setObjectName(QStringLiteral("PbDraws"));
    // BtnCancel comes from TFmCancellableProgress and is only placed in this layout here.
    BtnCancel->setToolTip(QStringLiteral("Ends the draws; the chart stays as it was"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblDraws);
    layout->addWidget(PbDraws);
    layout->addLayout(buttons);
    setMinimumWidth(360);
}

void TFmBandProgress::Start(int draws) {
    StartCancellable();
    draws_ = draws;
    // -1 matches no count, so the AddProgress(0) below always sets the label and the bar.
    shown_ = -1;
    PbDraws->setRange(0, draws);
    AddProgress(0);
}

void TFmBandProgress::AddProgress(int ended) {
    // Repeated counts are dropped, so the label, the bar and the Progressed signal change only
    // when the count of ended draws does.
    if (ended == shown_) return;
    shown_ = ended;
    LblDraws->setText(QStringLiteral("Draws run: %1 of %2").arg(ended).arg(draws_) +
                      (CancelRequested() ? QStringLiteral("   (cancelling)") : QString()));
    PbDraws->setValue(ended);
    emit Progressed(ended);
}

void TFmBandProgress::ShowCancelling() {
    LblDraws->setText(QStringLiteral("Draws run: %1 of %2   (cancelling)").arg(shown_).arg(draws_));
}

TDlgBandDraws* BandDrawsDialog(QWidget* parent) { return OnDemandWindow(dlgBandDraws, parent); }
TFmBandProgress* BandProgressWindow(QWidget* parent) { return OnDemandWindow(fmBandProgress, parent); }

// ---- The band ----

std::optional<PredictiveBand> RunBandFromChart(QWidget* parent, const PosteriorResult& posterior,
                                               const std::vector<std::string>& series,
                                               const std::function<void(RunContext&)>& startAsRun, int threads,
                                               BandKind kind, const ObservationSet* observations) {
    Prompt& prompt = CurrentPrompt();
    const RunContext& user = DesktopContext();
    std::vector<std::string> outputs;
    // Only series with an output column take part; names without one are dropped without a
    // message.
    for (const std::string& name : series)
        if (OutputColumnCalled(user, name) > 0) outputs.push_back(name);
    if (outputs.empty()) {
        prompt.Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                       QStringLiteral("Plot the series for the band first (Update Chart)."));
        return std::nullopt;
    }
    const std::vector<int> columns = OutputColumns(user, outputs);
    // A predictive band's error of each output: sampled, or the observations' sds.
    std::vector<ObservationError> given(columns.size());
    std::vector<bool> sampled(columns.size(), false);
    if (kind == BandKind::Predictive) {
        // An output's error counts as sampled when any posterior column with errorSd has its
        // index. Otherwise the positive sds of that column's observations are pooled as the root
        // of their mean square: sds 0.3 and 0.4 give sqrt(0.125), about 0.354.
        for (size_t v = 0; v < columns.size(); ++v) {
            for (const PosteriorColumn& c : posterior.columns)
                if (c.errorSd && c.index == columns[v]) sampled[v] = true;
            if (sampled[v]) continue;
            double sum = 0;
            int n = 0;
            if (observations != nullptr)
                for (const Observation& o : observations->items)
                    if (o.column == columns[v] && o.sd > 0) {
                        sum += o.sd * o.sd;
                        ++n;
                    }
            // An output with no sampled error and no usable observation stops the band before the
            // dialog opens. This includes the case of no observation set at all.
            if (n == 0) {
                prompt.Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                               QStringLiteral("A predictive band needs the observation error of ") +
                                   Q(outputs[v]) +
                                   QStringLiteral(": the fit did not sample it and the observations give no sd "
                                                  "for it. Plot only outputs with observations, or draw the model band."));
                return std::nullopt;
            }
            given[v] = {std::sqrt(sum / n), false};
        }
    }
    TDlgBandDraws* dialog = BandDrawsDialog(parent);
    dialog->Fill(posterior);
    // Fill runs first so the dialog shows this posterior's counts; a cancelled dialog returns
    // nullopt.
    if (prompt.ShowModal(*dialog) != QDialog::Accepted) return std::nullopt;
    std::vector<ParameterPoint> drawSds;
    // drawSds receives each draw's sampled error sds by column, which the predictive band reads
    // below.
    const std::vector<ParameterPoint> draws = PosteriorDraws(posterior, dialog->EdDraws->value(), &drawSds);
    if (draws.empty()) return std::nullopt;

    // Every draw starts from the state a run would start from, made on a
    // copy of the desktop's model, as the fit's trials do.
    auto start = std::make_unique<RunContext>(user);
    // A startAsRun that fails inside RunCommand ends the band before any draw runs. The desktop
    // context is only read; the start state is made on the copy.
    if (startAsRun && !RunCommand([&] { startAsRun(*start); })) return std::nullopt;

    TFmBandProgress* progress = BandProgressWindow(parent);
    progress->Start(static_cast<int>(draws.size()));
    CenterWindow(*progress, parent != nullptr ? parent->window() : nullptr);
    progress->show();
    // Lets the progress window paint before batch.Run begins.
    QApplication::processEvents();
    std::vector<DrawRun> runs;
    {
        // Hides the progress window whenever the block is left, including by an exception from
        // batch.Run.
        struct Hide {
            QDialog& window;
            ~Hide() { window.hide(); }
        } hide{*progress};
        EventPump pump;
        DrawBatch batch(*start, columns, threads);
        // The batch reports the ended draws here and polls cancelRequested, which reads the
        // progress window's cancel flag.
        batch.processEvents = [&](int ended) {
            progress->AddProgress(ended);
            pump.Pump();
        };
        batch.cancelRequested = [&] { return progress->CancelRequested(); };
        runs = batch.Run(draws);
    }
    // A cancelled batch makes no band, so the chart stays as it was, as the cancel button's
    // tooltip says.
    if (progress->CancelRequested()) return std::nullopt;

    BandBuilder builder(user, columns, DefaultBandQuantiles());
    int failed = 0;
    std::string firstFailure;
    for (size_t k = 0; k < runs.size(); ++k) {
        const DrawRun& run = runs[k];
        std::string why = run.message;
        if (run.kind == Outcome::Done) {
            try {
                BandBuilder::Run made{"draw " + std::to_string(k + 1), run.times, run.values};
                if (kind == BandKind::Predictive) {
                    // Each draw starts from the pooled sds and replaces the sampled outputs'
                    // entries with its own sd from drawSds[k].
                    std::vector<ObservationError> sds = given;
                    for (size_t v = 0; v < sds.size(); ++v)
                        for (const auto& [column, sd] : drawSds[k])
                            if (sampled[v] && column == columns[v]) sds[v] = {sd, false};
                    AddObservationError(made, sds, columns, 1, static_cast<long long>(k + 1));
                }
                builder.AddRun(made);
                continue;
            } catch (const std::exception& e) {
                why = e.what();
            }
        }
        // Only the first failure's text is kept, while failed counts every failure.
        if (failed++ == 0) firstFailure = "draw " + std::to_string(k + 1) + ": " + why;
    }
    // The band needs at least one finished run. When some draws failed, the band is made from the
    // rest and a warning gives the count.
    if (builder.Runs() == 0) {
        prompt.Message(Prompt::Kind::Error, Prompt::Buttons::OK,
                       QStringLiteral("No draw ran: the band cannot be made. The first failure, ") + Q(firstFailure));
        return std::nullopt;
    }
    if (failed > 0)
        prompt.Message(Prompt::Kind::Warning, Prompt::Buttons::OK,
                       QStringLiteral("%1 of %2 draws failed and are left out of the band. The first failure, %3")
                           .arg(failed)
                           .arg(runs.size())
                           .arg(Q(firstFailure)));
    PredictiveBand band = builder.Result();
    band.kind = kind;
    return band;
}

}  // namespace quillan
