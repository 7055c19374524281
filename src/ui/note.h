// The driver file viewer: the current driver file as plain text in its normal
// form (the two heading lines rebuilt from the model, every row rebuilt from
// the numbers read), edited freely, saved under any name, or replaced by
// another driver file.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <string>

namespace quillan {

// The memo of the viewer: plain text in a fixed-pitch font. A long file's
// lines are kept in groups of DriverMemo::LinesPerGroup lines per text
// block, joined by line separators, which the text's lines and
// toPlainText() do not show: a daily file of a thousand years then loads
// in a fraction of the time one block per line takes. Lines typed or
// pasted start blocks of their own.
class DriverMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int LinesPerGroup = 64;
    explicit DriverMemo(QWidget* parent = nullptr);
    // Replaces the text; `text` has its lines separated by '\n'.
    void SetLines(QString text);
    // The number of lines of the text.
    int LineCount() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Tells the scroll bars how many lines each block holds before the
    // blocks are laid out (laying out all of them would take long).
    void CountLines();
};

class TFmNote : public QDialog {
    Q_OBJECT
public:
    explicit TFmNote(QWidget* parent = nullptr);
    ~TFmNote() override;

    // Opens the viewer: FormActivate, then the modal dialog through the
    // prompt. Accepted when it ends by its buttons, Rejected when closed
    // from the title bar.
    int Execute();

    // Rebuilds the caption and the text from the model and the driver file;
    // a row that cannot be read is reported and ends the listing there.
    void FormActivate();
    // Saves the text under a name chosen in the "Save Driver File as"
    // dialog, which becomes the driver file, and ends the viewer. A
    // cancelled dialog or a failed save keeps the viewer open with its text
    // and the driver file as it was.
    void BtnSaveFileClick();
    // Offers to save unsaved changes, then ends the viewer.
    void BtnCloseClick();
    // Chooses another driver file through the main window and shows it.
    void BtnChooseFileClick();

    // The text as the viewer builds it from the model and the driver file
    // `fileName` (empty: the headings alone). Stops at a row that cannot be
    // read and leaves its failure in `failure`.
    static std::string BuildDriverText(const std::string& fileName, std::string& failure);
    // Writes `text` line by line to `path`, each line ended by CR LF,
    // replacing the file only when the new one is complete.
    static void SaveDriverText(const QString& text, const std::string& path);

    // ---- Controls ----
    DriverMemo* MoDrivers = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* BtnChooseFile = nullptr;
    QPushButton* BtnSaveFile = nullptr;
    QPushButton* BtnClose = nullptr;

protected:
    // Escape is the Close button; the title-bar button ends the viewer with
    // the Cancel result, after the same question when the text was changed.
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    // The save steps; true when the file was written.
    bool SaveFile();
};

}  // namespace quillan
