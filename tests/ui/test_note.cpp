// The driver file viewer: its caption, the text in normal form, the close
// question, saving (the new file becomes current; a failed or cancelled save
// keeps the viewer, its text and the driver file), and choosing another file.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTest>

#include <functional>

#include "files/driverfile.h"
#include "ui/desktopmodel.h"
#include "model/stypes.h"
#include "ui/note.h"
#include "window_fixture.h"

using namespace quillan;
using Answer = Prompt::Answer;

namespace {

// The two heading lines the viewer always shows above the rows, whatever the file's own first two
// lines hold; each ends in ", " and there is no final line break, so tests append rows as "\n"
// plus the row.
const QString kHeadings = QStringLiteral(
    "Time, CO2, N deposition, P inputs, temperature, \n"
    "years, MJ m-2 year-1, g N m-2 year-1, g P m-2 year-1, oC, ");
// The exact question recorded when the viewer closes with unsaved text; tests count how often it
// appears in prompt.MessageTexts().
const QString kLoseQuestion = QStringLiteral(
    "The changes you made to the drivers are about to be lost. Do you want to save the driver file before "
    "proceeding?");

// Uses the main window `w`, the recording `prompt` and the temporary folder behind Path from
// WindowTest; each test drives the viewer from inside the modal handler that Open installs.
class DriverViewerTest : public WindowTest {
protected:
    void SetUp() override {
        // The base setup has to run first, because the viewer instance is read only after it.
        WindowTest::SetUp();
        note = FmNote;
        ASSERT_NE(note, nullptr);
    }
    // Names `path` as the driver file through the main window's box.
    void NameDriver(const QString& path) {
        w->DriverBox->setText(path);
        w->ChooseDriver(w->DriverBox);
        // Records made while naming the file are cleared so they do not count against what the
        // test itself expects.
        prompt.ClearRecords();
    }
    QString MakeDriverFile(const QString& name, const QString& text) {
        const QString path = Path(name);
        WriteAll(path, text);
        return path;
    }
    // Opens the viewer from the Edit menu; `during` acts on it.
    int Open(std::function<int()> during, QAction* command = nullptr) {
        int result = -1;
        prompt.modalHandlers.push_back([&, during](QDialog&) {
            result = during();
            return result;
        });
        (command ? command : w->MIEditDrv)->trigger();
        return result;
    }
    int Click(QPushButton* button) {
        button->click();
        // -1 means the viewer is still open; otherwise the dialog's result, Accepted or Rejected.
        return note->isVisible() ? -1 : note->result();
    }
    QString Text() const { return note->MoDrivers->toPlainText(); }
    void TypeAtEnd(const QString& text) {
        // Real key presses are sent so the document becomes modified as it would for a user.
        // Splitting "\n5, 6" gives "" and "5, 6": nothing is typed first, then Return and the row.
        // A trailing "\n" ends with one more Return.
        note->MoDrivers->moveCursor(QTextCursor::End);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(note->MoDrivers, Qt::Key_Return);
            QTest::keyClicks(note->MoDrivers, lines[i]);
        }
    }

    TFmNote* note = nullptr;
};

// With no driver file, the caption names none, only the headings show, the text starts unmodified
// and closing asks nothing.
TEST_F(DriverViewerTest, WithoutAFileOnlyTheHeadingsShow) {
    Open([&] {
        EXPECT_EQ(note->windowTitle(), QStringLiteral("Driver Variables - No driver file selected"));
        EXPECT_EQ(Text(), kHeadings);
        EXPECT_FALSE(note->MoDrivers->document()->isModified());
        return Click(note->BtnClose);
    });
    EXPECT_TRUE(prompt.messages.empty());
}

