// Fitting the calibration panel's parameters to the observations on the
// chart: a dialog for the bounds and the method, a progress window with the
// best objective against the runs and a Cancel that keeps the best point, a
// window with the results, and the question whether to take the best values
// into the parameters. The method "Bayesian (MCMC)" samples the posterior
// instead, with the windows of McmcDlg.h.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "files/obsfile.h"
#include "fit/fit.h"
#include "fit/posterior.h"
#include "ui/desktopmodel.h"

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableView;

namespace quillan {

// A window of the fit, made on first use as a window of `parent`'s window,
// and made again when that window has changed.
template <class W>
W* OnDemandWindow(QPointer<W>& window, QWidget* parent) {
    QWidget* owner = parent != nullptr ? parent->window() : nullptr;
    if (window != nullptr && window->parentWidget() != owner) delete window.data();
    if (window == nullptr) window = new W(owner);
    return window.data();
}

// The fit's dialog: for each parameter its symbol, start value and editable
// bounds, and the method; for "Bayesian (MCMC)" also the chains, the samples
// per chain and the seed. OK accepts only settings that can be used.
class TDlgFit : public QDialog {
    Q_OBJECT
public:
    explicit TDlgFit(QWidget* parent = nullptr);

    struct Row {
        int index = 0;  // into Params
        QLabel* symbol = nullptr;
        QLabel* start = nullptr;
        QLineEdit* low = nullptr;
        QLineEdit* high = nullptr;
    };
    std::vector<Row> Rows;
    // Which states and parameters the fit's runs start from, when the caller
    // says.
    QLabel* LblStart;
    QComboBox* CbMethod;
    // The observations' sds are the errors' known sds (no s^2 scaling of the
    // covariance), as quillan-fit --known-sd; hidden for "Bayesian (MCMC)".
    QCheckBox* CbKnownSd;
    // The sampling's settings, shown while "Bayesian (MCMC)" is chosen; they
    // keep their values from one fit to the next.
    QWidget* PnSampling;
    QSpinBox* EdChains;
    QSpinBox* EdSamples;
    QSpinBox* EdSeed;
    // Shown when the last sampling from the chart was of the same
    // parameters: it goes on from where that one stood, with its bounds,
    // chains, seed and burn-in (more samples may be asked for), its
    // observations and the states and options its runs started from.
    QCheckBox* CbContinue;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // One row per parameter index, bounds at their defaults (empty for a
    // start value of 0), least squares chosen. `last`, when given, is the
    // sampling that "Continue the last sampling" goes on with.
    void Fill(const std::vector<int>& indices, const PosteriorOptions* last = nullptr);
    // Whether "Continue the last sampling" is chosen (with "Bayesian (MCMC)").
    bool Continuing() const;
    // Whether "Bayesian (MCMC)" is chosen.
    bool Bayesian() const;
    // The options the dialog shows; raises Exception naming the bad field.
    FitOptions Options() const;
    // The sampling the dialog shows: the bounds of Options() with uniform
    // priors (log-uniform for positive bounds), the chains, samples and
    // seed, and the burn-in quillan-mcmc takes; raises Exception naming the
    // bad field.
    PosteriorOptions SamplingOptions() const;
    // Accepts when the options can be used, else says why and stays.
    void OKBtnClick();
    // Shows the sampling's settings for "Bayesian (MCMC)" only.
    void CbMethodChange();
    // Shows the last sampling's settings while it is to be continued.
    void CbContinueChange();

private:
    QGridLayout* grid_;
    std::vector<QWidget*> rowWidgets_;
    std::optional<PosteriorOptions> last_;
};

// A progress window of long work with a Cancel button: Cancel, Escape and
// the close box ask the work to end, once; the window goes when the work
// ends.
class TFmCancellableProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFmCancellableProgress(QWidget* parent = nullptr);

    QPushButton* BtnCancel;

