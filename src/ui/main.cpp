// The desktop program: start-up, then the main window's event loop until it
// closes.
#include <QApplication>

#include "ui/errorhandler.h"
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
    auto windows = quillan::StartUp();
    return app.exec();
}
