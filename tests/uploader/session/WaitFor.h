#pragma once

#include <QEventLoop>
#include <QTimer>
#include <functional>

// Runs the event loop until done() holds, looking again whenever a short
// timer fires, or until timeoutMs pass. Returns done().
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(10);
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}
