#include "base/Log.h"

#include "base/WorkingRoot.h"
#include "base/LogFormatter.h"
#include "base/RollingFileSink.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/syslog_sink.h>

#include <QByteArray>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <errno.h>
#include <memory>
#include <mutex>
#include <syslog.h>
#include <vector>

namespace {

using Clock = spdlog::log_clock;

// Placed after the real outputs: the logger thread flushes sinks in order, so
// when this one has counted a flush, every line queued before it is written.
class FlushMarkerSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    quint64 flushes()
    {
        std::lock_guard<std::mutex> lock(m_countMutex);
        return m_flushes;
    }

    bool waitPast(quint64 seen, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_countMutex);
        return m_counted.wait_for(lock, timeout, [&] { return m_flushes > seen; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override {}
    void flush_() override
    {
        {
            std::lock_guard<std::mutex> lock(m_countMutex);
            ++m_flushes;
        }
        m_counted.notify_all();
    }

private:
    std::mutex m_countMutex;
    std::condition_variable m_counted;
    quint64 m_flushes = 0;
};

struct Early {
    Clock::time_point time;
    std::string text;
};

// Lines logged before setUp (the settings file is read to find the logs
// folder, and may itself have something to say) wait here and are written,
// with their own times, once the outputs exist.
constexpr size_t kMaxEarlyLines = 512;

struct State {
    std::mutex mutex;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> logger;
    std::shared_ptr<FlushMarkerSink> marker;
    std::deque<Early> early;
};

State& state()
{
    static State s;
    return s;
}

std::shared_ptr<spdlog::async_logger> currentLogger()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().logger;
}

QString defaultProcessName()
{
    const QString name = QString::fromLocal8Bit(program_invocation_short_name);
    return name.isEmpty() ? QStringLiteral("tavimo") : name;
}

} // namespace

namespace Log {

void setUp(const Options& options)
{
    shutdown();

    QString filesDir = options.logsDir;
    RollingFileSink::PrepareFolder prepare;
    QString refused;
    if (options.account) {
        const uid_t uid = *options.account;
        filesDir = WorkingRoot::accountDirIn(options.logsDir, uid);
        prepare = [shared = options.logsDir, uid](const QString&) {
            return bool(WorkingRoot::makeAccountDir(shared, uid));
        };
        if (const Result<> made = WorkingRoot::makeAccountDir(options.logsDir, uid); !made)
            refused = made.error.isEmpty() ? filesDir : made.error;
    } else {
        WorkingRoot::makePath(filesDir);
    }
    std::vector<spdlog::sink_ptr> sinks;
    if (options.systemLog) {
        auto syslog = std::make_shared<spdlog::sinks::syslog_sink_mt>(
            (options.processName.isEmpty() ? defaultProcessName() : options.processName).toStdString(), LOG_PID,
            LOG_USER, true);
        syslog->set_formatter(std::make_unique<MaskingFormatter>(std::make_unique<LogFormatter>(), options.deviceId));
        sinks.push_back(std::move(syslog));
    }
    RollingFileSink::Limits limits;
    limits.maxFileSize = options.maxFileSize;
    limits.rollSeconds = options.rollSeconds;
    limits.maxFiles = options.maxFiles;
    limits.quota = options.quota;
    if (refused.isEmpty())
        sinks.push_back(std::make_shared<RollingFileSink>(
            filesDir, options.processName.isEmpty() ? defaultProcessName() : options.processName, limits,
            std::move(prepare)));
    auto marker = std::make_shared<FlushMarkerSink>();
    sinks.push_back(marker);

    // One logger thread. A full queue makes the caller wait rather than drop
    // lines; at 1024 queued lines that only happens under a flood, and the
    // logger thread empties it in a few milliseconds. Every slot is made
    // and touched up front, on the start-up's own thread: 8192 of them
    // (400 bytes each) cost the start-up most of a millisecond.
    auto pool = std::make_shared<spdlog::details::thread_pool>(1024, 1);
    auto logger = std::make_shared<spdlog::async_logger>("tavimo", sinks.begin(), sinks.end(), pool,
                                                         spdlog::async_overflow_policy::block);
    logger->set_level(spdlog::level::trace);

    std::deque<Early> early;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().pool = pool;
        state().logger = logger;
        state().marker = marker;
        early.swap(state().early);
    }
    for (const Early& line : early)
        logger->log(line.time, spdlog::source_loc{}, spdlog::level::debug, line.text);

    d(QStringLiteral("日志目录：") + filesDir);
    if (!refused.isEmpty()) {
        const QString line = QStringLiteral("日志目录不可用，不写入日志文件：") + refused;
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        d(line);
    }
}

QString boundedLine(const QString& text)
{
    if (text.size() <= kMaxLineChars)
        return text;
    qsizetype keep = kMaxLineChars;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral(" …（已截断，原长 ") + QString::number(text.size()) + QStringLiteral(" 字符）");
}

void d(const QString& text)
{
    const QByteArray utf8 = boundedLine(text).toUtf8();
    // The message is passed as a view, never as a format string, so a "%" or
    // "{}" in it is written as it stands.
    const spdlog::string_view_t view(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (auto logger = currentLogger()) {
        logger->log(spdlog::level::debug, view);
        return;
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().logger) {
        state().logger->log(spdlog::level::debug, view);
        return;
    }
    if (state().early.size() >= kMaxEarlyLines)
        state().early.pop_front();
    state().early.push_back({Clock::now(), std::string(view.data(), view.size())});
}

void flush()
{
    std::shared_ptr<spdlog::async_logger> logger;
    std::shared_ptr<FlushMarkerSink> marker;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        logger = state().logger;
        marker = state().marker;
    }
    if (!logger || !marker)
        return;
    const quint64 seen = marker->flushes();
    logger->flush();
    marker->waitPast(seen, std::chrono::seconds(10));
}

void shutdown()
{
    flush();
    std::shared_ptr<spdlog::details::thread_pool> pool;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().logger.reset();
        state().marker.reset();
        pool.swap(state().pool);
    }
    // The pool's destructor drains the queue and joins the logger thread.
    pool.reset();
}

} // namespace Log
