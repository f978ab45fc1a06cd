#pragma once

#include "base/ClientIdentity.h"
#include "records/Records.h"
#include "state/Phase.h"
#include "upload/ProgressReport.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>

class HttpApi;
class MainState;
class MultipartUploadClient;

// Carries the current job's PDF to the file server, notifies the mini-program
// and tells every step in MainState::phase. The workflow takes everything it
// touches in its constructor.
class UploadWorkflow final {
public:
    // How long a failure stays on screen before the QR code comes back: a
    // request the run cannot use and an unknown user briefly, a failed
    // delivery longer.
    static constexpr std::chrono::seconds kBadRequestShown{2};
    static constexpr std::chrono::seconds kFailureShown{5};
    // A notification answered without a status is sent again after a pause,
    // this many sends in all.
    static constexpr int kNotifyAttempts = 3;
    static constexpr std::chrono::seconds kNotifyPause{1};
    // After a delivery the window closes itself this long after.
    static constexpr std::chrono::seconds kCloseCountdown{30};

    struct Dependencies {
        HttpApi& api;
        MultipartUploadClient& uploader;
        MainState& state;
        QString jobFilePath;
        QString pdfFilePath;
        // After a delivery, with kCloseCountdown: the closing countdown,
        // which outlives the run and whose owner quits when it runs out.
        std::function<void(qint64 seconds)> startCloseCountdown;
        // The clock seam. Empty: QCoro::sleepFor, the exact waits of a real
        // run. Tests record the waits asked for and return sooner.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep = {};
        // Each step as it is shown, for the log in the window's words (the
        // root hands the view logic's); empty: not logged.
        std::function<void(const Phase&)> narrate = {};
        // Names the client in the upload form.
        ClientIdentity identity = {};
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

    // Queues the phase on the main thread, then narrates it.
    void show(const Phase& phase);
    // The progress callback of the upload: shows the progress unless the
    // report is complete.
    void reportUploadProgress(const ProgressReport& report, const QString& name);

private:
    QCoro::Task<> wait(std::chrono::seconds duration);
    // Shows the phase, waits, then waits for a scan again (the QR code comes back).
    QCoro::Task<> showFor(Phase phase, std::chrono::seconds duration);

    Dependencies m_deps;
};
