// The widget prompt: message boxes, file dialogs and modal windows on screen.
#include "ui/prompt.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <memory>

#include "ui/errorhandler.h"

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

void CenterWindow(QWidget& window, const QWidget* over) {
    // A window that chose its own size keeps it; others take their natural one.
    if (!window.testAttribute(Qt::WA_Resized)) window.adjustSize();
    QRect area;
    if (over != nullptr && over->isVisible()) {
        area = over->frameGeometry();
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        area = screen->availableGeometry();
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(area.center());
    window.move(frame.topLeft());
}

namespace {
constexpr const char* kCenterOnScreen = "quillanCenterOnScreen";
}  // namespace

void CenterOnScreen(QWidget& dialog) { dialog.setProperty(kCenterOnScreen, true); }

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

QString WithDefaultExtension(const QString& path, const QString& defaultExt) {
    if (defaultExt.isEmpty() || path.isEmpty()) return path;
    if (!QFileInfo(path).suffix().isEmpty()) return path;
    return path + QLatin1Char('.') + defaultExt;
}

// Message boxes and file dialogs drawn by the toolkit's own widgets, never
// the desktop's native dialogs, so that they look the same everywhere.
class WidgetPrompt : public Prompt {
public:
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

    int ShowModal(QDialog& dialog) override {
        QWidget* over = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window()
                                                         : QApplication::activeWindow();
        if (over == &dialog || dialog.property(kCenterOnScreen).toBool()) over = nullptr;
        CenterWindow(dialog, over);
        return dialog.exec();
    }

    void Beep() override { QApplication::beep(); }

private:
    std::optional<QString> Ask(QWidget* parent, const FileRequest& request, bool save) {
        QFileDialog dialog(parent, request.title);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // The overwrite question is ours, asked through the prompt.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!request.filter.isEmpty()) dialog.setNameFilter(request.filter);
        dialog.setDefaultSuffix(request.defaultExt);
        const QFileInfo current(request.fileName);
        if (!request.fileName.isEmpty() && current.absoluteDir().exists()) {
            dialog.setDirectory(current.absolutePath());
            dialog.selectFile(current.fileName());
        } else {
            dialog.setDirectory(QDir::currentPath());
            if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
        }
        dialog.resize(720, 440);
        for (;;) {
            CenterWindow(dialog, parent != nullptr ? parent->window() : nullptr);
            dialog.resize(720, 440);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            const QStringList chosen = dialog.selectedFiles();
            if (chosen.isEmpty()) return std::nullopt;
            const QString path = WithDefaultExtension(chosen.first(), request.defaultExt);
            if (ConfirmFileChoice(*this, request, path)) return path;
        }
    }
};

namespace {
WidgetPrompt& TheWidgetPrompt() {
    static WidgetPrompt prompt;
    return prompt;
}
Prompt* installed = nullptr;
}  // namespace

QPrinter* Prompt::DefaultPrinter() {
    static std::unique_ptr<QPrinter> printer;
    if (QPrinterInfo::defaultPrinter().isNull()) return nullptr;
    if (!printer) printer = std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    return printer.get();
}

Prompt& CurrentPrompt() { return installed != nullptr ? *installed : TheWidgetPrompt(); }

void SetPrompt(Prompt* prompt) { installed = prompt; }

void ShowFailure(const std::exception& e) {
    CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, QString::fromLocal8Bit(e.what()));
}

void ShowUnknownFailure() {
    CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, QStringLiteral("Unknown error"));
}

}  // namespace quillan
