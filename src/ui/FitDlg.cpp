/*
 * Drives fitting and Bayesian sampling of model parameters from the chart. RunFitFromChart
 * collects the chosen parameters, fills the reused TDlgFit with bounds and settings, and builds
 * FitOptions or PosteriorOptions from it once accepted. It then runs the fit or sampling on a copy
 * of the desktop's model while a progress window shows; WindowObserver passes progress to that
 * window, pumps events and reports its Cancel. On acceptance in the results window, the best
 * values or posterior medians go into Params. The dialog and windows are kept across calls in
 * QPointers, and lastSampling carries a finished sampling into the next dialog's "Continue"
 * option.
 */
#include "ui/FitDlg.h"
#include "chart/qtext.h"
#include "ui/desktopmodel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "model/numbers.h"
#include "model/stypes.h"
#include "run/symbols.h"
#include "ui/McmcDlg.h"
#include "ui/errorhandler.h"
#include "ui/eventpump.h"
#include "ui/prompt.h"
#include "ui/windows.h"

namespace quillan {

namespace {

// A message as a sentence: its first letter capital.
QString Sentence(const std::string& text) {
    // The text is converted as it stands; only index 0 is upper-cased, so "run failed: x" becomes
    // "Run failed: x", and an empty message stays empty.
    QString s = QString::fromStdString(text);
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

// The windows are reused between fits; QPointer reads as null once its window has been destroyed.
QPointer<TDlgFit> dlgFit;
QPointer<TFmFitProgress> fmFitProgress;
QPointer<TFmFitResults> fmFitResults;

// The progress windows are centred on the parent's top-level window; a null parent stays null.
QWidget* OwnerOf(QWidget* parent) { return parent != nullptr ? parent->window() : nullptr; }

// The methods of the list in their order; "Bayesian (MCMC)" follows them.
const FitMethod kMethods[] = {FitMethod::LeastSquares, FitMethod::Bobyqa, FitMethod::Sbplx,
                              FitMethod::NelderMead, FitMethod::Global};
// With the five methods above, this is 5: the sixth combo item. The items added in the constructor
// must stay in the order of kMethods, with "Bayesian (MCMC)" last.
constexpr int kBayesian = static_cast<int>(std::size(kMethods));

// A bound's box. Reached with Tab (the dialog's first box also when it
// opens) it selects its whole text, to be typed over, and still shows the
// number from its first digit.
class BoundEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // QLineEdit selects all its text when focus comes by Tab. Reselecting from the end back to the
    // start keeps the selection but leaves the cursor at 0, so a long number is scrolled to its
    // first digit. For "0.0025", setSelection(6, -6) selects all six characters with the cursor at
    // 0.
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        const int length = static_cast<int>(text().size());
        if (length > 0 && selectedText().size() == length) setSelection(length, -length);
    }
};

// The last sampling from the chart, for "Continue the last sampling": the
// parameters, its settings and observations, the state its runs started
// from, and where it stood when it ended.
struct LastSampling {
    // Compared as a whole with the next fit's indices: "Continue" is offered only for the same
    // parameters in the same order.
    std::vector<int> indices;
    PosteriorOptions options;
    ObservationSet observations;
    // The state the sampling's runs started from, copied before the sampling ran; a continuation
    // starts from this and not from the desktop's current model.
    std::unique_ptr<const RunContext> start;
    // Built from the result's sampled state and its continuation run counts after the sampling
    // ended.
    PosteriorResume resume;
};
// Replaced only after a sampling that started and left chains to continue. A cancelled sampling
// also replaces it, so it can be continued.
std::unique_ptr<LastSampling> lastSampling;

// The sampling's defaults, those of quillan-mcmc.
constexpr int kDefaultChains = 4, kDefaultSamples = 1000, kDefaultSeed = 1;

}  // namespace

// ---- The bounds and method ----

