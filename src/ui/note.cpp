/*
 * The driver file viewer. FormActivate fills the DriverMemo with the text that BuildDriverText
 * builds from the model's driver names and units and from the rows parsed out of the current
 * driver file. SetLines packs the lines into groups, and CountLines gives each unlaid block its
 * line count so that the scroll range is right at once. SaveFile asks for a name and writes
 * through SaveDriverText, and only after that does the chosen file become the context's driver
 * file. Close, Escape and the title bar all check the document's modified flag and offer to save
 * first.
 */
#include "ui/note.h"
#include "chart/qtext.h"
#include "ui/desktopmodel.h"

#include <QFont>
#include <QHBoxLayout>
#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <exception>

#include "files/driverfile.h"
#include "files/textfile.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "ui/errorhandler.h"
#include "ui/frontend.h"
#include "ui/prompt.h"
#include "ui/windows.h"

namespace quillan {

// The program's one viewer, or null. The destructor clears it only when it still points at the
// dialog being destroyed.
TFmNote* FmNote = nullptr;

namespace {

Prompt::FileRequest SaveDriverRequest() {
    Prompt::FileRequest r;
    r.title = QStringLiteral("Save Driver File as");
    r.defaultExt = QStringLiteral("drr");
    r.filter = QStringLiteral("Driver Files (*.drr);;All Files (*)");
    // The current driver file's name is offered first, so saving without a change of name
    // overwrites the file being viewed, after the overwrite question.
    r.fileName = Q(DriverFileName);
    // A folder that does not exist fails the save itself, with its message.
    r.folderMustExist = false;
    r.overwritePrompt = true;
    return r;
}

// The question before unsaved changes are dropped; true: save them.
bool AskToSave() {
    // Only Yes gives true; No, or any other answer, drops the changes.
    return CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::YesNo,
                                   QStringLiteral("The changes you made to the drivers are about to be lost. Do you "
                                                  "want to save the driver file before proceeding?")) ==
           Prompt::Answer::Yes;
}

}  // namespace

// ---- DriverMemo ----

DriverMemo::DriverMemo(QWidget* parent) : QPlainTextEdit(parent) {}

void DriverMemo::SetLines(QString text) {
    // Every LinesPerGroup-th '\n' stays a paragraph break and the others become line separators.
    // With 64 and a text of 130 lines (129 breaks), breaks 64 and 128 stay, which gives blocks of
    // 64, 64 and 2 lines.
    int lines = 0;
    for (QChar& c : text)
        if (c == u'\n' && ++lines % LinesPerGroup != 0) c = QChar::LineSeparator;
    setPlainText(text);
    // Runs before any block is laid out, so the scroll bars already cover every line.
    CountLines();
}

int DriverMemo::LineCount() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += static_cast<int>(block.text().count(QChar::LineSeparator)) + 1;
    return lines;
}

void DriverMemo::CountLines() {
    bool changed = false;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Blocks already laid out keep their real count; only the others get the estimate from
        // their separators.
        if (block.layout() != nullptr && block.layout()->lineCount() > 0) continue;  // laid out: known
        const int lines = static_cast<int>(block.text().count(QChar::LineSeparator)) + 1;
        // Nothing changes when the count already matches, so a repeated call on the same text
        // emits no signal.
        if (block.lineCount() != lines) {
            block.setLineCount(lines);
            changed = true;
        }
    }
    if (changed) {
        // The size change is emitted once, after all blocks are counted, rather than once per
        // block.
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        emit layout->documentSizeChanged(layout->documentSize());
    }
}

// A new width, a first showing or a new font lays the text out afresh,
// counting every block as one line until it is laid out again.
void DriverMemo::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    CountLines();
}

void DriverMemo::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    CountLines();
}

void DriverMemo::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    // A style change can change line metrics just as a font change can, so both re-estimate.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) CountLines();
}

// ---- TFmNote ----

