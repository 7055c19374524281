// The error window: shows the message of a run that failed, above every
// other window, beside a friendly picture.
#pragma once

#include <QDialog>
#include <QLabel>

class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace quillan {

// The picture on the left of the error window; a click shows a hint.
class TroubleImage : public QLabel {
    Q_OBJECT
public:
    explicit TroubleImage(QWidget* parent = nullptr);
    // A cup of tea drawn at the given size.
    static QPixmap DrawPicture(int width, int height);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TFmTrouble : public QDialog {
    Q_OBJECT
public:
    explicit TFmTrouble(QWidget* parent = nullptr);

    TroubleImage* Image1;
    QLabel* MoContact;
    QPushButton* BtnOK;
    QPlainTextEdit* MmError;

    // Empties MmError, adds `message` as its only line and shows the window
    // modally.
    void ShowError(const QString& message);
    // "Take a break, go get a snack."
    void Image1Click();

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace quillan