// Every row rebuilt from its numbers: normal form, the time's sign kept,
// trailing commas dropped, the headings from the model whatever the file has.
TEST_F(DriverViewerTest, RowsShowInNormalFormUnderTheModelsHeadings) {
    // The headings "a, b" and "c" are replaced by the model's. Traced: "0.50" shows as 0.5, "3e2"
    // as 300, "-1.5E1" as -15, "1e-5" as 1E-5, "1e20" as 1E20. The trailing "," and ", " on the
    // last two rows are dropped.
    const QString path = MakeDriverFile(QStringLiteral("odd.drr"),
                                        QStringLiteral("a, b\r\nc\r\n"
                                                       "0.50, 1.0, 2, 3e2, 4\r\n"
                                                       "-1.5E1,  0.000125 ,1e-5,-2.50, 1e20,\r\n"
                                                       "20, 5, 6, 7, 8, \r\n"));
    NameDriver(path);
    // Set beforehand so the test can see that closing the viewer clears it, along with RunReady.
    OutputReady = true;
    const int result = Open([&] {
        EXPECT_EQ(note->windowTitle(), QStringLiteral("Driver Variables - ") + path);
        EXPECT_EQ(Text(), kHeadings + QStringLiteral("\n0.5, 1, 2, 300, 4"
                                                     "\n-15, 0.000125, 1E-5, -2.5, 1E20"
                                                     "\n20, 5, 6, 7, 8"));
        EXPECT_TRUE(note->MoDrivers->font().fixedPitch());
        EXPECT_EQ(note->MoDrivers->lineWrapMode(), QPlainTextEdit::NoWrap);
        return Click(note->BtnClose);
    });
    EXPECT_TRUE(prompt.messages.empty()) << "closing without changes asks nothing";
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(OutputReady);
    EXPECT_FALSE(RunReady);
    // The drivers hold the last row's values.
    EXPECT_EQ(Drivers[4].Value, 8);
}

TEST_F(DriverViewerTest, ARowWrittenByTheProgramShowsWithoutItsTrailingComma) {
    // The four values after the time are set; the time, 3, is passed to WriteDriverLine.
    Drivers[1].Value = 350;
    Drivers[2].Value = 0.5;
    Drivers[3].Value = 0;
    Drivers[4].Value = -1.25;
    // Kept as std::string because the driver file functions take one.
    const std::string path = Path(QStringLiteral("written.drr")).toStdString();
    OpenDriverFile(path, ModelDef.NumDrivers, Drivers, true);
    WriteDriverLine(3, ModelDef.NumDrivers, Drivers);
    CloseDriverFile();
    NameDriver(QString::fromStdString(path));
    Open([&] {
        EXPECT_EQ(Text(), kHeadings + QStringLiteral("\n3, 350, 0.5, 0, -1.25"));
        return Click(note->BtnClose);
    });
}

TEST_F(DriverViewerTest, UnreadableFilesAreReportedAndTheRowsReadStay) {
    struct Case {
        const char* label;
        QString content;  // empty: no such file
        QString rows;
        QString message;
    };
    // In each case the rows read before the bad line stay shown and exactly one message is
    // recorded. In "no comma" the third row follows the bad one and is never shown.
    const Case cases[] = {
        {"missing", QString(), QString(), QStringLiteral("Cannot read driver file. File does not exist.")},
        {"no comma", QStringLiteral("h\r\nu\r\n1, 2, 3, 4, 5\r\n2 3 4 5 6\r\n3, 4, 5, 6, 7\r\n"),
         QStringLiteral("\n1, 2, 3, 4, 5"), QStringLiteral("Error reading driver file. Comma not found.")},
        {"not a number", QStringLiteral("h\r\nu\r\n1, 2, 3, 4, 5\r\n2, x, 4, 5, 6\r\n"),
         QStringLiteral("\n1, 2, 3, 4, 5"), QStringLiteral("'x' is not a valid floating point value")},
    };
    for (const Case& c : cases) {
        // Every case uses the same path, so it is removed first so that "missing" really has no
        // file.
        const QString path = Path(QStringLiteral("case.drr"));
        QFile::remove(path);
        if (!c.content.isEmpty()) WriteAll(path, c.content);
        // The name is set directly, not through the main window's box.
        DriverFileName = path.toStdString();
        prompt.ClearRecords();
        Open([&] {
            EXPECT_EQ(Text(), kHeadings + c.rows) << c.label;
            return Click(note->BtnClose);
        });
        EXPECT_EQ(prompt.MessageTexts(), QStringList{c.message}) << c.label;
    }
    // The channel was closed: the file can be read again.
    Open([&] {
        EXPECT_EQ(Text(), kHeadings + QStringLiteral("\n1, 2, 3, 4, 5"));
        return Click(note->BtnClose);
    });
}

