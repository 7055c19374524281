// Sampling the posterior of the calibration panel's parameters from the
// chart (the fit's method "Bayesian (MCMC)"): a progress window with the
// samples kept, the acceptance rate and the worst R-hat so far and a Cancel
// that keeps the samples so far, and a window with the posterior of each
// parameter, its chains' traces and its histogram, and the question whether
// to take the posterior medians into the parameters.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include "fit/posterior.h"
#include "ui/FitDlg.h"

class QCPBars;
class QCPItemStraightLine;
class QCPTextElement;
class QCustomPlot;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace quillan {

// The sampling's progress: the samples kept of all to keep (the burn-in's
// iterations before the first), the acceptance rate, the runs, the worst
// R-hat of the samples so far, a bar over the iterations, and Cancel, which
// ends the sampling with the samples kept so far.
class TFmMcmcProgress : public TFmCancellableProgress {
    Q_OBJECT
public:
    explicit TFmMcmcProgress(QWidget* parent = nullptr);

    QLabel* LblSamples;
    QLabel* LblAcceptance;
    QLabel* LblRhat;
    QProgressBar* PbIterations;

    // Clears the window and the cancel request for a sampling with these
    // options.
    void Start(const mcmc::Options& sampling);
    // After every iteration. The window shows it at most ten times a second
    // and at the last iteration; the worst R-hat is computed again at most
    // once a second, and at the last iteration.
    void AddProgress(const PosteriorProgress& progress);

signals:
    // After every iteration (tests act on it).
    void Iterated(int iteration);

protected:
    void ShowCancelling() override;

private:
    void ShowProgress(const PosteriorProgress& progress);

    mcmc::Options sampling_;
    QElapsedTimer sinceRhat_;
    int rhatKept_ = 0;  // the samples per chain the worst R-hat was computed from
    double worstRhat_ = 0;
    QString samplesText_;
};

// The posterior: a table with each sampled quantity's mean, sd, 2.5%, 50%
// and 97.5% quantiles, R-hat and ESS (the numbers that fail the checks
// marked); the trace of each chain and the histogram of the quantity chosen
// in the table, the histogram with the median and the 95% interval; the
// sampling's numbers and warnings; and the question whether to take the
// posterior medians, answered by its two buttons (Take accepts the window,
// Keep and Escape reject it).
class TFmMcmcResults : public QDialog {
    Q_OBJECT
public:
    explicit TFmMcmcResults(QWidget* parent = nullptr);

    QLabel* LblOutcome;
    QTableWidget* GrPosterior;
    QCustomPlot* ChTrace;
    QCustomPlot* ChHistogram;
    QPlainTextEdit* MmSummary;
    QLabel* LblQuestion;
    QPushButton* BtnTake;
    QPushButton* BtnKeep;

    // Fills the window with `result` of a sampling with `sampling`, the
    // first quantity's plots shown; the caller shows it modally.
    void Show(const PosteriorResult& result, const mcmc::Options& sampling);
    const PosteriorResult& Result() const { return result_; }
    // Draws the trace and the histogram of quantity `column` of the result.
    void ShowColumn(int column);

private:
    PosteriorResult result_;
    QCPTextElement* traceTitle_;
    QCPTextElement* histogramTitle_;
    QCPBars* bars_;
    QCPItemStraightLine* median_;
    QCPItemStraightLine* interval_[2];  // at 2.5% and 97.5%
};

// The windows, created on first use as windows of `parent`'s window (again
// when that window has gone).
TFmMcmcProgress* McmcProgressWindow(QWidget* parent);
TFmMcmcResults* McmcResultsWindow(QWidget* parent);

}  // namespace quillan
