// The widget prompt's own boxes and dialogs, answered by a timer that finds
// the modal widget; the toolkit's dialogs, never the desktop's.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "ui/prompt.h"

using namespace quillan;
using Answer = Prompt::Answer;

namespace {

// Waits (inside the modal loop) for a modal widget of type T and hands it to
// `act`. Gives up after five seconds and rejects every open dialog, so a
// test can fail but never hang.
template <class T>
void WhenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    const QDeadlineTimer deadline(5000);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, act] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        }
    });
    timer->start();
}

}  // namespace

TEST(WidgetPrompt, MessageBoxesMapTheirButtons) {
    SetPrompt(nullptr);
    struct Case {
        Prompt::Buttons buttons;
        QMessageBox::StandardButton click;
        Answer answer;
        QMessageBox::Icon icon;
        Prompt::Kind kind;
    };
    const Case cases[] = {
        {Prompt::Buttons::OK, QMessageBox::Ok, Answer::OK, QMessageBox::Information, Prompt::Kind::Information},
        {Prompt::Buttons::OKCancel, QMessageBox::Cancel, Answer::Cancel, QMessageBox::Warning, Prompt::Kind::Warning},
        {Prompt::Buttons::YesNo, QMessageBox::No, Answer::No, QMessageBox::Question, Prompt::Kind::Confirmation},
        {Prompt::Buttons::YesNoCancel, QMessageBox::Yes, Answer::Yes, QMessageBox::Critical, Prompt::Kind::Error},
        {Prompt::Buttons::YesNoCancel, QMessageBox::Cancel, Answer::Cancel, QMessageBox::Critical, Prompt::Kind::Error},
    };
    for (const Case& c : cases) {
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QString seenText;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            seenIcon = box->icon();
            seenText = box->text();
            box->button(c.click)->click();
        });
        EXPECT_EQ(CurrentPrompt().Message(c.kind, c.buttons, QStringLiteral("question")), c.answer);
        EXPECT_EQ(seenIcon, c.icon);
        EXPECT_EQ(seenText, QStringLiteral("question"));
    }
}

TEST(WidgetPrompt, FileDialogsAreTheToolkitsAndAskBeforeCreatingOrReplacing) {
    SetPrompt(nullptr);
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.par");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    Prompt::FileRequest open;
    open.title = QStringLiteral("Choose Parameter File");
    open.filter = QStringLiteral("Parameter FIles (*.par);;All Files (*)");
    open.defaultExt = QStringLiteral("par");
    open.createPrompt = true;

    // A new name: the dialog, then the create question answered Yes.
    QString title, suffix;
    bool native = true;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        title = d->windowTitle();
        suffix = d->defaultSuffix();
        native = !d->testOption(QFileDialog::DontUseNativeDialog);
        d->selectFile(dir.filePath("fresh"));
        WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        static_cast<QDialog*>(d)->accept();  // as the Open or Save button does
    });
    const auto created = CurrentPrompt().OpenFile(nullptr, open);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, dir.filePath("fresh.par"));
    EXPECT_EQ(title, open.title);
    EXPECT_EQ(suffix, QStringLiteral("par"));
    EXPECT_FALSE(native);

    // Cancelling the dialog gives nothing.
    WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(CurrentPrompt().OpenFile(nullptr, open).has_value());

    // Saving over a file: No goes back to the dialog, which is then cancelled.
    Prompt::FileRequest save;
    save.title = QStringLiteral("Save Parameter File");
    save.defaultExt = QStringLiteral("par");
    save.overwritePrompt = true;
    save.fileName = existing;
    int questions = 0;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(QDir(d->directory()).absolutePath(), QDir(dir.path()).absolutePath())
            << "opens on the current name's folder";
        d->selectFile(existing);
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            ++questions;
            box->button(QMessageBox::No)->click();
            WhenModal<QFileDialog>([](QFileDialog* again) { again->reject(); });
        });
        static_cast<QDialog*>(d)->accept();  // as the Open or Save button does
    });
    EXPECT_FALSE(CurrentPrompt().SaveFile(nullptr, save).has_value());
    EXPECT_EQ(questions, 1);
}

TEST(WidgetPrompt, ShowModalRunsTheDialogAndReturnsItsResult) {
    SetPrompt(nullptr);
    QDialog dialog;
    dialog.resize(200, 100);
    WhenModal<QDialog>([](QDialog* d) { d->accept(); });
    EXPECT_EQ(CurrentPrompt().ShowModal(dialog), int(QDialog::Accepted));
    WhenModal<QDialog>([](QDialog* d) { d->reject(); });
    EXPECT_EQ(CurrentPrompt().ShowModal(dialog), int(QDialog::Rejected));
}
