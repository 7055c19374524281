// Long work on the user-interface thread (a run, a fit, a sampling) lets the
// windows in through an EventPump between its steps: every call delivers the
// events posted within the program (repaints, the effects of a confirmed
// Cancel); the window system is asked for new input (a click on Cancel) at
// most once a millisecond. Asking it at every integrator step would cost
// more than half the time of a step.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace quillan {

class EventPump {
public:
    void Pump() {
        QCoreApplication::sendPostedEvents();
        if (!sinceInput_.isValid() || sinceInput_.nsecsElapsed() >= kInputIntervalNs) {
            QCoreApplication::processEvents();
            sinceInput_.restart();
        }
    }

private:
    static constexpr qint64 kInputIntervalNs = 1'000'000;
    QElapsedTimer sinceInput_;
};

}  // namespace quillan
