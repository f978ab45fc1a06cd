#pragma once

#include "base/Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

namespace test {

// Sends the uploader's log into a temporary folder for the life of the
// object, so a test can read back every line that was written (and check
// that no token got there). A failed test shows what was logged meanwhile.
class LogCapture {
public:
    // Lines logged before the capture (into the logger's early buffer, by an
    // earlier test of the process) are written first; messages() skips them.
    LogCapture()
    {
        resume();
        m_skip = text().size();
    }
    ~LogCapture()
    {
        if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("TOLVO_TEST_SHOW_LOG"))
            std::cerr << "--- uploader log ---\n" << text().toStdString() << "--- end of log ---\n";
        Log::shutdown();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // While paused, lines wait in the logger's early buffer and are written
    // on resume: a test that makes writes fail process-wide pauses first, so
    // the log files are not hit by the same failure.
    void pause() { Log::shutdown(); }
    void resume()
    {
        Log::Options options;
        options.logsDir = logsDir();
        options.processName = QStringLiteral("test");
        options.systemLog = false;
        Log::setUp(options);
    }

    QString logsDir() const { return m_dir.path() + QStringLiteral("/logs"); }

    // Everything written so far (flushed first), all files together.
    QString text() const
    {
        Log::flush();
        QString all;
        const QDir logs(logsDir());
        for (const QString& name : logs.entryList(QDir::Files, QDir::Name)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }
    int count(const QString& fragment) const { return int(text().count(fragment)); }

    // One entry per Log::d call since the capture began, without the
    // "yyyy/MM/dd HH:mm:ss:SSS  " stamp and without the logger's own set-up line.
    QStringList messages() const
    {
        static const QRegularExpression kStamp(QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}  )"),
                                               QRegularExpression::MultilineOption);
        QStringList result;
        const QString all = text().mid(m_skip);
        qsizetype last = -1;
        qsizetype lastEnd = 0;
        for (auto it = kStamp.globalMatch(all); it.hasNext();) {
            const auto match = it.next();
            if (last >= 0)
                result << all.mid(lastEnd, match.capturedStart() - lastEnd).chopped(1);
            last = match.capturedStart();
            lastEnd = match.capturedEnd();
        }
        if (last >= 0)
            result << all.mid(lastEnd).chopped(1);
        result.removeIf([](const QString& m) { return m.startsWith(QStringLiteral("日志目录：")); });
        return result;
    }

private:
    QTemporaryDir m_dir;
    qsizetype m_skip = 0;
};

} // namespace test
