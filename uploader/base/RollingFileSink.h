#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// The log files: "<process name> yyyy-MM-dd--HH-mm-ss-SSS.log" (creation time,
// UTC) in one folder. A run continues the newest file while it is young and
// small enough; a new file starts when the current one reaches the age or the
// size limit. Whenever a file is opened the folder is pruned: files ranked
// newest first stay while their count and total size are within the limits,
// the current one always. Only files named by this pattern are ever touched.
// A file is continued only when it is a regular file of this process's user
// with mode 0600 (judged on the open descriptor, no link followed); anything
// else at the newest name is left alone and a new file started.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Limits {
        qint64 maxFileSize = 20 * 1024 * 1024;
        qint64 rollSeconds = 86400;
        int maxFiles = 30;
        qint64 quota = 20 * 1024 * 1024;
    };

    // Makes sure the folder stands before a file is opened in it (at the
    // first line, and again after it vanished); false drops the line.
    // Empty: WorkingRoot::makePath.
    using PrepareFolder = std::function<bool(const QString& folder)>;

    RollingFileSink(QString folder, QString processName, Limits limits, PrepareFolder prepareFolder = {});
    ~RollingFileSink() override;
    RollingFileSink(const RollingFileSink&) = delete;
    RollingFileSink& operator=(const RollingFileSink&) = delete;

    // The file being written; empty before the first line.
    QString currentPath();

    // "<name> <stamp>.log" for a creation time, and back: the creation time
    // of a file name of this pattern, nothing for any other name.
    static QString fileName(const QString& processName, std::chrono::system_clock::time_point created);
    static std::optional<std::chrono::system_clock::time_point> createdAt(const QString& processName,
                                                                          const QString& fileName);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    bool open(std::chrono::system_clock::time_point now);
    bool reuseNewest(std::chrono::system_clock::time_point now);
    bool createNew(std::chrono::system_clock::time_point now);
    void close();
    void prune();

    QString m_folder;
    QString m_processName;
    Limits m_limits;
    PrepareFolder m_prepareFolder;
    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;
    std::chrono::system_clock::time_point m_created{};
};
