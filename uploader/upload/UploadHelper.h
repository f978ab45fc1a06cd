#pragma once

#include "link/http/Result.h"
#include "link/records/Records.h"
#include "upload/DownloadHelper.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <functional>

class QNetworkAccessManager;

// Sends one local file with text form fields to a file server as a single
// multipart/form-data POST and reads the answer as an UploadedFileInfo.
class UploadHelper final {
public:
    using ProgressCallback = std::function<void(const ProgressReport&)>;

    explicit UploadHelper(QNetworkAccessManager& network);

    // formData: texts and integers (sent as their decimal text); the "file"
    // part comes last. The file is streamed from disk, never read whole.
    // Yields the record for any answer with a status (unreadable bodies give
    // the default record); fails with the transport error's description. The
    // progress callback runs on the main thread.
    QCoro::Task<Result<UploadedFileInfo>> uploadFile(QString uploadUrl, QString filepath, QJsonObject formData,
                                                     ProgressCallback uploadProgress = {});

    // The process-wide instance on HttpApi::sharedNetwork().
    static UploadHelper& shared();

    // The percentage of the progress log line: the shortest text that reads
    // back as the same double, always with a fraction ("50.0", "33.333333333333336").
    static QString percentText(double percent);
    // The MIME type of the file part: from the file name, "application/pdf"
    // for ".pdf", "application/octet-stream" when nothing is known.
    static QString mimeTypeFor(const QString& fileName);

private:
    QNetworkAccessManager& m_network;
};
