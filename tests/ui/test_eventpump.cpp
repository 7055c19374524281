// Letting the windows in during long work: the events posted within the
// program at every call, the window system's input and the timers once a
// millisecond has passed since they were last let in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include "ui/eventpump.h"

using namespace quillan;

namespace {

// Counts the events of one posted type that reach it.
class Receiver : public QObject {
public:
    static constexpr QEvent::Type kType = QEvent::User;
    int received = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() != kType) return QObject::event(e);
        ++received;
        return true;
    }
};

void Wait(qint64 ns) {
    QElapsedTimer t;
    t.start();
    while (t.nsecsElapsed() < ns) {
    }
}

}  // namespace

TEST(EventPump, PostedEventsAtEveryCallTimersOnceAMillisecondHasPassed) {
    EventPump pump;
    Receiver receiver;
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &receiver, [&] { ++ticks; });
    timer.start(0);

    pump.Pump();  // the first call lets everything in
    EXPECT_EQ(ticks, 1);
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    for (int k = 1; k <= 3; ++k) {
        QCoreApplication::postEvent(&receiver, new QEvent(Receiver::kType));
        pump.Pump();
        EXPECT_EQ(receiver.received, k) << "a posted event at every call";
    }
    // Unless the machine paused this thread, less than a millisecond has
    // passed: the timer waited.
    if (sinceFirst.nsecsElapsed() < 1'000'000) {
        EXPECT_EQ(ticks, 1);
    }
    Wait(1'200'000);
    pump.Pump();
    EXPECT_GE(ticks, 2) << "the timer once a millisecond has passed";
}
