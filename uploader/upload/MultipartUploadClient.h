#pragma once

#include "base/Result.h"
#include "records/Records.h"
#include "upload/ProgressReport.h"
#include "upload/UploadExchange.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFile;

// Sends one local file with text form fields to a file server as a single
// multipart/form-data POST and reads the answer as an UploadedFileInfo.
// The POST goes on a connection of its own (UploadExchange, on libcurl in
// the module ExchangeModule loads at the first upload), with the form Qt's
// network manager sent for it before.
class MultipartUploadClient final {
public:
    using ProgressCallback = std::function<void(const ProgressReport&)>;

    // The same inactivity limit as the service calls' transfer time-out.
    static constexpr std::chrono::milliseconds kDefaultInactivityLimit{60000};
    static constexpr int kMaxRedirects = 5;

    // exchangeModule: the absolute path of the HTTP client's module
    // (ExchangeModule::besideProgram() for the program's own); loaded at the
    // first upload, and when it cannot be, each upload fails with the
    // loader's reason. inactivityLimit: an upload with nothing written or
    // read for this long fails; one that moves, however slowly, never does.
    explicit MultipartUploadClient(QString exchangeModule,
                                   std::chrono::milliseconds inactivityLimit = kDefaultInactivityLimit);

    // formData: texts and integers (sent as their decimal text); the "file"
    // part comes last. The file is opened as FileIo::openOwnFile does (a
    // regular file of this user's, no link followed) and streamed from that
    // descriptor, never read whole nor opened again by its path.
    // A 307 or 308 is followed with the whole body again, at most
    // kMaxRedirects times and only to the same origin (scheme, host and
    // port): the form carries the login token. Yields the record for
    // any other answer with a status, other redirects included (unreadable
    // bodies give the default record); fails with the transport error's
    // description. The progress callback runs on the calling thread
    // (the main thread), first and last report always, others at most every
    // 100 ms.
    QCoro::Task<Result<UploadedFileInfo>> uploadFile(QString uploadUrl, QString filepath, QJsonObject formData,
                                                     ProgressCallback uploadProgress = {});
    // The same for a file the caller has opened and checked; filepath names
    // it in the log lines and gives the file part its name.
    QCoro::Task<Result<UploadedFileInfo>> uploadOpenFile(QString uploadUrl, QString filepath,
                                                         std::unique_ptr<QFile> file, QJsonObject formData,
                                                         ProgressCallback uploadProgress = {});

    // The percentage of the progress log line: the shortest text that reads
    // back as the same double, always with a fraction ("50.0", "33.333333333333336").
    static QString percentText(double percent);
    // The MIME type of the file part: from the file name, "application/pdf"
    // for ".pdf", "application/octet-stream" when nothing is known.
    static QString mimeTypeFor(const QString& fileName);
    // The Accept-Language the upload sends, as Qt's network manager wrote it
    // from QLocale::name() of the system locale: "C" gives "en,*", "en_GB"
    // "en-GB,*", "zh_CN" "zh-CN,en,*".
    static QByteArray acceptLanguage(const QString& localeName);

private:
    QCoro::Task<Result<UploadedFileInfo>> send(QString uploadUrl, QString filepath, std::unique_ptr<QFile> file,
                                               QJsonObject formData, ProgressCallback uploadProgress);
    // Where a redirecting answer sends the upload next, nothing for an answer
    // that is the result, or why the upload must not follow.
    static Result<std::optional<QUrl>> redirectTarget(const QUrl& from, const UploadExchange::Answer& answer,
                                                      int hopsSoFar);
    static Result<UploadedFileInfo> readAnswer(const QString& filepath, const QByteArray& bytes);

    QString m_exchangeModule;
    std::chrono::milliseconds m_inactivityLimit;
};
