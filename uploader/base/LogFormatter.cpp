#include "base/LogFormatter.h"

#include "base/Masking.h"

#include <spdlog/fmt/fmt.h>

#include <QByteArray>

#include <chrono>
#include <ctime>
#include <utility>

namespace {

struct Stamp {
    std::tm tm{};
    int millis = 0;
};

Stamp stampOf(spdlog::log_clock::time_point time, bool utc)
{
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
    // Times before 1970 have a negative remainder; borrow a second so the
    // milliseconds stay in 0..999.
    if (millis < 0) {
        // At 1500 ms before 1970 the cast truncates toward zero to -1 s, leaving -500 ms; this
        // gives 500 ms and, below, -2 s, the same instant.
        millis += 1000;
        secs -= seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    Stamp stamp;
    if (utc)
        gmtime_r(&t, &stamp.tm);
    else
        localtime_r(&t, &stamp.tm);
    stamp.millis = static_cast<int>(millis);
    return stamp;
}

} // namespace

void LogFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    const Stamp s = stampOf(msg.time, false);
    fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} - ", s.tm.tm_year + 1900,
                   s.tm.tm_mon + 1, s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.millis);
    // Appended as raw bytes, not passed through fmt, so braces in a text stay literal.
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
}

std::unique_ptr<spdlog::formatter> LogFormatter::clone() const
{
    // With no members to copy, a fresh object equals this one.
    return std::make_unique<LogFormatter>();
}

void FileLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    const Stamp s = stampOf(msg.time, true);
    fmt::format_to(std::back_inserter(dest), "{:04}/{:02}/{:02} {:02}:{:02}:{:02}:{:03}  ", s.tm.tm_year + 1900,
                   s.tm.tm_mon + 1, s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.millis);
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    // The size test must come first: an empty payload has no last byte to read, and it still
    // yields a complete line holding just the stamp.
    if (msg.payload.size() == 0 || msg.payload.data()[msg.payload.size() - 1] != '\n')
        dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> FileLineFormatter::clone() const
{
    return std::make_unique<FileLineFormatter>();
}

MaskingFormatter::MaskingFormatter(std::unique_ptr<spdlog::formatter> inner, QString deviceId)
    : m_inner(std::move(inner)), m_deviceId(std::move(deviceId))
{
}

void MaskingFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    const QString text = QString::fromUtf8(msg.payload.data(), static_cast<qsizetype>(msg.payload.size()));
    const QByteArray masked = maskForSystemLog(text, m_deviceId).toUtf8();
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(masked.constData(), static_cast<size_t>(masked.size()));
    m_inner->format(copy, dest);
}

std::unique_ptr<spdlog::formatter> MaskingFormatter::clone() const
{
    return std::make_unique<MaskingFormatter>(m_inner->clone(), m_deviceId);
}
