// The About box: the application's identity on the left, the built-in
// model's identity (from ModelDef) on the right.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillan {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // Left panel: the application.
    QLabel* Label4;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label1;
    QPlainTextEdit* Memo2;
    QPlainTextEdit* Memo3;
    // Right panel: the current model.
    QLabel* Label5;
    QLabel* LblModel;
    QLabel* LblVersion;
    QPlainTextEdit* MoContact;
    QPlainTextEdit* Memo1;
    QPushButton* BtnOK;

    // Fills the caption and the model's panel from ModelDef.
    void FillFromModel();
};

using TFmAbout = TAboutBox;

}  // namespace quillan
