#pragma once
// Event-loop helpers for tests that wait on queued signals and timers.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace larkspan::test {

template <class Predicate>
bool spin_until(Predicate done, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

inline void spin_for(int ms)
{
    spin_until([] { return false; }, ms);
}

} // namespace larkspan::test
