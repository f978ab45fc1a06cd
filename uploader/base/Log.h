#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// The uploader's one logging call. Log::d queues the text and returns at once;
// a logger thread writes it to rolling files as it is ("%" is never a format
// directive) and to the system log with what others may not read masked. Callers mask tokens
// (Masking.h) before a text reaches here.
namespace Log {

struct Options {
    QString logsDir;                       // created when missing
    // Set: the files go into logsDir + "/<uid>", that account's own folder
    // (WorkingRoot::makeAccountDir: made 0700 when missing). A folder
    // there that is not the account's is never written into: the reason
    // goes to standard error and the system log, and no file is written.
    std::optional<uid_t> account;
    QString processName;                   // first part of each file name
    qint64 maxFileSize = 20 * 1024 * 1024; // start a new file past this
    qint64 rollSeconds = 86400;            // ... or when the file is this old
    int maxFiles = 30;                     // retention: newest first, at most
    qint64 quota = 20 * 1024 * 1024;       // ... and at most this many bytes
    bool systemLog = true;                 // also write to syslog / the journal
    // Masked, with the personal members of the service's answers and every
    // address's query, in what goes to the system log (maskForSystemLog);
    // the files keep it.
    QString deviceId;
};

// A text longer than this is cut, with its length noted: a single huge frame
// from the service (16 MiB) would otherwise fill the logs' quota alone and
// roll away every earlier line, the diagnostic trail with it.
inline constexpr qsizetype kMaxLineChars = 64 * 1024;
QString boundedLine(const QString& text);

void setUp(const Options& options);
void d(const QString& text);
void flush();                      // waits until every queued line is written
void shutdown();

} // namespace Log
