#pragma once

#include "records/Records.h"
#include "upload/ProgressReport.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>

class HttpApi;
class MainState;
class MultipartUploadClient;

// Carries the current job's PDF to the file server, notifies the mini-program
// and narrates every step in MainState::msg. The workflow takes everything it
// touches in its constructor.
class UploadWorkflow final {
public:
    struct Dependencies {
        HttpApi& api;
        MultipartUploadClient& uploader;
        MainState& state;
        QString jobFilePath;
        QString pdfFilePath;
        // After a delivery, with 30: the closing countdown, which outlives
        // the run and whose owner quits when it runs out.
        std::function<void(qint64 seconds)> startCloseCountdown;
        // The clock seam. Empty: QCoro::sleepFor, the exact waits of a real
        // run. Tests record the waits asked for and return sooner.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep = {};
    };

    explicit UploadWorkflow(Dependencies dependencies);
    ~UploadWorkflow();

    // One run, start to end, for the request as it came (empty values are
    // the run's to report).
    QCoro::Task<> run(UploadRequest request);
    // Starts one run (not awaited) and returns at once; the run keeps itself
    // alive until it ends. The login hands each request here, a scan's or
    // the remembered login's.
    void uploadPrintFile(const UploadRequest& request);

    // Queues the text on the main thread, then logs it.
    void showMessage(const QString& text);
    // The progress callback of the upload: shows the progress text unless the
    // report is complete.
    void reportUploadProgress(const ProgressReport& report, const QString& name);
    // "正在上传 name\n\n1.50 KB/1.00 MB\n0.15%"
    static QString progressText(const ProgressReport& report, const QString& name);

private:
    QCoro::Task<> wait(int seconds);
    // Shows the text, waits, clears it (the QR code comes back).
    QCoro::Task<> showFor(QString text, int seconds);

    Dependencies m_deps;
};
