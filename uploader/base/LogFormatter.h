#pragma once

#include <spdlog/formatter.h>

#include <QString>

#include <memory>

// Lines for the system log: "yyyy-MM-dd HH:mm:ss.SSS" in the machine's time
// zone, " - ", the text. No line feed: the system log frames each entry.
class LogFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// Lines for the log files: "yyyy/MM/dd HH:mm:ss:SSS" in UTC, two spaces, the
// text, and a line feed unless the text already ends with one.
class FileLineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// Masks what the system log may not carry (maskForSystemLog, Masking.h) and
// hands the masked text to the formatter it wraps. Given to the system log's
// output only: the account's own files keep the lines as they were logged.
class MaskingFormatter final : public spdlog::formatter {
public:
    MaskingFormatter(std::unique_ptr<spdlog::formatter> inner, QString deviceId);
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    std::unique_ptr<spdlog::formatter> m_inner;
    QString m_deviceId;
};
