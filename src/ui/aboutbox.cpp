/*
 * Builds the About dialog from two framed panels, one for the shell and one for the current model,
 * with a centred OK button that accepts. The constructor fills both panels with fixed text.
 * FillFromModel then overwrites the title, the model's name and version, and its contact box from
 * ModelDef. Two file-local helpers make the bold headings and the borderless read-only text boxes
 * used in both panels.
 */
#include "ui/aboutbox.h"
#include "ui/desktopmodel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "model/stypes.h"
#include "ui/prompt.h"

namespace quillan {

namespace {

const char* const kFunding =
    "Quillan is free software developed and maintained by the Quillan developers "
    "as a community project. Its development is supported by the contributions "
    "of its users; no grant or institution funds it.";

// Returns a read-only, frameless, word-wrapping text box whose background takes the parent's
// window colour, so it reads like label text. The parent must not be null, since its palette is
// read.
QPlainTextEdit* PlainMemo(QWidget* parent, const QString& text) {
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // No inner margin: the lines start where the labels above them start.
    memo->document()->setDocumentMargin(0);
    QPalette palette = memo->palette();
    palette.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    memo->setPalette(palette);
    return memo;
}

QLabel* Heading(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Scales the label's default point size, so 9 points becomes 14.4, and makes it bold.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    CenterOnScreen(*this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* left = new QFrame(this);
    left->setFrameShape(QFrame::StyledPanel);
    Label4 = Heading(left, QStringLiteral("Simulation Shell"));
    Label2 = new QLabel(QStringLiteral("The Quillan developers"), left);
    Label3 = new QLabel(QStringLiteral("Quillan Application"), left);
    Label1 = new QLabel(QStringLiteral("Version 6.4.4.8"), left);
    Memo2 = PlainMemo(left, QStringLiteral("For more information contact:\n"
                                           "The Quillan developers\n"
                                           "Quillan project issue tracker\n"
                                           "quillan-users mailing list"));
    // The funding text is a Latin-1 literal and is converted as such.
    Memo3 = PlainMemo(left, QString::fromLatin1(kFunding));
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(Label4);
    leftLayout->addWidget(Label2);
    leftLayout->addWidget(Label3);
    leftLayout->addWidget(Label1);
    // Extra height is split 2 to 1 between the contact box and the funding box.
    leftLayout->addWidget(Memo2, 2);
    leftLayout->addWidget(Memo3, 1);

    auto* right = new QFrame(this);
    right->setFrameShape(QFrame::StyledPanel);
    Label5 = Heading(right, QStringLiteral("Current Model"));
    LblModel = new QLabel(QStringLiteral("A Model"), right);
    LblVersion = new QLabel(QStringLiteral("Version 1.0.0"), right);
    MoContact = PlainMemo(right, QStringLiteral("For more information contact:"));
    Memo1 = PlainMemo(right, QString::fromLatin1(kFunding));
    // Hidden, so it takes no room and MoContact holds the only stretch left in the right panel.
    Memo1->hide();
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(Label5);
    rightLayout->addWidget(LblModel);
    rightLayout->addWidget(LblVersion);
    rightLayout->addWidget(MoContact, 2);
    rightLayout->addWidget(Memo1, 1);

    Label4->setObjectName(QStringLiteral("Label4"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo3->setObjectName(QStringLiteral("Memo3"));
    Label5->setObjectName(QStringLiteral("Label5"));
    LblModel->setObjectName(QStringLiteral("LblModel"));
    LblVersion->setObjectName(QStringLiteral("LblVersion"));
    MoContact->setObjectName(QStringLiteral("MoContact"));
    Memo1->setObjectName(QStringLiteral("Memo1"));

    BtnOK = new QPushButton(QStringLiteral("&OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* panels = new QHBoxLayout;
    // Equal stretch on both panels, so they share the width evenly.
    panels->addWidget(left, 1);
    panels->addWidget(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panels, 1);
    layout->addLayout(buttons);
    setFixedSize(748, 438);
}

void TAboutBox::FillFromModel() {
    // The title becomes "About " followed by the model name; for a model named Pond it reads
    // "About Pond".
    setWindowTitle(QStringLiteral("About ") + QString::fromStdString(ModelDef.ModelName));
    LblModel->setText(QString::fromStdString(ModelDef.ModelName));
    LblVersion->setText(QString::fromStdString(ModelDef.ModelVersion));
    // Rebuilt from the first line each time, so the contact lines appear once.
    QStringList lines{QStringLiteral("For more information contact:")};
    // Each of the four contact fields becomes its own line after the heading, even when empty, so
    // the box always holds five lines and an empty field shows as a blank line.
    for (const std::string* line : {&ModelDef.ContactName, &ModelDef.ContactAddress1,
                                    &ModelDef.ContactAddress2, &ModelDef.ContactAddress3})
        lines << QString::fromStdString(*line);
    MoContact->setPlainText(lines.join(QLatin1Char('\n')));
}

}  // namespace quillan
