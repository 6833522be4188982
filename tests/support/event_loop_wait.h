#pragma once
// Runs the calling thread's event loop until a condition holds, for tests whose events come from
// other threads and processes.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// True once `done` holds; false when `ms` passed first.
inline bool wait_until(const std::function<bool()>& done, int ms)
{
    QElapsedTimer since;
    since.start();
    while (!done() && since.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}
