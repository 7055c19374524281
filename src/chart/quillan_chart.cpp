// quillan-chart: draws on the offscreen platform, so it needs no display.
#include <QApplication>

#include <iostream>

#include "chart/chartcli.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The toolkit's own notices (no runtime folder, fonts) are no business
    // of a command-line user.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << message.toLocal8Bit().constData() << "\n";
    });
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    return quillan::ChartMain(argc, argv, std::cout, std::cerr);
}
