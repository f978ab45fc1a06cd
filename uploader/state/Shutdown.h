#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

class MainState;
class QObject;

// How the uploader ends: the one quit, and the closing countdown that ends in
// it after a delivery. The window's closing asks for the same quit once the
// job's files are gone; the countdown leaves them in place.
class Shutdown final {
public:
    struct Options {
        MainState& state;  // mirrors the seconds left (closeCountdown)
        // Empty: QCoreApplication::quit(), the normal quit path. Tests count.
        std::function<void()> quit = {};
        std::chrono::milliseconds tick{1000};  // the countdown's period
        // What closing the window deletes.
        QString jobFilePath = {};
        QString pdfFilePath = {};
    };

    explicit Shutdown(Options options);
    ~Shutdown();
    Q_DISABLE_COPY_MOVE(Shutdown)

    // On the main thread. Shows seconds, one less each tick, and quits when a
    // tick finds fewer than 2 left: 30 shows 30 down to 1 and quits 30 ticks
    // after the start, never showing 0. Each start is a countdown of its own
    // (two deliveries, two countdowns, each of which quits); none outlives
    // this object.
    void startCloseCountdown(qint64 seconds);

    void quit();

    // The window's closing: the job's files go (deleteJobFiles), then the
    // quit, also when a deletion failed (it is logged).
    void closeJob();

private:
    Options m_options;
    std::unique_ptr<QObject> m_timers;  // parent of the countdowns' timers
};

// Closing the window ends the job: the ticket goes, and the PDF only once the
// ticket is gone, so a half-deleted job never looks like a fresh one.
// Returns false after logging when a deletion failed.
bool deleteJobFiles(const QString& jobFilePath, const QString& pdfFilePath);