    bool CancelRequested() const { return cancelRequested_; }
    void BtnCancelClick();

protected:
    // Clears the cancel request.
    void StartCancellable();
    // Whether the progress reported now is to be shown: the first report
    // after StartCancellable, then at most ten times a second (the eye cannot
    // follow faster, and showing costs more than a trial run), and the
    // `last`.
    bool DueToShow(bool last = false);
    // Shows that the work is ending.
    virtual void ShowCancelling() = 0;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static constexpr qint64 kShowEveryMs = 100;
    bool cancelRequested_ = false;
    QElapsedTimer sinceShown_;
};

// The progress window: runs done, the best objective so far, a chart of the
// best objective against the runs, and Cancel, which ends the fit with the
// best point so far.
class TFmFitProgress : public TFmCancellableProgress {
    Q_OBJECT
public:
    explicit TFmFitProgress(QWidget* parent = nullptr);

    QLabel* LblRuns;
    QCustomPlot* ChBest;

    // Clears the chart and the cancel request.
    void Start();
    // After every run: its best objective goes into the chart; the label and
    // the chart show it when DueToShow.
    void AddProgress(const FitProgress& progress);

signals:
    // After every run the window shows (tests act on it).
    void Progressed(int runs);

protected:
    void ShowCancelling() override;

private:
    void ShowProgress(const FitProgress& progress);
};

// The question at the foot of a results window, `question` in `label`,
// answered by its two buttons: `take` accepts the window, "&Keep the
// current values" (and Escape) reject it. Enter answers nothing by itself.
QHBoxLayout* QuestionRow(QDialog& window, const QString& question, const QString& take, QLabel*& label,
                         QPushButton*& takeButton, QPushButton*& keepButton);

// Tab and Shift+Tab leave `table` for the window's next or previous
// control, so that the buttons under it can be reached; Ctrl+Tab and
// Ctrl+Shift+Tab move from cell to cell within it.
void TabLeavesTable(QTableView& table);

// The results: a table of symbol, start, best, standard error and 95%
// interval, then the objectives, observations, runs and warnings, and the
// question whether to take the best values, answered by its two buttons
// (Take accepts the window, Keep and Escape reject it).
class TFmFitResults : public QDialog {
    Q_OBJECT
public:
    explicit TFmFitResults(QWidget* parent = nullptr);

    QLabel* LblOutcome;
    QTableWidget* GrResults;
    QPlainTextEdit* MmSummary;
    QLabel* LblQuestion;
    QPushButton* BtnTake;
    QPushButton* BtnKeep;

    // Fills the window with `result`; the caller shows it modally.
    void Show(const FitResult& result);
    const FitResult& Result() const { return result_; }

private:
    FitResult result_;
};

// The fit's windows, created on first use as windows of `parent`'s window
// (again when that window has gone).
TDlgFit* FitDialog(QWidget* parent);
TFmFitProgress* FitProgressWindow(QWidget* parent);
TFmFitResults* FitResultsWindow(QWidget* parent);

// Fits the parameters named by `symbols` (empty names are skipped) to
// `observations` with the current run options, times and driver file: asks
// for the bounds and method, shows the progress, then the results with the
// question whether to take the best values (for "Bayesian (MCMC)": the
// posterior medians). The focus goes back to where it was when the fit was
// asked for. Returns true when they were taken into Params (ParamsChanged
// is then set and the main window updated): the caller refreshes what shows
// the values.
//
// `startAsRun`, when given, turns a copy of the desktop's model into the
// state a run would start from (the calibration panel's reload); the fitted
// parameters then keep the user's values. Every trial run starts from that
// copy; the user's own model, its residual and its unsaved mark are never
// touched by it.
//
// `resultsReady`, when given, is called once the fit has results to show,
// before they show: with the posterior for "Bayesian (MCMC)" (when it kept
// samples), with null for least squares.
bool RunFitFromChart(QWidget* parent, const std::vector<std::string>& symbols,
                     const ObservationSet& observations,
                     const std::function<void(RunContext&)>& startAsRun = {},
                     const std::function<void(const PosteriorResult*)>& resultsReady = {},
                     const QString& startsFrom = {});

}  // namespace quillan
