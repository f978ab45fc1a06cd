#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "App/Result.h"

#include <optional>

// Process-wide values of the uploader. Each is set once during start-up; only
// the logon token is replaced later, on the main thread. Modules above this
// one add their own values to the namespace next to their types
// (App::mainState in ui/state, App::socketClient in link/session).
namespace App {

const QString& jobFilePath();
const QString& pdfFilePath();
const QString& deviceId();

// Derives the job's ticket and PDF paths from the launch arguments
// (program, job id, user [, pdf file name]). Returns false, after one log
// line, when there are fewer than two arguments after the program path.
bool setup(const QStringList& arguments);

// Loads the device id from the working root, or makes and stores a new one.
void initDeviceId();

// What setup and initDeviceId do, on explicit folders and without touching
// the process-wide values.
struct JobPaths {
    QString jobFilePath;
    QString pdfFilePath;
};
// A failure (its text also logged) when there are too few arguments, or when
// the job id or user name is not a plain file-name part and so cannot name a
// spool file.
Result<JobPaths> jobPaths(const QStringList& arguments, const QString& spoolDir);
// The id stored in rootDir + "/.deviceId", or a new one (stored when it can be).
QString loadDeviceId(const QString& rootDir);

// The token held for this run: on first use the stored "logonToken" text (or
// empty); replaced by each "uploadInfo" message. In memory only: storing it is
// AppConfigs::setLogonToken's job.
const QString& logonToken();
void setLogonToken(const QString& token);

} // namespace App
