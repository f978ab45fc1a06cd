#pragma once

#include "base/Result.h"

#include <QString>
#include <QStringList>

// The job's ticket and PDF in the printing user's spool folder, as the
// backend named them when it started this run.
struct JobPaths {
    QString jobFilePath;
    QString pdfFilePath;

    // From the launch arguments (program, job id, user [, pdf file name]).
    // A failure (its text also logged) when there are too few arguments, or
    // when the job id or user name is not a plain file-name part and so
    // cannot name a spool file.
    static Result<JobPaths> fromArguments(const QStringList& arguments, const QString& spoolDir);

    // Keeps the system's cleaning of old spool files (systemd-tmpfiles, which
    // skips a folder someone holds a BSD lock on) out of the job's folder for
    // as long as this process runs. A shared lock: the account's other
    // uploaders hold it at the same time. Nothing happens when the folder
    // cannot be opened; the job's own checks report that.
    void holdFolderAgainstCleaning() const;
};
