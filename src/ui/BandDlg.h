// The predictive band of the chart: runs of draws from the posterior of the
// chart's last Bayesian fit, each started as the fit's trial runs start,
// and the 2.5%, 50% and 97.5% quantiles of the plotted series over them at
// every output time. A small dialog asks for the number of draws; a
// progress window with Cancel shows the draws run.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ensemble/band.h"
#include "fit/posterior.h"
#include "ui/FitDlg.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace quillan {

// The number of draws, 100 at first; it keeps the last number chosen.
class TDlgBandDraws : public QDialog {
    Q_OBJECT
public:
    explicit TDlgBandDraws(QWidget* parent = nullptr);

    QLabel* LblPosterior;
    QSpinBox* EdDraws;
    // Shown while more draws are asked for than the posterior holds: all its
    // samples are drawn, each once.
    QLabel* LblAllSamples;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Says how many samples the posterior holds.
    void Fill(const PosteriorResult& posterior);
    // Shows or hides LblAllSamples for the draws asked for.
    void EdDrawsChange();

private:
    long long samples_ = 0;  // held by the posterior
};

// The draws run of all, and Cancel, which ends the band without drawing it.
class TFmBandProgress : public TFmCancellableProgress {
    Q_OBJECT
public:
    explicit TFmBandProgress(QWidget* parent = nullptr);

    QLabel* LblDraws;
    QProgressBar* PbDraws;

    // Clears the window and the cancel request for `draws` draws.
    void Start(int draws);
    // Between the steps of the runs, with the draws ended so far.
    void AddProgress(int ended);

signals:
    // Whenever the number of draws ended changes (tests act on it).
    void Progressed(int ended);

protected:
    void ShowCancelling() override;

private:
    int draws_ = 0, shown_ = -1;
};

TDlgBandDraws* BandDrawsDialog(QWidget* parent);
TFmBandProgress* BandProgressWindow(QWidget* parent);

// Asks for the number of draws, runs them from the posterior (chosen evenly
// by PosteriorDraws), `threads` at a time (all cores for 0), each from a copy
// of the desktop's model made into the state a run starts from by
// `startAsRun` (the calibration panel's reload), and returns the band of the
// output columns named by `series` over the draws that ran. Failed draws
// are left out and counted in a message. Nothing when the user cancels,
// when no draw ran, or when none of `series` is an output.
//
// A predictive band adds to each draw's run a draw of the observation error
// (AddObservationError, seed 1, the draw's number from 1 as its id): the
// draw's sampled error sd where the posterior sampled the output's, else
// the root mean square of the sds `observations` give for it; an output with
// neither is refused with a message naming it.
std::optional<PredictiveBand> RunBandFromChart(QWidget* parent, const PosteriorResult& posterior,
                                               const std::vector<std::string>& series,
                                               const std::function<void(RunContext&)>& startAsRun, int threads,
                                               BandKind kind = BandKind::Model,
                                               const ObservationSet* observations = nullptr);

}  // namespace quillan
