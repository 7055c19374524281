// The widget prompt: message boxes, file dialogs and modal windows on screen.
#include "ui/prompt.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "ui/errorhandler.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace quillan {

namespace {

QMessageBox::Icon IconFor(Prompt::Kind kind) {
    switch (kind) {
    case Prompt::Kind::Information: return QMessageBox::Information;
    case Prompt::Kind::Warning: return QMessageBox::Warning;
    case Prompt::Kind::Error: return QMessageBox::Critical;
    case Prompt::Kind::Confirmation: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QString CaptionFor(Prompt::Kind kind) {
    switch (kind) {
    case Prompt::Kind::Information: return QStringLiteral("Information");
    case Prompt::Kind::Warning: return QStringLiteral("Warning");
    case Prompt::Kind::Error: return QStringLiteral("Error");
    case Prompt::Kind::Confirmation: return QStringLiteral("Confirm");
    }
    return {};
}

}  // namespace

// The window keeps its size when it has an explicit one and otherwise takes its natural size. It
// is centred on the area of `over` when `over` is showing, otherwise on the available area of the
// primary screen. For example, a 400x300 window over a parent at (100,100) sized 600x400 has its
// centre at (400,300), so its top-left corner goes to (200,150).
void CenterWindow(QWidget& window, const QWidget* over) {
    // A window that chose its own size keeps it; others take their natural one.
    if (!window.testAttribute(Qt::WA_Resized)) window.adjustSize();
    const QScreen* screen = over != nullptr && over->isVisible() ? over->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    const QRect area = over != nullptr && over->isVisible() ? over->geometry() : available;
    QRect place(QPoint(0, 0), window.size());
    place.moveCenter(area.center());
    // Within the screen, the top-left corner (and the title bar) first.
    if (place.right() > available.right()) place.moveRight(available.right());
    if (place.bottom() > available.bottom()) place.moveBottom(available.bottom());
    if (place.left() < available.left()) place.moveLeft(available.left());
    if (place.top() < available.top()) place.moveTop(available.top());
    window.setGeometry(place);
}

namespace {
// This is the name of the dynamic property that CenterOnScreen sets and PlaceModal reads.
constexpr const char* kCenterOnScreen = "quillanCenterOnScreen";
}  // namespace

void CenterOnScreen(QWidget& dialog) { dialog.setProperty(kCenterOnScreen, true); }

// The dialogs in `showing` are held by QPointer, so a destroyed dialog reads as null and is pruned
// here. The dialog being placed is also removed, so that showing it again moves it to the end. A
// dialog marked by CenterOnScreen skips the search and leaves `over` null, which centres it on the
// screen.
void PlaceModal(QDialog& dialog) {
    // The dialogs placed here that still show, the one in front last.
    static std::vector<QPointer<QDialog>> showing;
    showing.erase(std::remove_if(showing.begin(), showing.end(),
                                 [&](const QPointer<QDialog>& d) { return !d || !d->isVisible() || d == &dialog; }),
                  showing.end());
    const QWidget* over = nullptr;
    if (!dialog.property(kCenterOnScreen).toBool()) {
        const QWidget* parent = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : nullptr;
        const QWidget* front = showing.empty() ? nullptr : showing.back().data();
        // The candidates are tried in this order: the toolkit's active modal widget, the last
        // dialog placed here, the active window, and the parent's top-level window. The first one
        // that is visible and is not the dialog itself wins.
        for (const QWidget* candidate : {static_cast<const QWidget*>(QApplication::activeModalWidget()), front,
                                         static_cast<const QWidget*>(QApplication::activeWindow()), parent}) {
            if (candidate != nullptr && candidate != &dialog && candidate->isVisible()) {
                over = candidate;
                break;
            }
        }
    }
    CenterWindow(dialog, over);
    // The dialog is appended after placing, so it becomes the front entry that the next modal
    // dialog opens over.
    showing.emplace_back(&dialog);
}

// The caller owns the returned dialog; Ask holds it in a unique_ptr. The overwrite confirmation is
// turned off here because ConfirmFileChoice asks that question after the dialog closes.
QFileDialog* MakeFileDialog(QWidget* parent, const Prompt::FileRequest& request, bool save) {
    auto* dialog = new QFileDialog(parent, request.title);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // The overwrite question is ours, asked through the prompt.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setViewMode(QFileDialog::Detail);
    if (!request.filter.isEmpty()) dialog->setNameFilter(request.filter);
    dialog->setDefaultSuffix(request.defaultExt);
    // Names, sizes and dates show whole: each column takes the width of its
    // widest entry once the folder's entries are known.
    if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // The first listing also widens the dialog (within the screen, about
        // its centre) so that every column shows without scrolling.
        auto widened = std::make_shared<bool>(false);
        // Each call fits every visible column to its contents and sums their widths. The dialog is
        // widened only on the first call made while it is visible, and the growth is capped so the
        // dialog stays within 90% of the screen width. For example, a column total of 900 in a
        // 700-wide viewport is 200 short; on a 1920-wide screen the cap is 1728 - 720 = 1008, so
        // the dialog grows by 200.
        const auto fit = [view, dialog, widened] {
            int total = 0;
            for (int column = 0; column < view->header()->count(); ++column)
                if (!view->isColumnHidden(column)) {
                    view->resizeColumnToContents(column);
                    total += view->columnWidth(column);
                }
            if (*widened || !dialog->isVisible()) return;
            *widened = true;
            const QScreen* screen = dialog->screen();
            const int missing = total - view->viewport()->width();
            if (screen == nullptr || missing <= 0) return;
            QRect place = dialog->geometry();
            const int grow = std::min(missing, screen->availableGeometry().width() * 9 / 10 - place.width());
            if (grow <= 0) return;
            // The growth is split about the centre, with the odd pixel going to the right. For
            // example, a growth of 201 moves the left edge by 100 and the right edge by 101.
            place.adjust(-grow / 2, 0, grow - grow / 2, 0);
            dialog->setGeometry(place);
        };
        if (auto* model = qobject_cast<QFileSystemModel*>(view->model()))
            QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view, fit](const QString&) {
                // After the view has taken in the rows just listed.
                QTimer::singleShot(0, view, fit);
            });
        // Entering another folder refits the columns. Because `widened` is already set by then,
        // only the first listing changes the dialog's width.
        QObject::connect(dialog, &QFileDialog::directoryEntered, view, [fit](const QString&) { fit(); });
    }
    // When the named file's folder exists, the dialog opens in that folder with the file's bare
    // name selected. Otherwise it opens in the process's current directory with the name as given.
    const QFileInfo current(request.fileName);
    if (!request.fileName.isEmpty() && current.absoluteDir().exists()) {
        dialog->setDirectory(current.absolutePath());
        dialog->selectFile(current.fileName());
    } else {
        dialog->setDirectory(QDir::currentPath());
        if (!request.fileName.isEmpty()) dialog->selectFile(request.fileName);
    }
    // resize() marks the dialog as explicitly sized, so CenterWindow keeps 720x440 instead of
    // calling adjustSize.
    dialog->resize(720, 440);
    return dialog;
}

