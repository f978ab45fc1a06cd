#pragma once

#include <spdlog/formatter.h>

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
