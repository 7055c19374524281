/*
 * Entry point of quillan-sweep: hands the command line to SweepMain. When built with plotting, it
 * also passes a plotter that starts an offscreen Qt application only once a plot is asked for.
 */
#include <iostream>

#include "cli/sweep.h"

#ifdef QUILLAN_SWEEP_PLOT
#include <QApplication>

#include "chart/sensitivityplot.h"
#endif

int main(int argc, char** argv) {
#ifdef QUILLAN_SWEEP_PLOT
    // Only the plot starts the window toolkit, drawing on the offscreen
    // platform, so it needs no display.
    const quillan::SweepPlotter plotter = [argv](const std::string& indices, const std::string& image,
                                                 const std::string& var) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Only critical and fatal Qt messages reach standard error; Qt's warnings and debug output
        // are dropped.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << message.toLocal8Bit().constData() << "\n";
        });
        // QApplication keeps a reference to this count, so it must live as long as app. Only
        // argv[0] is passed, so no other command-line argument reaches Qt.
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        quillan::SweepPlot(indices, image, var);
    };
    return quillan::SweepMain(argc, argv, std::cout, std::cerr, plotter);
#else
    return quillan::SweepMain(argc, argv, std::cout, std::cerr);
#endif
}