// A missing folder is refused before anything else. An existing file is then settled only by the
// overwrite question, when one is requested, so the later checks never apply to it. For example, a
// save to an existing file with overwritePrompt set where the user answers No returns false, and
// Ask reopens the dialog.
bool ConfirmFileChoice(Prompt& asker, const Prompt::FileRequest& request, const QString& path) {
    const QFileInfo info(path);
    if (request.folderMustExist && !info.absoluteDir().exists()) {
        asker.Message(Prompt::Kind::Warning, Prompt::Buttons::OK,
                      info.absolutePath() + QStringLiteral("\nPath does not exist.\nCheck the path and try again."));
        return false;
    }
    if (info.exists()) {
        if (request.overwritePrompt)
            return asker.Message(Prompt::Kind::Warning, Prompt::Buttons::YesNo,
                                 path + QStringLiteral(" already exists.\nDo you want to replace it?")) ==
                   Prompt::Answer::Yes;
        return true;
    }
    if (request.fileMustExist) {
        asker.Message(Prompt::Kind::Warning, Prompt::Buttons::OK,
                      path + QStringLiteral("\nFile not found.\nCheck the file name and try again."));
        return false;
    }
    if (request.createPrompt)
        return asker.Message(Prompt::Kind::Confirmation, Prompt::Buttons::YesNo,
                             path + QStringLiteral("\nThis file does not exist.\nDo you want to create it?")) ==
               Prompt::Answer::Yes;
    return true;
}

