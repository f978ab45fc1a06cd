#pragma once

#include "state/ProgressReport.h"

#include <QString>

#include <utility>

// Why a run ended without a delivery.
enum class FailReason {
    None,
    NoLogin,      // the upload request lacked its address, token or server
    PdfMissing,   // the job's PDF is not there (or not the user's own); subject is its path
    NotSent,      // the transfer, the file server's answer, the user lookup or the notification failed
    UnknownUser,  // the service knows no user for the token
};

// Where the window's message slot stands: what the session and the upload
// last said, as values; the view logic turns each into its words.
struct Phase {
    enum class Step {
        Waiting,     // nothing to say: the QR code waits for a scan
        Connecting,  // the session is not up
        Starting,    // the upload of subject begins
        Uploading,   // subject is on its way, progress says how far
        Delivered,   // the file server took subject; the user is looked up
        Succeeded,   // the mini-program was told
        Failed,      // reason says why, subject names the job or the PDF
    };

    Step step = Step::Waiting;
    QString subject;
    ProgressReport progress{};
    FailReason reason = FailReason::None;

    static Phase waiting() { return {}; }
    static Phase connecting() { return at(Step::Connecting); }
    static Phase starting(QString name) { return at(Step::Starting, std::move(name)); }
    static Phase uploading(QString name, ProgressReport sent)
    {
        Phase phase = at(Step::Uploading, std::move(name));
        phase.progress = sent;
        return phase;
    }
    static Phase delivered(QString name) { return at(Step::Delivered, std::move(name)); }
    static Phase succeeded() { return at(Step::Succeeded); }
    static Phase failed(FailReason why, QString what = {})
    {
        Phase phase = at(Step::Failed, std::move(what));
        phase.reason = why;
        return phase;
    }

    bool operator==(const Phase&) const = default;

private:
    static Phase at(Step step, QString subject = {})
    {
        Phase phase;
        phase.step = step;
        phase.subject = std::move(subject);
        return phase;
    }
};
