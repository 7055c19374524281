// Every question the program puts to the user goes through one Prompt: message
// boxes, file dialogs and modal windows. The desktop program installs
// WidgetPrompt; tests install a scripted prompt that answers from a list and
// never blocks.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QFileDialog;
class QPrinter;
class QWidget;

namespace quillan {

class Prompt {
public:
    enum class Kind { Information, Warning, Error, Confirmation };
    enum class Buttons { OK, OKCancel, YesNo, YesNoCancel };
    enum class Answer { OK, Cancel, Yes, No };

    // A file dialog: title, filter ("Parameter files (*.par)|*.par" style is
    // converted by the caller to Qt's "Parameter files (*.par)"), default
    // extension without the dot, the name filled in, and its options.
    struct FileRequest {
        QString title;
        QString filter;
        QString defaultExt;
        QString fileName;
        bool folderMustExist = true;
        bool fileMustExist = false;
        bool overwritePrompt = false;
        bool createPrompt = false;
    };

    virtual ~Prompt() = default;
    // A modal message box with an icon kind and a fixed button set.
    virtual Answer Message(Kind kind, Buttons buttons, const QString& text) = 0;
    // Open and save dialogs; nullopt when the user cancels.
    virtual std::optional<QString> OpenFile(QWidget* parent, const FileRequest& request) = 0;
    virtual std::optional<QString> SaveFile(QWidget* parent, const FileRequest& request) = 0;
    // Shows a dialog modally and returns its result (QDialog::Accepted or
    // Rejected).
    virtual int ShowModal(QDialog& dialog) = 0;
    // A system beep.
    virtual void Beep() = 0;
    // The printer that printing "to the default printer" uses, or null when
    // the system has none. Tests answer with a printer that writes a PDF.
    virtual QPrinter* DefaultPrinter();
};

// The prompt in force; a WidgetPrompt unless a test installed another.
Prompt& CurrentPrompt();
// Installs `prompt` (not owned); nullptr restores the widget prompt.
void SetPrompt(Prompt* prompt);

// The checks a file dialog makes on the name the user confirmed, asking
// through `asker`: the folder must exist, the overwrite question, the file
// must exist, the create question. False sends the user back to the dialog.
bool ConfirmFileChoice(Prompt& asker, const Prompt::FileRequest& request, const QString& path);
// `path` with ".defaultExt" added when it has no extension.
QString WithDefaultExtension(const QString& path, const QString& defaultExt);
// Places `window` centred over `over` when that is showing, else on the screen.
// Only the windows' own areas count (never the frames, which the window
// system may or may not have reported yet), so a window opens at the same
// place every time; it is kept within the screen.
void CenterWindow(QWidget& window, const QWidget* over);
// Marks a dialog to open centred on the screen rather than over its parent.
void CenterOnScreen(QWidget& dialog);
// Places a dialog about to be shown modally: centred on the screen when
// marked so, else centred on the window it is opened from (the modal dialog
// in front, or the active window, or its parent's window). Every modal
// dialog passes here, so the one in front is known without asking the
// window system.
void PlaceModal(QDialog& dialog);
// The file dialog of a request, drawn by the toolkit itself; its detail
// columns take the width of their contents whenever a folder is listed.
QFileDialog* MakeFileDialog(QWidget* parent, const Prompt::FileRequest& request, bool save);

}  // namespace quillan