// The extension is added only when the path has no suffix: "run" with "par" becomes "run.par",
// while "run.txt" is left unchanged.
QString WithDefaultExtension(const QString& path, const QString& defaultExt) {
    if (defaultExt.isEmpty() || path.isEmpty()) return path;
    if (!QFileInfo(path).suffix().isEmpty()) return path;
    return path + QLatin1Char('.') + defaultExt;
}

// Message boxes and file dialogs drawn by the toolkit's own widgets, never
// the desktop's native dialogs, so that they look the same everywhere.
class WidgetPrompt : public Prompt {
public:
    // The box is parented to the active window. Each button set fixes which button Escape presses;
    // with OK alone, Escape still yields Answer::OK. Any result other than Ok, Yes or No maps to
    // Cancel.
    Answer Message(Kind kind, Buttons buttons, const QString& text) override {
        QMessageBox box(IconFor(kind), CaptionFor(kind), text, QMessageBox::NoButton,
                        QApplication::activeWindow());
        switch (buttons) {
        case Buttons::OK:
            box.setStandardButtons(QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case Buttons::OKCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case Buttons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            break;
        case Buttons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        }
        switch (box.exec()) {
        case QMessageBox::Ok: return Answer::OK;
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        default: return Answer::Cancel;
        }
    }

    std::optional<QString> OpenFile(QWidget* parent, const FileRequest& request) override {
        return Ask(parent, request, false);
    }
    std::optional<QString> SaveFile(QWidget* parent, const FileRequest& request) override {
        return Ask(parent, request, true);
    }

    // The dialog is positioned through PlaceModal before exec(), so that it is recorded as the
    // dialog in front while it runs.
    int ShowModal(QDialog& dialog) override {
        PlaceModal(dialog);
        return dialog.exec();
    }

    void Beep() override { QApplication::beep(); }

private:
    // The same dialog is reused on every pass, so a choice refused by ConfirmFileChoice returns
    // the user to it with the folder and name intact. The default extension is added before the
    // checks, so the existence and overwrite questions see the final name. A cancel, or an empty
    // selection, ends the loop with nullopt.
    std::optional<QString> Ask(QWidget* parent, const FileRequest& request, bool save) {
        std::unique_ptr<QFileDialog> dialog(MakeFileDialog(parent, request, save));
        for (;;) {
            CenterWindow(*dialog, parent != nullptr ? parent->window() : nullptr);
            if (dialog->exec() != QDialog::Accepted) return std::nullopt;
            const QStringList chosen = dialog->selectedFiles();
            if (chosen.isEmpty()) return std::nullopt;
            const QString path = WithDefaultExtension(chosen.first(), request.defaultExt);
            if (ConfirmFileChoice(*this, request, path)) return path;
        }
    }
};

namespace {
// The widget prompt is created on first use and lives until the program exits.
WidgetPrompt& TheWidgetPrompt() {
    static WidgetPrompt prompt;
    return prompt;
}
// This is the installed prompt, which is not owned; null means CurrentPrompt falls back to the
// widget prompt.
Prompt* installed = nullptr;
}  // namespace

// The system default printer is checked on every call, and null is returned while there is none.
// The QPrinter is built at the first call that finds a default printer and is reused by every
// later call.
QPrinter* Prompt::DefaultPrinter() {
    static std::unique_ptr<QPrinter> printer;
    if (QPrinterInfo::defaultPrinter().isNull()) return nullptr;
    if (!printer) printer = std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    return printer.get();
}

Prompt& CurrentPrompt() { return installed != nullptr ? *installed : TheWidgetPrompt(); }

void SetPrompt(Prompt* prompt) { installed = prompt; }

void ShowFailure(const std::exception& e) {
    // The exception text is decoded from the local 8-bit encoding and shown as an error box with
    // an OK button.
    CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, QString::fromLocal8Bit(e.what()));
}

void ShowUnknownFailure() {
    CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, QStringLiteral("Unknown error"));
}

}  // namespace quillan
