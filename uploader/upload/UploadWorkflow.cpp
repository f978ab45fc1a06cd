#include "upload/UploadWorkflow.h"

#include "base/FileIo.h"
#include "base/JsonText.h"
#include "base/Log.h"
#include "base/Masking.h"
#include "base/PrintJobParser.h"
#include "http/HttpApi.h"
#include "state/MainState.h"
#include "upload/MultipartUploadClient.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>

#include <memory>

UploadWorkflow::UploadWorkflow(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

UploadWorkflow::~UploadWorkflow() = default;

QCoro::Task<> UploadWorkflow::wait(std::chrono::seconds duration)
{
    if (m_deps.sleep)
        co_await m_deps.sleep(duration);
    else
        co_await QCoro::sleepFor(duration);
}

QCoro::Task<> UploadWorkflow::showFor(Phase phase, std::chrono::seconds duration)
{
    show(phase);
    co_await wait(duration);
    show(Phase::waiting());
}

void UploadWorkflow::show(const Phase& phase)
{
    MainState* state = &m_deps.state;
    postToMain(*state, [state, phase] { state->setPhase(phase); });
    if (m_deps.narrate)
        m_deps.narrate(phase);
}

void UploadWorkflow::reportUploadProgress(const ProgressReport& report, const QString& name)
{
    if (report.completed >= report.total)
        return;
    show(Phase::uploading(name, report));
}

QCoro::Task<> UploadWorkflow::run(UploadRequest request)
{
    const QString& uploadUrl = request.url;
    const QString& token = request.token;
    const QString& serverId = request.serverId;
    // Input check.
    if (uploadUrl.isEmpty() || token.isEmpty() || serverId.isEmpty()) {
        co_await showFor(Phase::failed(FailReason::NoLogin), kBadRequestShown);
        co_return;
    }

    // Ticket and display name.
    const PrintJobInfo job = PrintJobParser::parse(m_deps.jobFilePath);
    const QString name = job.jobName.value_or(QFileInfo(m_deps.pdfFilePath).fileName());

    // The PDF must be there, a regular file of this user's; the message
    // stays. It is opened here once and sent through this descriptor, so
    // what was checked is what goes up: the spool folder may have been
    // someone else's, who could swap the file for a link to the user's own.
    bool missing = false;
    Result<std::unique_ptr<QFile>> pdf = FileIo::openOwnFile(m_deps.pdfFilePath, &missing);
    if (!pdf) {
        if (!missing)
            Log::d(QStringLiteral("UploadPrintFileHelper 无法读取PDF文件：") + pdf.error);
        show(Phase::failed(FailReason::PdfMissing, m_deps.pdfFilePath));
        co_return;
    }

    // Also shown on a transport error: a stale progress text would leave the
    // window without a QR code, and closing it deletes the job. Clearing it
    // brings the QR code back so a new scan retries; the spool files stay.
    const Phase failed = Phase::failed(FailReason::NotSent, name);

    // The form carries the login token, so only TLS may take it; the address
    // is the service's word, unlike the base addresses the settings check.
    // Refused as a transport error would end, before any connection.
    if (QUrl(uploadUrl).scheme() != QLatin1String("https")) {
        Log::d(QStringLiteral("UploadPrintFileHelper 拒绝非https上传地址：") + maskTokens(uploadUrl));
        co_await showFor(failed, kFailureShown);
        co_return;
    }

    // Announce and build the form.
    show(Phase::starting(name));
    const QJsonObject form{
        {QStringLiteral("order_type"), QStringLiteral("0")},
        {QStringLiteral("source"), m_deps.identity.uploadSource},
        {QStringLiteral("domain"), uploadUrl},
        {QStringLiteral("name"), name},
        {QStringLiteral("token"), token},
        {QStringLiteral("server_id"), serverId},
        {QStringLiteral("is_double"), job.isDouble ? 1 : 0},
        {QStringLiteral("is_colour"), job.isColour ? 1 : 0},
    };

    // Upload. The callback is a named object, not a lambda written inside the
    // co_await expression: GCC 12 destroys such a closure temporary twice, and
    // the captured name's text was then freed under the running upload.
    const MultipartUploadClient::ProgressCallback progress = [this, name](const ProgressReport& report) {
        reportUploadProgress(report, name);
    };
    const Result<UploadedFileInfo> uploaded =
        co_await m_deps.uploader.uploadOpenFile(uploadUrl, m_deps.pdfFilePath, std::move(*pdf.value), form, progress);
    if (!uploaded) {
        co_await showFor(failed, kFailureShown);
        co_return;
    }

    // Judge the result.
    const QString fileId = uploaded.value->fileId.value_or(QString());
    if (fileId.isEmpty()) {
        Log::d(QStringLiteral("上传文件异常：") + jsonText(uploaded.value->toLogJson()));
        co_await showFor(failed, kFailureShown);
        co_return;
    }

    // Accepted; find the user.
    show(Phase::delivered(name));
    const Result<RespData<UserInfo>> user = co_await m_deps.api.getUserInfo(token);
    if (!user) {
        co_await showFor(failed, kFailureShown);
        co_return;
    }
    const std::optional<UserInfo>& info = user.value->result;
    if (!info || !info->userId) {
        co_await showFor(Phase::failed(FailReason::UnknownUser, name), kBadRequestShown);
        co_return;
    }

    // Notify until a reply carries a status, or the sends run out.
    for (int attempt = 0; attempt < kNotifyAttempts; ++attempt) {
        const Result<RespData<QJsonValue>> sent =
            co_await m_deps.api.sendClient(*info->userId, fileId, QStringLiteral("driver_files"));
        if (!sent) {
            co_await showFor(failed, kFailureShown);
            co_return;
        }
        if (sent.value->status)
            break;
        co_await wait(kNotifyPause);
    }

    // Done; the countdown outlives the run.
    show(Phase::succeeded());
    if (m_deps.startCloseCountdown)
        m_deps.startCloseCountdown(kCloseCountdown.count());
}

void UploadWorkflow::uploadPrintFile(const UploadRequest& request)
{
    // Dropping the task leaves the coroutine running; it frees itself at its end.
    run(request);
}