TFmNote::TFmNote(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmNote"));
    setWindowTitle(QStringLiteral("Driver Variables - No driver file selected"));

    MoDrivers = new DriverMemo(this);
    MoDrivers->setObjectName(QStringLiteral("MoDrivers"));
    // Courier New at 8 points, with monospace fallbacks, so that the columns line up where that
    // font is missing. The TypeWriter hint and fixed pitch steer the font matcher to a monospace
    // face.
    QFont fixed(QStringLiteral("Courier New"), 8);
    fixed.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                       QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    MoDrivers->setFont(fixed);
    // Without wrapping, each row is one screen line, which is what CountLines' count of one line
    // per separator assumes.
    MoDrivers->setLineWrapMode(QPlainTextEdit::NoWrap);
    MoDrivers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MoDrivers->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MoDrivers->setFrameShape(QFrame::NoFrame);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    const auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(text), Panel1);
        b->setObjectName(QLatin1String(name));
        // No button becomes the default when it gets focus, so Return typed in the memo does not
        // press one.
        b->setAutoDefault(false);
        return b;
    };
    BtnChooseFile = button("C&hoose Driver File", "BtnChooseFile");
    BtnSaveFile = button("&Save File", "BtnSaveFile");
    BtnClose = button("&Close", "BtnClose");
    auto* bottom = new QHBoxLayout(Panel1);
    bottom->addWidget(BtnChooseFile);
    bottom->addStretch(1);
    bottom->addWidget(BtnSaveFile);
    bottom->addWidget(BtnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(MoDrivers, 1);
    layout->addWidget(Panel1);

    connect(BtnChooseFile, &QPushButton::clicked, this, Guarded([this] { BtnChooseFileClick(); }));
    connect(BtnSaveFile, &QPushButton::clicked, this, Guarded([this] { BtnSaveFileClick(); }));
    connect(BtnClose, &QPushButton::clicked, this, Guarded([this] { BtnCloseClick(); }));

    resize(640, 480);
}

TFmNote::~TFmNote() {
    if (FmNote == this) FmNote = nullptr;
}

int TFmNote::Execute() {
    FormActivate();
    // FormActivate runs on each opening, so the file is re-read and edits from an earlier opening
    // are gone.
    return CurrentPrompt().ShowModal(*this);
}

std::string TFmNote::BuildDriverText(const std::string& fileName, std::string& failure) {
    failure.clear();
    const int n = ModelDef.NumDrivers;
    // Each name and unit is followed by ", ". With drivers A and B, the first line is "Time, A, B,
    // "; the units line gets no line break of its own, and each data row begins with one, so the
    // text never ends in a line break.
    std::string text = "Time, ";
    for (int i = 1; i <= n; ++i) text += Drivers[i].Name + ", ";
    text += '\n';
    text += ModelDef.TimeUnit + ", ";
    for (int i = 1; i <= n; ++i) text += Drivers[i].Units + ", ";
    if (fileName.empty()) return text;
    try {
        // Opened for reading only (create is false). The rows are parsed into the context's
        // Drivers, whose Value fields are overwritten.
        OpenDriverFile(fileName, n, Drivers, false);
        double time = 0;
        // Room for a leading line break, for the time and MaxDrivers values at 32 bytes each, and
        // for ", " after each driver, with a small margin.
        char row[32 * (MaxDrivers + 1) + 2 * MaxDrivers + 4];
        // Ends when ParseDriverLine returns false. A throw from a bad row keeps the rows already
        // appended in text.
        while (ParseDriverLine(time, n, Drivers)) {
            char* out = row;
            *out++ = '\n';
            out = AppendGeneral(out, time);
            for (int i = 1; i <= n; ++i) {
                *out++ = ',';
                *out++ = ' ';
                out = AppendGeneral(out, Drivers[i].Value);
            }
            text.append(row, out);
        }
        CloseDriverFile();
    } catch (const std::exception& e) {
        // The partial text is still returned. A second failure while closing is swallowed so that
        // it cannot replace the first message.
        failure = e.what();
        try {
            CloseDriverFile();
        } catch (...) {
        }
    }
    return text;
}

