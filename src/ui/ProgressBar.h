// The run progress window: start and stop time, a bar and a Cancel button
// that asks before it aborts the run.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillan {

class TFmProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFmProgress(QWidget* parent = nullptr);

    QLabel* LblBegin;
    QProgressBar* PbRunStatus;
    QLabel* LblEnd;
    QPushButton* BtnCancel;

    // Called when the user confirms cancelling the run.
    std::function<void()> CancelHandler;

    // Shows the window without making it modal, centred on `owner` and kept
    // above it (transient for it) until it is hidden.
    void ShowOver(QWidget* owner);
    // Sets the bar to `percent` (0..100; more shows a full bar).
    void SetProgress(int percent);
    // "Do you want to abort this run?"; Yes calls CancelHandler.
    void BtnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
};

}  // namespace quillan