TEST_F(DriverViewerTest, ClosingAfterTypingAsksAndNoDropsTheChanges) {
    const QString path = MakeDriverFile(QStringLiteral("d.drr"), QStringLiteral("h\r\nu\r\n0, 1, 2, 3, 4\r\n"));
    NameDriver(path);
    const QString before = ReadAll(path);
    // Answers are given to questions in order; No here means close without saving.
    prompt.answers = {Answer::No};
    const int result = Open([&] {
        TypeAtEnd(QStringLiteral("\n5, 6, 7, 8, 9"));
        EXPECT_TRUE(note->MoDrivers->document()->isModified());
        return Click(note->BtnClose);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(prompt.MessageTexts(), QStringList{kLoseQuestion});
    // Answering No must not open a save dialog, and the file keeps its old bytes.
    EXPECT_TRUE(prompt.fileRequests.empty());
    EXPECT_EQ(ReadAll(path), before);
    // The next opening shows the file again.
    Open([&] {
        EXPECT_EQ(Text(), kHeadings + QStringLiteral("\n0, 1, 2, 3, 4"));
        return Click(note->BtnClose);
    });
}

TEST_F(DriverViewerTest, SavingUnderANewNameMakesItTheDriverFile) {
    const QString path = MakeDriverFile(QStringLiteral("d.drr"), QStringLiteral("h\r\nu\r\n0, 1, 2, 3, 4\r\n"));
    NameDriver(path);
    // Set true beforehand to show that a successful save clears it.
    NewDriverFile = true;
    const QString before = ReadAll(path);
    const QString saved = Path(QStringLiteral("edited.drr"));
    // The name the save dialog will return.
    prompt.files = {saved};
    const int result = Open([&] {
        // The trailing "\n" leaves the text ending in a line break, which the expected file below
        // checks adds no empty line.
        TypeAtEnd(QStringLiteral("\n-10, 5, 6, 7, 8\n"));
        return Click(note->BtnSaveFile);
    }, w->MIEditDrvFile);
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(prompt.fileRequests.size(), 1u);
    const auto& request = prompt.fileRequests[0].request;
    EXPECT_TRUE(prompt.fileRequests[0].save);
    EXPECT_EQ(request.title, QStringLiteral("Save Driver File as"));
    EXPECT_EQ(request.defaultExt, QStringLiteral("drr"));
    // The dialog starts at the current driver file.
    EXPECT_EQ(request.fileName, path);
    EXPECT_TRUE(request.overwritePrompt);
    // Every line ends in CR LF; the text's own last line break adds no line.
    EXPECT_EQ(ReadAll(saved), QStringLiteral("Time, CO2, N deposition, P inputs, temperature, \r\n"
                                             "years, MJ m-2 year-1, g N m-2 year-1, g P m-2 year-1, oC, \r\n"
                                             "0, 1, 2, 3, 4\r\n"
                                             "-10, 5, 6, 7, 8\r\n"));
    EXPECT_EQ(ReadAll(path), before) << "the old file is untouched";
    EXPECT_EQ(DriverFileName, saved.toStdString());
    EXPECT_FALSE(NewDriverFile);
    EXPECT_EQ(w->DriverBox->text(), saved);
    // The saved file reads back as the same rows.
    Open([&] {
        EXPECT_EQ(Text(), kHeadings + QStringLiteral("\n0, 1, 2, 3, 4\n-10, 5, 6, 7, 8"));
        return Click(note->BtnClose);
    });
}

TEST_F(DriverViewerTest, YesToTheCloseQuestionSavesOverTheFile) {
    const QString path = MakeDriverFile(QStringLiteral("d.drr"), QStringLiteral("h\r\nu\r\n0, 1, 2, 3, 4\r\n"));
    NameDriver(path);
    prompt.answers = {Answer::Yes};
    prompt.files = {path};
    Open([&] {
        note->MoDrivers->setPlainText(Text().replace(QStringLiteral("0, 1"), QStringLiteral("0, 9")));
        // The flag is set by hand after replacing the text, so closing asks the question.
        note->MoDrivers->document()->setModified(true);
        return Click(note->BtnClose);
    });
    // Yes followed by the dialog's name, the same path, writes the changed row over the file.
    EXPECT_TRUE(ReadAll(path).endsWith(QStringLiteral("0, 9, 2, 3, 4\r\n")));
    // No file with ".tmp" in its name may remain in the folder after the save.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp")).size(), 0);
}

// A save that fails keeps the viewer open with the typed text, and the driver
// file is still the one named before.
TEST_F(DriverViewerTest, AFailedSaveKeepsTheViewerItsTextAndTheDriverFile) {
    const QString path = MakeDriverFile(QStringLiteral("d.drr"), QStringLiteral("h\r\nu\r\n0, 1, 2, 3, 4\r\n"));
    NameDriver(path);
    NewDriverFile = true;
    const QString nowhere = Path(QStringLiteral("no/such/folder/x.drr"));
    // First the save dialog returns a path whose folder does not exist; then std::nullopt, a
    // cancelled dialog.
    prompt.files = {nowhere, std::nullopt};
    // OK acknowledges the failure message; Yes answers the first close question, whose save dialog
    // is then cancelled.
    prompt.answers = {Answer::OK, Answer::Yes};
    int result = 0;
    Open([&] {
        TypeAtEnd(QStringLiteral("\n7, 7, 7, 7, 7"));
        const QString typed = Text();
        EXPECT_EQ(Click(note->BtnSaveFile), -1) << "still open";
        EXPECT_EQ(Text(), typed);
        EXPECT_TRUE(note->MoDrivers->document()->isModified());
        // A cancelled dialog, from the close question: still open too.
        EXPECT_EQ(Click(note->BtnClose), -1);
        EXPECT_EQ(Text(), typed);
        note->close();  // the title-bar button, answered No below
        result = note->result();
        return result;
    });
    // The failure names the file and the system's reason.
    EXPECT_EQ(prompt.MessageTexts(),
              (QStringList{QStringLiteral("Cannot save the driver file ") + nowhere + QStringLiteral(". File not found"),
                           kLoseQuestion, kLoseQuestion}));
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(DriverFileName, path.toStdString());
    EXPECT_TRUE(NewDriverFile);
    // Nothing was created at the failed path.
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

TEST_F(DriverViewerTest, TheTitleBarButtonWithoutChangesIsCancelAndEscapeIsClose) {
    const QString path = MakeDriverFile(QStringLiteral("d.drr"), QStringLiteral("h\r\nu\r\n0, 1, 2, 3, 4\r\n"));
    NameDriver(path);
    OutputReady = true;
    EXPECT_EQ(Open([&] {
                  // With no changes, the title-bar close ends the dialog as Rejected without
                  // asking and leaves OutputReady alone.
                  note->close();
                  return note->result();
              }),
              QDialog::Rejected);
    EXPECT_TRUE(OutputReady) << "nothing changed";
    prompt.answers = {Answer::No};
    EXPECT_EQ(Open([&] {
                  TypeAtEnd(QStringLiteral("x"));
                  // Escape with typed text asks the close question; with No it ends as Accepted.
                  QTest::keyClick(note, Qt::Key_Escape);
                  return note->isVisible() ? -1 : note->result();
              }),
              QDialog::Accepted);
    EXPECT_EQ(prompt.MessageTexts(), QStringList{kLoseQuestion});
}

TEST_F(DriverViewerTest, ChoosingAnotherFileShowsItAndANewNameCreatesIt) {
    const QString first = MakeDriverFile(QStringLiteral("a.drr"), QStringLiteral("h\r\nu\r\n0, 1, 2, 3, 4\r\n"));
    NameDriver(first);
    const QString second = Path(QStringLiteral("new.drr"));
    // The open dialog returns a name that does not exist yet.
    prompt.files = {second};
    Open([&] {
        TypeAtEnd(QStringLiteral("\n9, 9, 9, 9, 9"));
        // Choosing another file drops the typed text without asking, which the empty message list
        // after Open confirms.
        note->BtnChooseFile->click();
        EXPECT_EQ(prompt.fileRequests.size(), 1u);
        EXPECT_EQ(prompt.fileRequests[0].request.title, QStringLiteral("Open Driver File"));
        EXPECT_EQ(note->windowTitle(), QStringLiteral("Driver Variables - ") + second);
        // A file that did not exist shows a single row of zeros under the headings.
        EXPECT_EQ(Text(), kHeadings + QStringLiteral("\n0, 0, 0, 0, 0"));
        EXPECT_FALSE(note->MoDrivers->document()->isModified()) << "the typed text is dropped";
        return Click(note->BtnClose);
    });
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(DriverFileName, second.toStdString());
    // The chosen name is not an existing file, so it is marked new.
    EXPECT_TRUE(NewDriverFile);
    EXPECT_EQ(w->DriverBox->text(), second);
}

// A long file: every row shows on a line of its own, the scroll bars know
// every line before it is laid out, and saving gives the same rows back.
TEST_F(DriverViewerTest, ALongFileShowsEveryRowAndSavesThemAsTheyWere) {
    // The file's 1000 rows each end in ", ", which the shown text drops.
    QString file = QStringLiteral("h\r\nu\r\n"), shown = kHeadings;
    for (int i = 0; i < 1000; ++i) {
        file += QStringLiteral("%1, %2, 1, 0.05, 11, \r\n").arg(i).arg(280 + i);
        shown += QStringLiteral("\n%1, %2, 1, 0.05, 11").arg(i).arg(280 + i);
    }
    const QString path = MakeDriverFile(QStringLiteral("long.drr"), file);
    NameDriver(path);
    const QString saved = Path(QStringLiteral("long2.drr"));
    prompt.files = {saved};
    Open([&] {
        EXPECT_EQ(Text(), shown);
        // 1002 is the two headings plus 1000 rows; with no wrapping the edit's own count and the
        // document's laid-out count must agree.
        EXPECT_EQ(note->MoDrivers->LineCount(), 1002);
        EXPECT_EQ(note->MoDrivers->document()->lineCount(), 1002) << "lines, not blocks";
        // A wider window makes the text lay out again; the count must not change.
        note->resize(note->width() + 40, note->height());
        QApplication::processEvents();
        EXPECT_EQ(note->MoDrivers->document()->lineCount(), 1002) << "after a new width";
        // A line typed in the middle of a group is a line of its own.
        QTextCursor cursor(note->MoDrivers->document());
        // Moving down 100 lines from the start lands on line index 100, row 98, since indexes 0
        // and 1 are headings. Return at its end puts the new row at index 101, matching the insert
        // below.
        cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, 100);
        cursor.movePosition(QTextCursor::EndOfLine);
        note->MoDrivers->setTextCursor(cursor);
        QTest::keyClick(note->MoDrivers, Qt::Key_Return);
        QTest::keyClicks(note->MoDrivers, QStringLiteral("98.5, 1, 2, 3, 4"));
        return Click(note->BtnSaveFile);
    });
    QStringList lines = shown.split(QLatin1Char('\n'));
    lines.insert(101, QStringLiteral("98.5, 1, 2, 3, 4"));
    // Every line, headings included, ends in CR LF in the saved file.
    EXPECT_EQ(ReadAll(saved), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

TEST(DriverTextSave, LinesEndInCarriageReturnAndLineFeed) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("t.drr")).toStdString();
    struct Case {
        QString text;
        QByteArray file;
    };
    // A single final break ends the last line rather than adding one, an empty line between or at
    // the end is kept, an existing CR LF is not doubled, and empty text gives an empty file.
    const Case cases[] = {
        {QStringLiteral("a\nb"), "a\r\nb\r\n"},
        {QStringLiteral("a\nb\n"), "a\r\nb\r\n"},
        {QStringLiteral("a\n\nb\n\n"), "a\r\n\r\nb\r\n\r\n"},
        {QStringLiteral("a\r\nb"), "a\r\nb\r\n"},
        {QString(), ""},
    };
    for (const Case& c : cases) {
        // Each case writes over the same path, and the file is read back fresh each time.
        TFmNote::SaveDriverText(c.text, path);
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.file) << c.text.toStdString();
    }
}

}  // namespace
