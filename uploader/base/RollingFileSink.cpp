#include "base/RollingFileSink.h"

#include "base/WorkingRoot.h"
#include "base/LogFormatter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;
constexpr auto kStampPattern = "yyyy-MM-dd--HH-mm-ss-zzz";

qint64 toMillis(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Clock::time_point fromMillis(qint64 ms)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

struct LogFile {
    QString path;
    Clock::time_point created;
    qint64 size = 0;
};

} // namespace

RollingFileSink::RollingFileSink(QString folder, QString processName, Limits limits, PrepareFolder prepareFolder)
    : m_folder(std::move(folder)),
      m_processName(std::move(processName)),
      m_limits(limits),
      m_prepareFolder(std::move(prepareFolder))
{
    formatter_ = std::make_unique<FileLineFormatter>();
}

RollingFileSink::~RollingFileSink()
{
    close();
}

QString RollingFileSink::currentPath()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return m_path;
}

QString RollingFileSink::fileName(const QString& processName, Clock::time_point created)
{
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(toMillis(created), QTimeZone::utc());
    return processName + u' ' + stamp.toString(QLatin1String(kStampPattern)) + QStringLiteral(".log");
}

std::optional<Clock::time_point> RollingFileSink::createdAt(const QString& processName, const QString& fileName)
{
    const QString prefix = processName + u' ';
    const QString suffix = QStringLiteral(".log");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return std::nullopt;
    const QString stamp = fileName.mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    QDateTime time = QDateTime::fromString(stamp, QLatin1String(kStampPattern));
    if (!time.isValid())
        return std::nullopt;
    time.setTimeZone(QTimeZone::utc());
    return fromMillis(time.toMSecsSinceEpoch());
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    const bool tooOld = msg.time - m_created >= std::chrono::seconds(m_limits.rollSeconds);
    if (m_fd >= 0 && (m_size >= m_limits.maxFileSize || tooOld))
        close();
    if (m_fd < 0 && !open(msg.time))
        return; // nowhere to write: the line is dropped rather than blocking the logger

    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // One write per line on an O_APPEND descriptor, so lines of two runs that
    // share the newest file never interleave inside a line.
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(); // a full disk or a vanished file: start over with the next line
            return;
        }
        data += n;
        left -= static_cast<size_t>(n);
        m_size += n;
    }
}

void RollingFileSink::flush_()
{
    // Lines are written unbuffered; there is nothing to hand down.
}

bool RollingFileSink::open(Clock::time_point now)
{
    // The folder may have been removed while the program runs.
    if (m_prepareFolder ? !m_prepareFolder(m_folder) : !WorkingRoot::makePath(m_folder))
        return false;
    const bool opened = reuseNewest(now) || createNew(now);
    prune();
    return opened;
}

bool RollingFileSink::reuseNewest(Clock::time_point now)
{
    if (!m_path.isEmpty())
        return false; // this run rolled: the next file is a new one

    const QStringList names = QDir(m_folder).entryList({m_processName + QStringLiteral(" *.log")}, QDir::Files);
    std::optional<std::pair<Clock::time_point, QString>> newest;
    for (const QString& name : names) {
        if (const auto created = createdAt(m_processName, name); created && (!newest || *created > newest->first))
            newest = {{*created, name}};
    }
    if (!newest)
        return false;
    if (now - newest->first >= std::chrono::seconds(m_limits.rollSeconds) || now < newest->first)
        return false;
    const QString path = m_folder + u'/' + newest->second;
    // O_NONBLOCK: a FIFO at the name fails here instead of holding the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false; // a link, for example
    // Only a file this program made for this user: a file someone else
    // planted under the name (another owner, or a wider mode it could read
    // the lines through) would catch the user's log.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600
        || st.st_size >= m_limits.maxFileSize || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_size = st.st_size;
    m_created = newest->first;
    return true;
}

bool RollingFileSink::createNew(Clock::time_point now)
{
    // A file name carries milliseconds; two files made within one of them
    // take the next free millisecond instead of sharing a name.
    Clock::time_point created = std::max(now, m_created + std::chrono::milliseconds(1));
    for (int attempt = 0; attempt < 1000; ++attempt, created += std::chrono::milliseconds(1)) {
        const QString path = m_folder + u'/' + fileName(m_processName, created);
        // Owner-only: a log names the user's print jobs. O_EXCL: a name
        // someone else took is never opened, a link at it never followed.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            m_fd = fd;
            m_path = path;
            m_size = 0;
            m_created = created;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void RollingFileSink::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RollingFileSink::prune()
{
    std::vector<LogFile> files;
    const QFileInfoList entries = QDir(m_folder).entryInfoList({m_processName + QStringLiteral(" *.log")}, QDir::Files);
    for (const QFileInfo& info : entries) {
        if (const auto created = createdAt(m_processName, info.fileName()))
            files.push_back({info.absoluteFilePath(), *created, info.size()});
    }
    std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) { return a.created > b.created; });

    const QString current = QFileInfo(m_path).absoluteFilePath();
    int count = 0;
    qint64 total = 0;
    bool full = false;
    // The current file counts first, whatever its place by name.
    for (const LogFile& f : files) {
        if (f.path == current) {
            ++count;
            total += f.size;
        }
    }
    for (const LogFile& f : files) {
        if (f.path == current)
            continue;
        if (!full && count + 1 <= m_limits.maxFiles && total + f.size <= m_limits.quota) {
            ++count;
            total += f.size;
            continue;
        }
        full = true; // once a file does not fit, every older one goes as well
        QFile::remove(f.path);
    }
}
