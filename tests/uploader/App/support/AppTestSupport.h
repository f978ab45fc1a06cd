#pragma once

#include "App/logger/Log.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace test {

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The permission bits as stat reports them (-1 when nothing is there).
inline int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Writes past `bytes` fail with EFBIG while this lives: a write failure that
// holds even for root, who passes every permission check.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

// Logs into a temporary folder for the life of the object; messages() gives
// the texts of the file lines, their timestamps cut off.
class LogCapture {
public:
    // Lines logged before the capture (into the logger's early buffer, by an
    // earlier test of the process) are written first and skipped here.
    LogCapture()
    {
        resume();
        m_skip = fileText().size();
    }
    ~LogCapture() { Log::shutdown(); }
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

    QString fileText() const
    {
        Log::flush();
        QString text;
        const QDir logs(logsDir());
        for (const QString& name : logs.entryList(QDir::Files, QDir::Name))
            text += QString::fromUtf8(readBytes(logs.filePath(name)));
        return text;
    }

    // One entry per Log::d call, without the "yyyy/MM/dd HH:mm:ss:SSS  " stamp.
    QStringList messages() const
    {
        static const QRegularExpression kStamp(QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}  )"),
                                              QRegularExpression::MultilineOption);
        QStringList result;
        const QString text = fileText().mid(m_skip);
        qsizetype last = -1;
        qsizetype lastEnd = 0;
        for (auto it = kStamp.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            if (last >= 0)
                result << text.mid(lastEnd, match.capturedStart() - lastEnd).chopped(1);
            last = match.capturedStart();
            lastEnd = match.capturedEnd();
        }
        if (last >= 0)
            result << text.mid(lastEnd).chopped(1);
        // The set-up line is the logger's own, not the tested code's.
        result.removeIf([](const QString& m) { return m.startsWith(QStringLiteral("日志目录：")); });
        return result;
    }

private:
    QTemporaryDir m_dir;
    qsizetype m_skip = 0;
};

} // namespace test
