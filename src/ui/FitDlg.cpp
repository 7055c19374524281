#include "ui/FitDlg.h"
#include "ui/desktopmodel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "model/numbers.h"
#include "model/stypes.h"
#include "ui/errorhandler.h"
#include "ui/prompt.h"
#include "ui/windows.h"

namespace quillan {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QPointer<TDlgFit> dlgFit;
QPointer<TFmFitProgress> fmFitProgress;
QPointer<TFmFitResults> fmFitResults;

QWidget* OwnerOf(QWidget* parent) { return parent != nullptr ? parent->window() : nullptr; }

template <class W>
W* OnDemand(QPointer<W>& window, QWidget* parent) {
    QWidget* owner = OwnerOf(parent);
    if (window != nullptr && window->parentWidget() != owner) delete window.data();
    if (window == nullptr) window = new W(owner);
    return window.data();
}

const FitMethod kMethods[] = {FitMethod::LeastSquares, FitMethod::Bobyqa, FitMethod::Sbplx,
                              FitMethod::NelderMead, FitMethod::Global};

}  // namespace

// ---- The bounds and method ----

TDlgFit::TDlgFit(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DlgFit"));
    setWindowTitle(QStringLiteral("Fit Parameters"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    grid_ = new QGridLayout;
    int column = 0;
    for (const char* heading : {"Parameter", "Start", "Lower bound", "Upper bound"}) {
        auto* label = new QLabel(QLatin1String(heading), this);
        label->setStyleSheet(QStringLiteral("font-weight: bold"));
        grid_->addWidget(label, 0, column++);
    }
    CbMethod = new QComboBox(this);
    CbMethod->setObjectName(QStringLiteral("CbMethod"));
    CbMethod->addItem(QStringLiteral("Least squares (lsq, local, default)"));
    CbMethod->addItem(QStringLiteral("BOBYQA (local)"));
    CbMethod->addItem(QStringLiteral("Subplex (sbplx, local)"));
    CbMethod->addItem(QStringLiteral("Nelder-Mead (local)"));
    CbMethod->addItem(QStringLiteral("Global (CRS2, then BOBYQA)"));
    auto* methodLabel = new QLabel(QStringLiteral("&Method"), this);
    methodLabel->setBuddy(CbMethod);
    OKBtn = new QPushButton(QStringLiteral("&OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = new QPushButton(QStringLiteral("&Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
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
    layout->addLayout(method);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(OKBtn, &QPushButton::clicked, this, Guarded([this] { OKBtnClick(); }));
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TDlgFit::Fill(const std::vector<int>& indices) {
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
        row.low = new QLineEdit(this);
        row.high = new QLineEdit(this);
        row.low->setObjectName(QStringLiteral("EdLow") + QString::number(r));
        row.high->setObjectName(QStringLiteral("EdHigh") + QString::number(r));
        double low = 0, high = 0;
        if (DefaultBounds(p.Value, low, high)) {
            row.low->setText(Q(FormatGeneral(low)));
            row.high->setText(Q(FormatGeneral(high)));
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
    CbMethod->setCurrentIndex(0);
    if (!Rows.empty()) Rows.front().low->setFocus();
    adjustSize();
}

FitOptions TDlgFit::Options() const {
    FitOptions options;
    options.method = kMethods[std::max(0, CbMethod->currentIndex())];
    for (const Row& row : Rows) {
        FitParameter p;
        p.index = row.index;
        const std::string symbol = Params[row.index].Symbol;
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
    CheckFitOptions(options);
    return options;
}

void TDlgFit::OKBtnClick() {
    try {
        (void)Options();
    } catch (const Exception& e) {
        CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, QString::fromStdString(e.what()));
        return;
    }
    accept();
}

// ---- The progress ----

TFmFitProgress::TFmFitProgress(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmFitProgress"));
    setWindowTitle(QStringLiteral("Fitting Parameters"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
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
    ChBest->yAxis->setScaleType(QCPAxis::stLogarithmic);
    ChBest->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    ChBest->yAxis->setNumberFormat(QStringLiteral("gb"));
    BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setToolTip(QStringLiteral("Ends the fit with the best point so far"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblRuns);
    layout->addWidget(ChBest, 1);
    layout->addLayout(buttons);
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

void TFmFitProgress::Start() {
    cancelRequested_ = false;
    BtnCancel->setEnabled(true);
    ChBest->graph(0)->data()->clear();
    ChBest->xAxis->setRange(0, 10);
    ChBest->yAxis->setRange(0.1, 10);
    LblRuns->setText(QStringLiteral("Run at the start values..."));
    ChBest->replot();
}

void TFmFitProgress::AddProgress(const FitProgress& progress) {
    QString text = QStringLiteral("Runs: %1   Best objective: %2")
                       .arg(progress.runs)
                       .arg(Q(FormatShort(progress.bestObjective)));
    if (progress.failedRuns > 0) text += QStringLiteral("   Failed runs: %1").arg(progress.failedRuns);
    if (cancelRequested_) text += QStringLiteral("   (cancelling)");
    LblRuns->setText(text);
    // The log axis shows positive values only; a perfect fit gives 0.
    if (std::isfinite(progress.bestObjective) && progress.bestObjective > 0) {
        ChBest->graph(0)->addData(progress.runs, progress.bestObjective);
        ChBest->graph(0)->rescaleAxes();
        const QCPRange y = ChBest->yAxis->range();
        ChBest->yAxis->setRange(y.lower / 2, y.upper * 2);
        ChBest->xAxis->setRange(0, std::max(10, progress.runs));
        ChBest->replot(QCustomPlot::rpQueuedReplot);
    }
    emit Progressed(progress.runs);
}

void TFmFitProgress::BtnCancelClick() {
    cancelRequested_ = true;
    BtnCancel->setEnabled(false);
    LblRuns->setText(LblRuns->text() + QStringLiteral("   (cancelling)"));
}

// Closing the window or Escape is Cancel; the window goes when the fit ends.
void TFmFitProgress::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (!cancelRequested_) BtnCancelClick();
}

void TFmFitProgress::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (!cancelRequested_) BtnCancelClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- The results ----

TFmFitResults::TFmFitResults(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmFitResults"));
    setWindowTitle(QStringLiteral("Fit Results"));
    LblOutcome = new QLabel(this);
    LblOutcome->setObjectName(QStringLiteral("LblOutcome"));
    LblOutcome->setWordWrap(true);
    GrResults = new QTableWidget(0, 6, this);
    GrResults->setObjectName(QStringLiteral("GrResults"));
    GrResults->setHorizontalHeaderLabels({QStringLiteral("Symbol"), QStringLiteral("Start"),
                                          QStringLiteral("Best"), QStringLiteral("Std. error"),
                                          QStringLiteral("95% interval"), QStringLiteral("Bounds")});
    GrResults->verticalHeader()->hide();
    GrResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GrResults->horizontalHeader()->setStretchLastSection(true);
    MmSummary = new QPlainTextEdit(this);
    MmSummary->setObjectName(QStringLiteral("MmSummary"));
    MmSummary->setReadOnly(true);
    LblQuestion = new QLabel(QStringLiteral("Take the best values into the parameters?"), this);
    LblQuestion->setObjectName(QStringLiteral("LblQuestion"));
    BtnTake = new QPushButton(QStringLiteral("&Take the best values"), this);
    BtnTake->setObjectName(QStringLiteral("BtnTake"));
    BtnKeep = new QPushButton(QStringLiteral("&Keep the current values"), this);
    BtnKeep->setObjectName(QStringLiteral("BtnKeep"));
    // Enter answers nothing by itself: the user chooses.
    for (QPushButton* b : {BtnTake, BtnKeep}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LblQuestion);
    buttons->addStretch(1);
    buttons->addWidget(BtnTake);
    buttons->addWidget(BtnKeep);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblOutcome);
    layout->addWidget(GrResults, 1);
    layout->addWidget(MmSummary, 2);
    layout->addLayout(buttons);
    resize(680, 480);
    connect(BtnTake, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnKeep, &QPushButton::clicked, this, &QDialog::reject);
}

void TFmFitResults::Show(const FitResult& r) {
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
        LblOutcome->setText(QStringLiteral("The run at the start values failed: ") + Q(r.message));
        break;
    }
    GrResults->setRowCount(static_cast<int>(r.parameters.size()));
    int row = 0;
    for (const FittedParameter& p : r.parameters) {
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
    CenterWindow(*this, parentWidget());
}

// ---- The windows on demand ----

TDlgFit* FitDialog(QWidget* parent) { return OnDemand(dlgFit, parent); }
TFmFitProgress* FitProgressWindow(QWidget* parent) { return OnDemand(fmFitProgress, parent); }
TFmFitResults* FitResultsWindow(QWidget* parent) { return OnDemand(fmFitResults, parent); }

// ---- The fit ----

namespace {

class WindowFitObserver : public FitObserver {
public:
    explicit WindowFitObserver(TFmFitProgress& window) : window_(window) {}
    void Progress(const FitProgress& progress) override {
        window_.AddProgress(progress);
        QApplication::processEvents();
    }
    void ProcessEvents() override { QApplication::processEvents(); }
    bool CancelRequested() override { return window_.CancelRequested(); }

private:
    TFmFitProgress& window_;
};

}  // namespace

bool RunFitFromChart(QWidget* parent, const std::vector<std::string>& symbols,
                     const ObservationSet& observations,
                     const std::function<void(RunContext&)>& startAsRun) {
    // The windows of the fit end with the focus back where it was.
    struct RestoreFocus {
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
    dialog->Fill(indices);
    if (prompt.ShowModal(*dialog) != QDialog::Accepted) return false;
    const FitOptions options = dialog->Options();

    const Objective objective{observations};
    FitResult result;
    {
        // The trials start from the state a run would start from, made on a
        // copy of the desktop's model: the user's own state, the residual
        // and the unsaved mark stay as they are.
        const RunContext& user = DesktopContext();
        const auto start = std::make_unique<RunContext>(user);
        if (startAsRun && !RunCommand([&] {
                startAsRun(*start);
                for (const int index : indices) start->Params[index].Value = user.Params[index].Value;
            }))
            return false;

        TFmFitProgress* progress = FitProgressWindow(parent);
        progress->Start();
        CenterWindow(*progress, OwnerOf(parent));
        progress->show();
        QApplication::processEvents();
        // A failure of the fit itself (observations that cannot be weighted)
        // goes to the error handler; a failing trial run does not end up here.
        const bool ran = RunCommand([&] {
            struct Hide {
                TFmFitProgress* window;
                ~Hide() {
                    if (window != nullptr) window->hide();
                }
            } hide{progress};
            WindowFitObserver observer(*progress);
            result = FitParameters(*start, objective, options, observer);
        });
        if (!ran) return false;
    }

    // Cancelled before the start run ended: nothing to show.
    if (result.outcome == FitOutcome::Cancelled && result.runs == 0) return false;
    if (result.outcome == FitOutcome::StartFailed) {
        prompt.Message(Prompt::Kind::Error, Prompt::Buttons::OK,
                       QStringLiteral("The run at the start values failed: ") + Q(result.message));
        return false;
    }
    TFmFitResults* results = FitResultsWindow(parent);
    results->Show(result);
    if (prompt.ShowModal(*results) != QDialog::Accepted) return false;
    TakeFitResult(result);
    ParamsChanged = true;
    if (MainWindowLink != nullptr) MainWindowLink->UpdateFmShellMain();
    return true;
}

}  // namespace quillan