TDlgFit::TDlgFit(QWidget* parent) : QDialog(parent) {
    // TDlgFit is reused for each fit; Fill puts in the parameter rows, and Options or
    // SamplingOptions read them back.
    setObjectName(QStringLiteral("DlgFit"));
    setWindowTitle(QStringLiteral("Fit Parameters"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Row 0 holds the headings; Fill places the parameter rows from row 1 down, in the same four
    // columns.
    grid_ = new QGridLayout;
    int column = 0;
    for (const char* heading : {"Parameter", "Start", "Lower bound", "Upper bound"}) {
        auto* label = new QLabel(QLatin1String(heading), this);
        label->setStyleSheet(QStringLiteral("font-weight: bold"));
        grid_->addWidget(label, 0, column++);
    }
    LblStart = new QLabel(this);
    LblStart->setObjectName(QStringLiteral("LblStart"));
    LblStart->setWordWrap(true);
    // Shown by RunFitFromChart only when it is given a non-empty text.
    LblStart->hide();
    CbMethod = new QComboBox(this);
    CbMethod->setObjectName(QStringLiteral("CbMethod"));
    CbMethod->addItem(QStringLiteral("Least squares (lsq, local, default)"));
    CbMethod->addItem(QStringLiteral("BOBYQA (local)"));
    CbMethod->addItem(QStringLiteral("Subplex (sbplx, local)"));
    CbMethod->addItem(QStringLiteral("Nelder-Mead (local)"));
    CbMethod->addItem(QStringLiteral("Global (CRS2, then BOBYQA)"));
    CbMethod->addItem(QStringLiteral("Bayesian (MCMC)"));
    auto* methodLabel = new QLabel(QStringLiteral("&Method"), this);
    methodLabel->setBuddy(CbMethod);
    // Hidden while the Bayesian method is chosen (CbMethodChange), and Options ignores it then.
    CbKnownSd = new QCheckBox(QStringLiteral("&Known sds: intervals without s\u00b2 scaling"), this);
    CbKnownSd->setObjectName(QStringLiteral("CbKnownSd"));
    CbKnownSd->setToolTip(QStringLiteral(
        "The observations' sds are the errors' known sds: the covariance is (J'J)^-1 as it stands and the "
        "intervals use the normal quantile. Every observation needs an sd."));

    PnSampling = new QWidget(this);
    PnSampling->setObjectName(QStringLiteral("PnSampling"));
    // Each box belongs to the sampling panel, so hiding PnSampling hides it too.
    const auto spin = [this](const char* name, int low, int high, int value, int step) {
        auto* box = new QSpinBox(PnSampling);
        box->setObjectName(QLatin1String(name));
        box->setRange(low, high);
        box->setValue(value);
        box->setSingleStep(step);
        box->setAccelerated(true);
        return box;
    };
    EdChains = spin("EdChains", 1, 64, kDefaultChains, 1);
    EdSamples = spin("EdSamples", 1, 1000000, kDefaultSamples, 100);
    // The range is that of int, which SamplingOptions widens to the sampling's unsigned 64-bit
    // seed.
    EdSeed = spin("EdSeed", 0, std::numeric_limits<int>::max(), kDefaultSeed, 1);
    EdChains->setToolTip(QStringLiteral("Chains sampled side by side; R-hat compares them"));
    EdSamples->setToolTip(QStringLiteral("Samples kept per chain, after a burn-in of as many iterations"));
    EdSeed->setToolTip(QStringLiteral("The same seed gives the same samples"));
    auto* sampling = new QGridLayout(PnSampling);
    sampling->setContentsMargins(0, 0, 0, 0);
    int at = 0;
    // The '&' in each caption gives a mnemonic, and the buddy makes that key move focus to the box
    // beside the label.
    for (const auto& [caption, box] : {std::pair{"C&hains", EdChains}, std::pair{"&Samples per chain", EdSamples},
                                       std::pair{"S&eed", EdSeed}}) {
        auto* label = new QLabel(QLatin1String(caption), PnSampling);
        label->setBuddy(box);
        sampling->addWidget(label, at, 0);
        sampling->addWidget(box, at, 1);
        ++at;
    }
    auto* note = new QLabel(QStringLiteral("Burn-in: as many iterations as samples per chain.\n"
                                           "Priors: uniform within the bounds, log-uniform for positive bounds."),
                            PnSampling);
    note->setObjectName(QStringLiteral("LblSampling"));
    // The note and the Continue box span all three columns; column 2 takes the stretch.
    sampling->addWidget(note, at, 0, 1, 3);
    CbContinue = new QCheckBox(QStringLiteral("Co&ntinue the last sampling"), PnSampling);
    CbContinue->setObjectName(QStringLiteral("CbContinue"));
    CbContinue->setToolTip(QStringLiteral(
        "Go on from where the last sampling of these parameters stopped, with its bounds, chains, seed and "
        "burn-in, its observations and the states and options its runs started from: the samples are those "
        "of one sampling without the stop. More samples per chain may be asked for."));
    // Fill shows it only when it is given a last sampling's options.
    CbContinue->hide();
    sampling->addWidget(CbContinue, at + 1, 0, 1, 3);
    sampling->setColumnStretch(2, 1);
    PnSampling->hide();
    OKBtn = new QPushButton(QStringLiteral("&OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = new QPushButton(QStringLiteral("&Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // Enter goes to OK, which validates before accepting; Cancel is never triggered by Enter.
    OKBtn->setDefault(true);
    CancelBtn->setAutoDefault(false);

    auto* method = new QHBoxLayout;
    method->addWidget(methodLabel);
    method->addWidget(CbMethod, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid_);
    layout->addWidget(LblStart);
    layout->addLayout(method);
    layout->addWidget(CbKnownSd);
    layout->addWidget(PnSampling);
    layout->addLayout(buttons);
    // A fixed size follows the content, so Fill and CbMethodChange call adjustSize after rows or
    // panels change.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // OK goes through OKBtnClick, which keeps the dialog open on invalid input; Cancel rejects at
    // once.
    connect(OKBtn, &QPushButton::clicked, this, Guarded([this] { OKBtnClick(); }));
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(CbMethod, &QComboBox::currentIndexChanged, this, Guarded([this] { CbMethodChange(); }));
    connect(CbContinue, &QCheckBox::toggled, this, Guarded([this] { CbContinueChange(); }));
}

void TDlgFit::Fill(const std::vector<int>& indices, const PosteriorOptions* last) {
    // The rows of the previous fit are deleted first, since the dialog is reused and their widgets
    // sit in grid_.
    for (QWidget* w : rowWidgets_) delete w;
    rowWidgets_.clear();
    Rows.clear();
    int r = 1;
    for (int index : indices) {
        const Tparamvariable& p = Params[index];
        Row row;
        row.index = index;
        row.symbol = new QLabel(Q(p.Symbol), this);
        row.start = new QLabel(Q(FormatGeneral(p.Value)), this);
        row.low = new BoundEdit(this);
        row.high = new BoundEdit(this);
        // Named by row from 1 (EdLow1, EdHigh1, ...), matching the grid row.
        row.low->setObjectName(QStringLiteral("EdLow") + QString::number(r));
        row.high->setObjectName(QStringLiteral("EdHigh") + QString::number(r));
        double low = 0, high = 0;
        // When DefaultBounds gives no bounds for the current value, both boxes stay empty with a
        // "needed" hint, and Options refuses them until the user types them.
        if (DefaultBounds(p.Value, low, high)) {
            // Each box shows its number from the first digit, as the
            // calibration slots do; the tooltip holds the whole text.
            for (const auto& [box, value] : {std::pair{row.low, low}, std::pair{row.high, high}}) {
                box->setText(Q(FormatGeneral(value)));
                box->setCursorPosition(0);
                box->setToolTip(box->text());
            }
        } else {
            row.low->setPlaceholderText(QStringLiteral("needed"));
            row.high->setPlaceholderText(QStringLiteral("needed"));
        }
        row.symbol->setToolTip(Q(p.Name));
        grid_->addWidget(row.symbol, r, 0);
        grid_->addWidget(row.start, r, 1);
        grid_->addWidget(row.low, r, 2);
        grid_->addWidget(row.high, r, 3);
        rowWidgets_.insert(rowWidgets_.end(), {row.symbol, row.start, row.low, row.high});
        Rows.push_back(row);
        ++r;
    }
    // The method stays as the user chose it last, as the sampling settings do.
    last_.reset();
    // A copy, so the caller's options need not outlive the dialog.
    if (last != nullptr) last_ = *last;
    {
        // The blocker stops the uncheck from calling CbContinueChange before the box's visibility
        // is set; that call follows explicitly below, so enabled states and the samples minimum
        // are reset in either case.
        const QSignalBlocker blocker(CbContinue);
        CbContinue->setChecked(false);
        CbContinue->setVisible(last_.has_value());
    }
    CbContinueChange();
    // An empty parameter list leaves the focus where Qt puts it.
    if (!Rows.empty()) Rows.front().low->setFocus();
    adjustSize();
}

// Needs the Bayesian method, a last sampling and the box checked; RunFitFromChart also requires
// the parameters to match.
bool TDlgFit::Continuing() const { return Bayesian() && last_.has_value() && CbContinue->isChecked(); }

// Continuing locks the bounds, chains and seed to the last sampling's, so that the new samples
// extend the old ones. Only the samples per chain stay editable.
void TDlgFit::CbContinueChange() {
    const bool continuing = last_.has_value() && CbContinue->isChecked();
    for (const Row& row : Rows) {
        row.low->setEnabled(!continuing);
        row.high->setEnabled(!continuing);
    }
    EdChains->setEnabled(!continuing);
    EdSeed->setEnabled(!continuing);
    if (continuing) {
        // The last sampling's settings; its samples or more.
        for (size_t k = 0; k < Rows.size() && k < last_->parameters.size(); ++k) {
            Rows[k].low->setText(Q(FormatGeneral(last_->parameters[k].low)));
            Rows[k].high->setText(Q(FormatGeneral(last_->parameters[k].high)));
            Rows[k].low->setCursorPosition(0);
            Rows[k].high->setCursorPosition(0);
        }
        EdChains->setValue(last_->sampling.chains);
        EdSeed->setValue(static_cast<int>(last_->sampling.seed));
        // The box cannot go below the samples already taken: a last sampling of 1000 makes 1000
        // the minimum.
        EdSamples->setMinimum(last_->sampling.samples);
    } else {
        // Unchecking gives back the full range from 1.
        EdSamples->setMinimum(1);
    }
}

bool TDlgFit::Bayesian() const { return CbMethod->currentIndex() == kBayesian; }

void TDlgFit::CbMethodChange() {
    // The sampling settings and the known-sd option never show together.
    PnSampling->setVisible(Bayesian());
    CbKnownSd->setVisible(!Bayesian());
    adjustSize();
}

FitOptions TDlgFit::Options() const {
    FitOptions options;
    // For Bayesian the method field is left at least squares, since only the bounds are used;
    // max(0, ...) keeps the index in the array when the combo has no current item (-1).
    options.method = Bayesian() ? FitMethod::LeastSquares : kMethods[std::max(0, CbMethod->currentIndex())];
    options.knownSd = !Bayesian() && CbKnownSd->isChecked();
    for (const Row& row : Rows) {
        FitParameter p;
        p.index = row.index;
        const std::string symbol = Params[row.index].Symbol;
        // The text is trimmed first, so " 2.5 " reads as 2.5. An empty box throws "needed". Text
        // that does not parse, or parses to an infinite or NaN value, throws naming the
        // parameter's symbol and the text.
        const auto bound = [&symbol](const QLineEdit* edit, const char* which, double& value) {
            const std::string text = edit->text().trimmed().toStdString();
            if (text.empty())
                throw Exception("The " + std::string(which) + " bound of " + symbol + " is needed");
            if (!TryStrToFloat(text, value) || !std::isfinite(value))
                throw Exception("The " + std::string(which) + " bound of " + symbol + ": '" + text +
                                "' is not a valid floating point value");
        };
        bound(row.low, "lower", p.low);
        bound(row.high, "upper", p.high);
        options.parameters.push_back(p);
    }
    // Further checks on the bounds as a whole are CheckFitOptions'; its exceptions reach
    // OKBtnClick as Options' own do.
    CheckFitOptions(options);
    return options;
}

PosteriorOptions TDlgFit::SamplingOptions() const {
    // Continuing keeps all of the last options and changes only the samples.
    if (Continuing()) {
        PosteriorOptions options = *last_;
        // max keeps the count from dropping below the last one: last 1000 with 1500 in the box
        // gives 1500, and with 800 in the box gives 1000.
        options.sampling.samples = std::max(EdSamples->value(), last_->sampling.samples);
        CheckPosteriorOptions(DesktopContext(), options);
        return options;
    }
    PosteriorOptions options;
    // The bounds are read and checked through Options, so a Bayesian OK gives the same bound
    // messages as a fit's.
    for (const FitParameter& p : Options().parameters) {
        PosteriorParameter q;
        q.index = p.index;
        q.low = p.low;
        q.high = p.high;
        options.parameters.push_back(q);
    }
    options.sampling.chains = EdChains->value();
    options.sampling.samples = EdSamples->value();
    options.sampling.seed = static_cast<std::uint64_t>(EdSeed->value());
    // The burn-in comes from the samples (and thin) as DefaultBurnIn gives it.
    options.sampling.burnIn = DefaultBurnIn(options.sampling.samples, options.sampling.thin);
    CheckPosteriorOptions(DesktopContext(), options);
    return options;
}

// Builds the options only to validate them and drops the result; after acceptance RunFitFromChart
// builds them again. An Exception leaves the dialog open with its message.
void TDlgFit::OKBtnClick() {
    try {
        if (Bayesian())
            (void)SamplingOptions();
        else
            (void)Options();
    } catch (const Exception& e) {
        CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, QString::fromStdString(e.what()));
        return;
    }
    accept();
}

// ---- The progress ----

TFmCancellableProgress::TFmCancellableProgress(QWidget* parent) : QDialog(parent) {
    // Application-modal, so the user cannot change the model while runs go on; the flags give no
    // close button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

// Called from each window's Start. Invalidating the timer makes the first DueToShow after it
// return true.
void TFmCancellableProgress::StartCancellable() {
    cancelRequested_ = false;
    BtnCancel->setEnabled(true);
    sinceShown_.invalidate();
}

// Throttles the display to once per kShowEveryMs: the first call after StartCancellable shows,
// calls within the interval return false, and last forces a show and restarts the timer.
bool TFmCancellableProgress::DueToShow(bool last) {
    if (!last && sinceShown_.isValid() && sinceShown_.elapsed() < kShowEveryMs) return false;
    sinceShown_.restart();
    return true;
}

// The button is disabled so the request is made once; the work sees it through CancelRequested
// between steps.
void TFmCancellableProgress::BtnCancelClick() {
    cancelRequested_ = true;
    BtnCancel->setEnabled(false);
    ShowCancelling();
}

// Closing the window or Escape is Cancel; the window goes when the work ends.
void TFmCancellableProgress::closeEvent(QCloseEvent* event) {
    // Ignored so the window stays up until the work ends and hides it; only the cancel request is
    // made.
    event->ignore();
    if (!cancelRequested_) BtnCancelClick();
}

// Without this, Escape would reject the QDialog and hide it while the work still ran.
void TFmCancellableProgress::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (!cancelRequested_) BtnCancelClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

TFmFitProgress::TFmFitProgress(QWidget* parent) : TFmCancellableProgress(parent) {
    setObjectName(QStringLiteral("FmFitProgress"));
    setWindowTitle(QStringLiteral("Fitting Parameters"));
    LblRuns = new QLabel(this);
    LblRuns->setObjectName(QStringLiteral("LblRuns"));
    ChBest = new QCustomPlot(this);
    ChBest->setObjectName(QStringLiteral("ChBest"));
    ChBest->setMinimumSize(360, 220);
    ChBest->addGraph();
    ChBest->graph(0)->setPen(QPen(Qt::blue, 1.5));
    ChBest->graph(0)->setLineStyle(QCPGraph::lsStepLeft);
    ChBest->xAxis->setLabel(QStringLiteral("Runs"));
    ChBest->yAxis->setLabel(QStringLiteral("Best objective"));
    // The log axis draws only positive values, which is why AddProgress skips zero and non-finite
    // objectives.
    ChBest->yAxis->setScaleType(QCPAxis::stLogarithmic);
    ChBest->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    ChBest->yAxis->setNumberFormat(QStringLiteral("gb"));
    BtnCancel->setToolTip(QStringLiteral("Ends the fit with the best point so far"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblRuns);
    layout->addWidget(ChBest, 1);
    layout->addLayout(buttons);
}

void TFmFitProgress::Start() {
    StartCancellable();
    ChBest->graph(0)->data()->clear();
    // Starting ranges with positive y, valid on the log axis, until the first point arrives.
    ChBest->xAxis->setRange(0, 10);
    ChBest->yAxis->setRange(0.1, 10);
    LblRuns->setText(QStringLiteral("Run at the start values..."));
    ChBest->replot();
}

void TFmFitProgress::AddProgress(const FitProgress& progress) {
    // The log axis shows positive values only; a perfect fit gives 0.
    if (std::isfinite(progress.bestObjective) && progress.bestObjective > 0)
        ChBest->graph(0)->addData(progress.runs, progress.bestObjective);
    // Every point is added to the graph, but the label and axes are updated at most once per
    // interval; Progressed is emitted on every call.
    if (DueToShow()) ShowProgress(progress);
    emit Progressed(progress.runs);
}

void TFmFitProgress::ShowProgress(const FitProgress& progress) {
    QString text = QStringLiteral("Runs: %1   Best objective: %2")
                       .arg(progress.runs)
                       .arg(Q(FormatShort(progress.bestObjective)));
    if (progress.failedRuns > 0) text += QStringLiteral("   Failed runs: %1").arg(progress.failedRuns);
    if (CancelRequested()) text += QStringLiteral("   (cancelling)");
    LblRuns->setText(text);
    // With no point yet, the starting ranges from Start stay.
    if (ChBest->graph(0)->data()->isEmpty()) return;
    ChBest->graph(0)->rescaleAxes();
    const QCPRange y = ChBest->yAxis->range();
    // Halving the lower end and doubling the upper keeps the steps off the plot's edges; the x
    // range never shrinks below 0 to 10.
    ChBest->yAxis->setRange(y.lower / 2, y.upper * 2);
    ChBest->xAxis->setRange(0, std::max(10, progress.runs));
    // A queued replot merges several requests into one repaint.
    ChBest->replot(QCustomPlot::rpQueuedReplot);
}

// ShowProgress also appends the mark while CancelRequested, so later updates keep it.
void TFmFitProgress::ShowCancelling() { LblRuns->setText(LblRuns->text() + QStringLiteral("   (cancelling)")); }

// ---- The results ----

TFmFitResults::TFmFitResults(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmFitResults"));
    setWindowTitle(QStringLiteral("Fit Results"));
    LblOutcome = new QLabel(this);
    LblOutcome->setObjectName(QStringLiteral("LblOutcome"));
    LblOutcome->setWordWrap(true);
    // Six columns, the same as the cells Show fills per parameter.
    GrResults = new QTableWidget(0, 6, this);
    GrResults->setObjectName(QStringLiteral("GrResults"));
    GrResults->setHorizontalHeaderLabels({QStringLiteral("Symbol"), QStringLiteral("Start"),
                                          QStringLiteral("Best"), QStringLiteral("Std. error"),
                                          QStringLiteral("95% interval"), QStringLiteral("Bounds")});
    GrResults->verticalHeader()->hide();
    GrResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GrResults->horizontalHeader()->setStretchLastSection(true);
    // Plain Tab leaves the table; Ctrl+Tab moves between cells.
    TabLeavesTable(*GrResults);
    MmSummary = new QPlainTextEdit(this);
    MmSummary->setObjectName(QStringLiteral("MmSummary"));
    MmSummary->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblOutcome);
    layout->addWidget(GrResults, 1);
    layout->addWidget(MmSummary, 2);
    // QuestionRow creates LblQuestion, BtnTake and BtnKeep through the references; Take accepts
    // and Keep rejects the window.
    layout->addLayout(QuestionRow(*this, QStringLiteral("Take the best values into the parameters?"),
                                  QStringLiteral("&Take the best values"), LblQuestion, BtnTake, BtnKeep));
    resize(680, 480);
}

namespace {

// Ctrl+Tab and Ctrl+Shift+Tab in a table move its current cell on or back,
// row after row.
class CellTabber : public QObject {
public:
    // Parented to the table, so it is destroyed with it.
    explicit CellTabber(QTableView& table) : QObject(&table), table_(table) {}

protected:
    // Cells are counted row by row and wrap at both ends. With 3 rows of 6 columns (18 cells),
    // forward from (2,5), cell 17, goes to 0, which is (0,0), and back from (0,0) goes to 17. With
    // no current cell, forward starts at -1 and reaches the first cell, and back starts at 0 and
    // reaches the last.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &table_ || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->modifiers().testFlag(Qt::ControlModifier)) return false;
        const bool back = key->key() == Qt::Key_Backtab ||
                          (key->key() == Qt::Key_Tab && key->modifiers().testFlag(Qt::ShiftModifier));
        if (!back && key->key() != Qt::Key_Tab) return false;
        const QAbstractItemModel* model = table_.model();
        // An empty table still consumes the key, so Ctrl+Tab never goes on to the dialog.
        if (model == nullptr || model->rowCount() == 0 || model->columnCount() == 0) return true;
        const int columns = model->columnCount();
        const int cells = model->rowCount() * columns;
        const QModelIndex current = table_.currentIndex();
        int at = current.isValid() ? current.row() * columns + current.column() : (back ? 0 : -1);
        at = (at + (back ? cells - 1 : 1)) % cells;
        table_.setCurrentIndex(model->index(at / columns, at % columns));
        return true;
    }

private:
    QTableView& table_;
};

}  // namespace

void TabLeavesTable(QTableView& table) {
    // Without this, plain Tab would move between cells and never leave the table.
    table.setTabKeyNavigation(false);
    table.installEventFilter(new CellTabber(table));
}

QHBoxLayout* QuestionRow(QDialog& window, const QString& question, const QString& take, QLabel*& label,
                         QPushButton*& takeButton, QPushButton*& keepButton) {
    label = new QLabel(question, &window);
    label->setObjectName(QStringLiteral("LblQuestion"));
    takeButton = new QPushButton(take, &window);
    takeButton->setObjectName(QStringLiteral("BtnTake"));
    keepButton = new QPushButton(QStringLiteral("&Keep the current values"), &window);
    keepButton->setObjectName(QStringLiteral("BtnKeep"));
    // Enter answers nothing by itself: the user chooses.
    for (QPushButton* b : {takeButton, keepButton}) {
        // Neither button is default, so Enter in the window presses neither.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(takeButton);
    row->addWidget(keepButton);
    QObject::connect(takeButton, &QPushButton::clicked, &window, &QDialog::accept);
    QObject::connect(keepButton, &QPushButton::clicked, &window, &QDialog::reject);
    return row;
}

void TFmFitResults::Show(const FitResult& r) {
    // The result is kept in the window, which is reused for the next fit.
    result_ = r;
    switch (r.outcome) {
    case FitOutcome::Converged: LblOutcome->setText(QStringLiteral("The fit converged.")); break;
    case FitOutcome::MaxRuns:
        LblOutcome->setText(QStringLiteral("The fit used up its runs before it converged."));
        break;
    case FitOutcome::Cancelled:
        LblOutcome->setText(QStringLiteral("The fit was cancelled: the best point so far is shown."));
        break;
    case FitOutcome::StartFailed:
        LblOutcome->setText(Sentence(StartFailedText(r.message, r.failedRuns)));
        break;
    }
    GrResults->setRowCount(static_cast<int>(r.parameters.size()));
    int row = 0;
    for (const FittedParameter& p : r.parameters) {
        // One cell per column, in the header's order; without an interval the standard error shows
        // "-".
        const QStringList cells = {
            Q(p.symbol),
            Q(FormatGeneral(p.start)),
            Q(FormatGeneral(p.best)) + (p.onBound ? QStringLiteral(" (on a bound)") : QString()),
            p.haveInterval ? Q(FormatShort(p.standardError)) : QStringLiteral("-"),
            Q(IntervalText(p)),
            Q(FormatShort(p.low) + " to " + FormatShort(p.high)) + (p.logScale ? QStringLiteral(" (log)") : QString()),
        };
        for (int c = 0; c < cells.size(); ++c) GrResults->setItem(row, c, new QTableWidgetItem(cells[c]));
        ++row;
    }
    GrResults->resizeColumnsToContents();
    GrResults->resizeRowsToContents();

    QString text = Q(FitSummaryText(r));
    // Each pair is listed once, above the diagonal: three parameters give three lines (1-2, 1-3,
    // 2-3), each to 4 decimals.
    if (!r.correlation.empty() && r.parameters.size() > 1) {
        text += QStringLiteral("\nCorrelations:");
        for (size_t i = 0; i < r.parameters.size(); ++i)
            for (size_t j = i + 1; j < r.parameters.size(); ++j)
                text += QStringLiteral("\n  %1, %2: %3")
                            .arg(Q(r.parameters[i].symbol), Q(r.parameters[j].symbol))
                            .arg(r.correlation[i][j], 0, 'f', 4);
    }
    for (const std::string& w : r.warnings) text += QStringLiteral("\nWarning: ") + Q(w);
    MmSummary->setPlainText(text);
    // Centred on the parent each time it is shown.
    CenterWindow(*this, parentWidget());
}

// ---- The windows on demand ----

TDlgFit* FitDialog(QWidget* parent) { return OnDemandWindow(dlgFit, parent); }
TFmFitProgress* FitProgressWindow(QWidget* parent) { return OnDemandWindow(fmFitProgress, parent); }
TFmFitResults* FitResultsWindow(QWidget* parent) { return OnDemandWindow(fmFitResults, parent); }

// ---- The fit ----

namespace {

// The windows' side of a fit or a sampling: the progress shows in its
// window, events are let in between the steps of the runs, and Cancel is
// the window's.
template <class Observer, class Window, class Report>
class WindowObserver : public Observer {
public:
    // One template serves both the fit and the sampling: progress goes to the window, and events
    // are pumped between steps so Cancel and repaints get through.
    explicit WindowObserver(Window& window) : window_(window) {}
    void Progress(const Report& progress) override {
        window_.AddProgress(progress);
        pump_.Pump();
    }
    void ProcessEvents() override { pump_.Pump(); }
    bool CancelRequested() override { return window_.CancelRequested(); }

private:
    Window& window_;
    EventPump pump_;
};

using WindowFitObserver = WindowObserver<FitObserver, TFmFitProgress, FitProgress>;
using WindowPosteriorObserver = WindowObserver<PosteriorObserver, TFmMcmcProgress, PosteriorProgress>;

}  // namespace

bool RunFitFromChart(QWidget* parent, const std::vector<std::string>& symbols,
                     const ObservationSet& observations,
                     const std::function<void(RunContext&)>& startAsRun,
                     const std::function<void(const PosteriorResult*)>& resultsReady, const QString& startsFrom) {
    // The windows of the fit end with the focus back where it was.
    struct RestoreFocus {
        // Captured before any window of the fit opens; the destructor restores it on every return.
        // A widget destroyed meanwhile reads as null, and a hidden or disabled one is skipped.
        QPointer<QWidget> widget = QApplication::focusWidget();
        ~RestoreFocus() {
            if (widget != nullptr && widget->isVisible() && widget->isEnabled()) {
                widget->activateWindow();
                widget->setFocus(Qt::OtherFocusReason);
            }
        }
    } restoreFocus;
    Prompt& prompt = CurrentPrompt();
    std::vector<int> indices;
    for (const std::string& s : symbols) {
        // Empty slots are skipped and repeated symbols kept once, in their first order, so the
        // slots' order gives the rows' order.
        if (s.empty()) continue;
        const int index = GetArrayIndex(vkParam, s);
        if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
    }
    if (indices.empty()) {
        prompt.Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                       QStringLiteral("Choose the parameters to fit in the calibration slots first."));
        return false;
    }
    if (observations.items.empty()) {
        prompt.Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                       QStringLiteral("Load the observations to fit first."));
        return false;
    }

    TDlgFit* dialog = FitDialog(parent);
    // "Continue" is offered only for exactly the same parameters in the same order.
    const bool canContinue = lastSampling != nullptr && lastSampling->indices == indices;
    dialog->Fill(indices, canContinue ? &lastSampling->options : nullptr);
    dialog->LblStart->setText(startsFrom);
    dialog->LblStart->setVisible(!startsFrom.isEmpty());
    if (prompt.ShowModal(*dialog) != QDialog::Accepted) return false;
    const bool bayesian = dialog->Bayesian();
    const bool continuing = canContinue && dialog->Continuing();
    // Only the chosen branch's options are built; the other stays default and unused.
    const FitOptions options = bayesian ? FitOptions{} : dialog->Options();
    const PosteriorOptions sampling = bayesian ? dialog->SamplingOptions() : PosteriorOptions{};
    // Going on with the last sampling: its observations and start.
    const ObservationSet& used = continuing ? lastSampling->observations : observations;

    const Objective objective{used};
    // The trials start from the state a run would start from, made on a copy
    // of the desktop's model: the user's own state, the residual and the
    // unsaved mark stay as they are.
    const RunContext& user = DesktopContext();
    // Continuing copies the last sampling's start. Otherwise the copy is reloaded as a run's
    // start, and then the fitted parameters are set back to the user's current values, so the
    // trials start from those. A failure in RunCommand ends the fit before any window shows.
    auto start = std::make_unique<RunContext>(continuing ? *lastSampling->start : user);
    if (!continuing && startAsRun && !RunCommand([&] {
            startAsRun(*start);
            for (const int index : indices) start->Params[index].Value = user.Params[index].Value;
        }))
        return false;
    // A sampling keeps its start, to be continued from.
    std::unique_ptr<const RunContext> samplingStart = bayesian ? std::make_unique<RunContext>(*start) : nullptr;

    // Runs `work` on the start copy while `window` shows. A failure of the
    // work itself (observations that cannot be weighted) goes to the error
    // handler; a failing trial run does not end up here.
    const auto withProgress = [&](QDialog& window, const auto& work) {
        // processEvents lets the window paint before the work blocks the loop. Hide closes the
        // window even when the work throws; start is freed afterwards in either case.
        CenterWindow(window, OwnerOf(parent));
        window.show();
        QApplication::processEvents();
        const bool ran = RunCommand([&] {
            struct Hide {
                QDialog& window;
                ~Hide() { window.hide(); }
            } hide{window};
            work(*start);
        });
        start.reset();
        return ran;
    };
    // The values were taken into Params.
    const auto taken = [] {
        // Marks the parameters as changed and refreshes the main window.
        ParamsChanged = true;
        if (MainWindowLink != nullptr) MainWindowLink->UpdateFmShellMain();
        return true;
    };

    if (bayesian) {
        TFmMcmcProgress* progress = McmcProgressWindow(parent);
        // Set up before withProgress shows the window.
        progress->Start(sampling.sampling);
        PosteriorResult posterior;
        if (!withProgress(*progress, [&](const RunContext& from) {
                WindowPosteriorObserver observer(*progress);
                posterior = SamplePosterior(from, objective, sampling, observer,
                                            continuing ? &lastSampling->resume : nullptr);
            }))
            return false;
        // Where it stood when it ended: what "Continue the last sampling"
        // goes on from.
        if (posterior.outcome != PosteriorResult::StartFailed && !posterior.sampled.continuation.chains.empty()) {
            // Saved even after a cancel or a failure to start, as long as chains are left to go on
            // with; samplingStart moves here, so it is stored once.
            auto last = std::make_unique<LastSampling>();
            last->indices = indices;
            last->options = sampling;
            last->observations = used;
            last->start = std::move(samplingStart);
            last->resume = {posterior.sampled, posterior.continuationRuns, posterior.continuationFailedRuns};
            lastSampling = std::move(last);
        }
        // Cancelled before the start run ended: nothing to show.
        if (posterior.outcome == PosteriorResult::Cancelled && posterior.values.empty()) return false;
        if (posterior.outcome == PosteriorResult::StartFailed) {
            // One run that failed means the run at the start values; other start failures are
            // reported as the sampling failing to start.
            const bool startRunFailed = posterior.runs == 1 && posterior.failedRuns == 1;
            prompt.Message(Prompt::Kind::Error, Prompt::Buttons::OK,
                           (startRunFailed ? QStringLiteral("The run at the start values failed: ")
                                           : QStringLiteral("The sampling could not start: ")) +
                               Q(posterior.message));
            return false;
        }
        // Started but cancelled in burn-in: the saved sampling above lets the user continue.
        if (posterior.Kept() == 0) {
            prompt.Message(Prompt::Kind::Information, Prompt::Buttons::OK,
                           QStringLiteral("The sampling was cancelled before the first sample was kept. \"Continue the last sampling\" in the fit dialog goes on from where it stopped."));
            return false;
        }
        // resultsReady gets the posterior before its window opens, and nullptr after a plain fit.
        if (resultsReady) resultsReady(&posterior);
        TFmMcmcResults* results = McmcResultsWindow(parent);
        results->Show(posterior, sampling.sampling);
        if (prompt.ShowModal(*results) != QDialog::Accepted) return false;
        // Only on acceptance do the medians go into the desktop's parameters.
        TakePosteriorMedians(DesktopContext(), posterior);
        return taken();
    }

    TFmFitProgress* progress = FitProgressWindow(parent);
    progress->Start();
    FitResult result;
    if (!withProgress(*progress, [&](const RunContext& from) {
            WindowFitObserver observer(*progress);
            result = FitParameters(from, objective, options, observer);
        }))
        return false;
    // Cancelled before the start run ended: nothing to show.
    if (result.outcome == FitOutcome::Cancelled && result.runs == 0) return false;
    if (result.outcome == FitOutcome::StartFailed) {
        prompt.Message(Prompt::Kind::Error, Prompt::Buttons::OK, Sentence(StartFailedText(result.message, result.failedRuns)));
        return false;
    }
    // A plain fit has no posterior to pass on.
    if (resultsReady) resultsReady(nullptr);
    TFmFitResults* results = FitResultsWindow(parent);
    results->Show(result);
    if (prompt.ShowModal(*results) != QDialog::Accepted) return false;
    // Keep leaves Params untouched; Take writes the best values and marks them changed.
    TakeFitResult(result);
    return taken();
}

}  // namespace quillan
