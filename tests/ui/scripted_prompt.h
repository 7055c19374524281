// A prompt for window tests: answers message boxes and file dialogs from
// queues, runs modal dialogs through handlers, records every question, and
// never blocks.
//
//   ScriptedPrompt prompt;               // installs itself, uninstalls on exit
//   prompt.answers.push_back(quillan::Prompt::Answer::Yes);
//   prompt.files.push_back("/tmp/a.par");     // std::nullopt = dialog cancelled
//   prompt.modalHandlers.push_back([](QDialog& d) { return int(QDialog::Accepted); });
//   ... exercise the window ...
//   EXPECT_EQ(prompt.messages.size(), 1u);
//
// A question with no scripted answer gets a default (OK for OK-only boxes,
// otherwise Cancel or No; nullopt for a file dialog; Rejected for a modal
// window) and is recorded in `unanswered` so a test can notice it.
#pragma once

#include "ui/prompt.h"
#include "ui/desktopmodel.h"

#include <QApplication>
#include <QDialog>
#include <QPrinter>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ScriptedPrompt : public quillan::Prompt {
public:
    struct MessageRecord {
        Kind kind;
        Buttons buttons;
        QString text;
        Answer answer;
    };
    struct FileRecord {
        bool save;
        FileRequest request;
        std::optional<QString> answer;
    };
    struct ModalRecord {
        QString className;    // metaObject()->className()
        QString windowTitle;
        int result;
    };

    // Answers for Message(), taken front first.
    std::deque<Answer> answers;
    // Answers for OpenFile()/SaveFile(), taken front first; nullopt = cancel.
    std::deque<std::optional<QString>> files;
    // Handlers for ShowModal(), taken front first; each returns the dialog's
    // result. The dialog is visible while the handler runs.
    std::deque<std::function<int(QDialog&)>> modalHandlers;
    // Counts Beep() calls.
    int beeps = 0;
    // Printing "to the default printer" writes this PDF file; with no file
    // named the program finds no printer (and the question is recorded).
    QString printFile;
    // Called with each message's text before it is answered (e.g. to act
    // while the question is up).
    std::function<void(const QString&)> onMessage;

    // What was asked, in order.
    std::vector<MessageRecord> messages;
    std::vector<FileRecord> fileRequests;
    std::vector<ModalRecord> modals;
    // Questions that found no scripted answer.
    QStringList unanswered;

    explicit ScriptedPrompt(bool install = true) : installed_(install) {
        if (installed_) quillan::SetPrompt(this);
    }
    ~ScriptedPrompt() override {
        if (installed_) quillan::SetPrompt(nullptr);
    }
    ScriptedPrompt(const ScriptedPrompt&) = delete;
    ScriptedPrompt& operator=(const ScriptedPrompt&) = delete;

    Answer Message(Kind kind, Buttons buttons, const QString& text) override {
        if (onMessage) onMessage(text);
        Answer answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        } else {
            answer = DefaultAnswer(buttons);
            if (buttons != Buttons::OK) unanswered << QStringLiteral("message: ") + text;
        }
        messages.push_back({kind, buttons, text, answer});
        return answer;
    }

    std::optional<QString> OpenFile(QWidget*, const FileRequest& request) override {
        return File(false, request);
    }
    std::optional<QString> SaveFile(QWidget*, const FileRequest& request) override {
        return File(true, request);
    }

    int ShowModal(QDialog& dialog) override {
        int result = QDialog::Rejected;
        // Placed and shown as the program's own prompt would, so that its
        // show handlers run as they would for exec().
        quillan::PlaceModal(dialog);
        dialog.show();
        QApplication::processEvents();
        if (!modalHandlers.empty()) {
            auto handler = std::move(modalHandlers.front());
            modalHandlers.pop_front();
            result = handler(dialog);
        } else {
            unanswered << QStringLiteral("modal: ") + dialog.metaObject()->className();
        }
        dialog.hide();
        modals.push_back({QString::fromLatin1(dialog.metaObject()->className()), dialog.windowTitle(), result});
        return result;
    }

    void Beep() override { ++beeps; }

    QPrinter* DefaultPrinter() override {
        if (printFile.isEmpty()) {
            unanswered << QStringLiteral("printer");
            return nullptr;
        }
        if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer_->setOutputFormat(QPrinter::PdfFormat);
        printer_->setOutputFileName(printFile);
        return printer_.get();
    }

    // Texts of the recorded messages, for compact expectations.
    QStringList MessageTexts() const {
        QStringList out;
        for (const auto& m : messages) out << m.text;
        return out;
    }

    // Clears the records (not the queues).
    void ClearRecords() {
        messages.clear();
        fileRequests.clear();
        modals.clear();
        unanswered.clear();
        beeps = 0;
    }

private:
    static Answer DefaultAnswer(Buttons buttons) {
        switch (buttons) {
        case Buttons::OK: return Answer::OK;
        case Buttons::OKCancel: return Answer::Cancel;
        case Buttons::YesNo: return Answer::No;
        case Buttons::YesNoCancel: return Answer::Cancel;
        }
        return Answer::Cancel;
    }

    std::optional<QString> File(bool save, const FileRequest& request) {
        std::optional<QString> answer;
        if (!files.empty()) {
            answer = files.front();
            files.pop_front();
        } else {
            unanswered << QStringLiteral("file: ") + request.title;
        }
        fileRequests.push_back({save, request, answer});
        return answer;
    }

    bool installed_;
    std::unique_ptr<QPrinter> printer_;
};
