#include "ui/ProgressBar.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/errorhandler.h"
#include "ui/prompt.h"

namespace quillan {

TFmProgress::TFmProgress(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmProgress"));
    // A title but no title-bar buttons: only Cancel ends a run. (A window
    // manager that draws buttons anyway finds the close button asking as
    // Cancel does, and the minimise button undone at once.)
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    LblBegin = new QLabel(QStringLiteral("0"), this);
    LblBegin->setObjectName(QStringLiteral("LblBegin"));
    PbRunStatus = new QProgressBar(this);
    PbRunStatus->setObjectName(QStringLiteral("PbRunStatus"));
    PbRunStatus->setRange(0, 100);
    PbRunStatus->setValue(0);
    PbRunStatus->setTextVisible(false);
    LblEnd = new QLabel(QStringLiteral("0"), this);
    LblEnd->setObjectName(QStringLiteral("LblEnd"));
    BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAutoDefault(false);

    auto* bar = new QHBoxLayout;
    bar->addWidget(LblBegin);
    bar->addWidget(PbRunStatus, 1);
    bar->addWidget(LblEnd);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnCancel);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(buttons);
    setFixedSize(360, 100);

    connect(BtnCancel, &QPushButton::clicked, this, Guarded([this] { BtnCancelClick(); }));
}

void TFmProgress::ShowOver(QWidget* owner) {
    QWidget* main = owner != nullptr ? owner->window() : nullptr;
    CenterWindow(*this, main);
    if (main != nullptr && main->windowHandle() != nullptr) {
        winId();  // the window-system window, to carry the owner
        windowHandle()->setTransientParent(main->windowHandle());
    }
    show();
    raise();
}

void TFmProgress::SetProgress(int percent) {
    PbRunStatus->setValue(percent > 100 ? 100 : (percent < 0 ? 0 : percent));
}

void TFmProgress::BtnCancelClick() {
    if (CurrentPrompt().Message(Prompt::Kind::Confirmation, Prompt::Buttons::YesNo,
                                QStringLiteral("Do you want to abort this run?")) == Prompt::Answer::Yes &&
        CancelHandler)
        CancelHandler();
}

void TFmProgress::showEvent(QShowEvent* event) {
    PbRunStatus->setValue(0);
    QDialog::showEvent(event);
}

void TFmProgress::closeEvent(QCloseEvent* event) {
    // The window goes away only when the run ends; a close button drawn by
    // the window manager asks as Cancel does.
    event->ignore();
    if (event->spontaneous()) RunCommand([this] { BtnCancelClick(); });
}

void TFmProgress::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Minimised, the window would take Cancel out of reach while the main
    // window is disabled: it comes straight back.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) setWindowState(windowState() & ~Qt::WindowMinimized);
            showNormal();
            raise();
        });
}

void TFmProgress::keyPressEvent(QKeyEvent* event) {
    // Escape would hide the window in the middle of a run: ask as Cancel does.
    if (event->key() == Qt::Key_Escape) {
        RunCommand([this] { BtnCancelClick(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace quillan