void TFmNote::FormActivate() {
    MoDrivers->clear();
    setWindowTitle(DriverFileName.empty() ? QStringLiteral("Driver Variables - No driver file selected")
                                          : QStringLiteral("Driver Variables - ") + Q(DriverFileName));
    std::string failure;
    const std::string text = BuildDriverText(DriverFileName, failure);
    MoDrivers->SetLines(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Loading alone must not count as an edit, or closing would ask to save unchanged text.
    MoDrivers->document()->setModified(false);
    if (!failure.empty())
        CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, QString::fromLocal8Bit(failure.c_str()));
}

void TFmNote::SaveDriverText(const QString& text, const std::string& path) {
    const QByteArray bytes = text.toUtf8();
    TextWriter writer;
    writer.Open(path, TextWriter::Mode::Replace);
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    // Splits the UTF-8 bytes at '\n' and drops one '\r' before each break. "a\r\nb\n" writes "a"
    // and "b"; "a\n\nb" writes "a", "" and "b"; an empty text writes no line.
    while (start < size) {
        qsizetype end = bytes.indexOf('\n', start);
        const bool last = end < 0;
        if (last) end = size;
        qsizetype lineEnd = end;
        if (lineEnd > start && bytes[lineEnd - 1] == '\r') --lineEnd;
        writer.WriteLine(std::string_view(bytes.constData() + start, static_cast<size_t>(lineEnd - start)));
        start = end + 1;  // a text ending in a line break has no empty line after it
    }
    writer.Commit();
}

bool TFmNote::SaveFile() {
    // An empty result means the dialog was cancelled.
    const auto chosen = CurrentPrompt().SaveFile(this, SaveDriverRequest());
    if (!chosen) return false;
    try {
        SaveDriverText(MoDrivers->toPlainText(), chosen->toStdString());
    } catch (const std::exception& e) {
        // The driver file stays the one we had; the text stays for another try.
        ShowFailure(Exception("Cannot save the driver file " + chosen->toStdString() + ". " + e.what()));
        return false;
    }
    // Only a completed write makes the chosen name the driver file and clears NewDriverFile.
    DriverFileName = chosen->toStdString();
    NewDriverFile = false;
    MoDrivers->document()->setModified(false);
    return true;
}

void TFmNote::BtnSaveFileClick() {
    if (SaveFile()) done(QDialog::Accepted);
}

void TFmNote::BtnCloseClick() {
    // Closes when the text is unchanged, when the user declines to save, or when the save
    // succeeds; a cancelled or failed save keeps the viewer open.
    if (MoDrivers->document()->isModified() && AskToSave() && !SaveFile()) return;
    done(QDialog::Accepted);
}

void TFmNote::BtnChooseFileClick() {
    // The main window, when there is one, does the choosing. FormActivate then shows whatever file
    // is current, the old one if nothing was chosen, and drops any edits.
    if (FmShellMain != nullptr) FmShellMain->ChooseDriver(BtnChooseFile);
    FormActivate();
}

void TFmNote::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape is taken here, and it runs as a command so that a failure is reported
    // like one. Any other key goes to the dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        RunCommand([this] { BtnCloseClick(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFmNote::reject() {
    // An unchanged text closes with the Rejected result. Otherwise No closes Rejected, Yes closes
    // Accepted once the save succeeds, and a failed or cancelled save stays open.
    if (!MoDrivers->document()->isModified()) {
        QDialog::reject();
        return;
    }
    RunCommand([this] {
        if (!AskToSave()) {
            QDialog::reject();
        } else if (SaveFile()) {
            done(QDialog::Accepted);  // the driver file changed
        }
    });
}

}  // namespace quillan
