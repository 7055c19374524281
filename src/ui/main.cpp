// The desktop program: start-up, then the main window's event loop until it
// closes.
#include <QApplication>
#include <QIcon>

#include "ui/errorhandler.h"
#include "ui/desktopmodel.h"
#include "ui/frontend.h"

namespace {

// Any failure that escapes a command reaches the general error handler here
// and the program goes on.
class QuillanApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        bool handled = false;
        quillan::RunCommand([&] { handled = QApplication::notify(receiver, event); });
        return handled;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QuillanApplication app(argc, argv);
    // Ties the windows to the installed desktop entry and its icon, so the
    // menu, the task bar and Wayland compositors show them as Quillan's.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillan.quillan"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.quillan.quillan")));
    auto windows = quillan::StartUp();
    return app.exec();
}
