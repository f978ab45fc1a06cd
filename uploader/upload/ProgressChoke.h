#pragma once

#include <QtGlobal>

// The cadence of upload progress reports that Qt's network manager kept:
// the first report and the one that completes the total always go out, any
// other only when at least interval ms have passed since the last one that
// went out. The clock is the caller's (milliseconds from any origin).
class ProgressChoke final {
public:
    explicit ProgressChoke(qint64 intervalMs = 100) : m_interval(intervalMs) {}

    bool admit(qint64 sent, qint64 total, qint64 nowMs)
    {
        if (m_started && sent != total && nowMs - m_last < m_interval)
            return false;
        m_started = true;
        m_last = nowMs;
        return true;
    }

private:
    qint64 m_interval;
    bool m_started = false;
    qint64 m_last = 0;
};
