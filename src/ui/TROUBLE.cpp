/*
 * Draws the error window. TroubleImage paints a cup of tea into a pixmap and emits clicked when
 * the left button is released over it. TFmTrouble shows a failed run's message beside the picture
 * in a grey text box. ShowError fills the box and opens the window modally through the current
 * prompt, and a click on the picture opens a second message through the same prompt.
 */
#include "ui/TROUBLE.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/errorhandler.h"
#include "ui/prompt.h"

namespace quillan {

TroubleImage::TroubleImage(QWidget* parent) : QLabel(parent) {
    setFixedSize(212, 201);
    // The pixmap is drawn at the label's fixed size, so DrawPicture's scale factors are 1 here.
    setPixmap(DrawPicture(212, 201));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click me"));
}

QPixmap TroubleImage::DrawPicture(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(QColor(250, 244, 230));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing uses a 212 by 201 design grid, and other sizes stretch it; for example, 106 by 100
    // gives factors 0.5 and about 0.4975.
    p.scale(width / 212.0, height / 201.0);

    // Saucer.
    p.setPen(QPen(QColor(90, 70, 50), 2));
    p.setBrush(QColor(225, 225, 235));
    p.drawEllipse(QRectF(36, 150, 140, 26));

    // Cup body.
    QPainterPath cup;
    cup.moveTo(52, 78);
    cup.lineTo(160, 78);
    cup.cubicTo(158, 130, 140, 160, 106, 162);
    cup.cubicTo(72, 160, 54, 130, 52, 78);
    p.setBrush(QColor(70, 140, 200));
    p.drawPath(cup);

    // Handle.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(70, 140, 200), 9));
    // Qt angles are in sixteenths of a degree. The handle arc starts at -100 degrees and sweeps
    // 220 degrees counter-clockwise, so it spans the right side of its circle.
    p.drawArc(QRectF(146, 90, 40, 40), -100 * 16, 220 * 16);

    // Tea surface.
    p.setPen(QPen(QColor(90, 70, 50), 2));
    p.setBrush(QColor(160, 100, 50));
    p.drawEllipse(QRectF(52, 70, 108, 16));

    // A smile on the cup.
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(88, 108), 4, 5);
    p.drawEllipse(QPointF(124, 108), 4, 5);
    p.setBrush(Qt::NoBrush);
    // The negative span draws clockwise from -20 to -160 degrees, across the lower half, so the
    // arc curves down like a smile.
    p.drawArc(QRectF(86, 112, 40, 24), -20 * 16, -140 * 16);

    // Steam.
    p.setPen(QPen(QColor(150, 150, 150), 3));
    for (int i = 0; i < 3; ++i) {
        QPainterPath steam;
        // Draws three wisps at x = 78, 104 and 130, each an S curve rising from y 60 to 20.
        const double x = 78 + i * 26;
        steam.moveTo(x, 60);
        steam.cubicTo(x - 10, 48, x + 10, 36, x, 20);
        p.drawPath(steam);
    }
    return pixmap;
}

void TroubleImage::mouseReleaseEvent(QMouseEvent* event) {
    // A click counts only if the release is still inside the picture, so dragging off it cancels
    // the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

TFmTrouble::TFmTrouble(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmTrouble"));
    setWindowTitle(QStringLiteral("Error"));
    // The stays-on-top flag keeps the error above the other windows.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    Image1 = new TroubleImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    MoContact = new QLabel(QStringLiteral("Having trouble \nparameterizing?\nClick the icon on the left."), this);
    MoContact->setObjectName(QStringLiteral("MoContact"));
    BtnOK = new QPushButton(QStringLiteral("&OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnOK->setAutoDefault(true);
    MmError = new QPlainTextEdit(this);
    MmError->setObjectName(QStringLiteral("MmError"));
    QPalette grey = MmError->palette();
    // The grey base sets the message box apart from the rest of the dialog.
    grey.setColor(QPalette::Base, QColor(192, 192, 192));
    MmError->setPalette(grey);

    auto* right = new QVBoxLayout;
    right->addWidget(MoContact);
    right->addWidget(MmError, 1);
    right->addWidget(BtnOK, 0, Qt::AlignRight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 8, 8, 8);
    layout->addWidget(Image1, 0, Qt::AlignTop);
    layout->addLayout(right, 1);
    setFixedSize(453, 220);

    // OK and Escape both close the window.
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Image1, &TroubleImage::clicked, this, Guarded([this] { Image1Click(); }));
}

void TFmTrouble::ShowError(const QString& message) {
    MmError->clear();
    MmError->appendPlainText(message);
    CurrentPrompt().ShowModal(*this);
}

void TFmTrouble::Image1Click() {
    CurrentPrompt().Message(Prompt::Kind::Confirmation, Prompt::Buttons::OK,
                            QStringLiteral("Take a break, go get a snack."));
}

void TFmTrouble::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Raised after the base handler, so the window comes to the front each time it is shown.
    raise();
}

}  // namespace quillan
