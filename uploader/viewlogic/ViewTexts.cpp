#include "viewlogic/ViewTexts.h"

#include "base/Log.h"
#include "viewlogic/ByteSize.h"

#include <QCoreApplication>

namespace ViewTexts {

namespace {

// The texts are marked where they stand (QT_TRANSLATE_NOOP), so the
// translation tools find each one with its context.
QString tr(const char* text)
{
    return QCoreApplication::translate("ViewTexts", text);
}

QString failureText(const Phase& phase)
{
    switch (phase.reason) {
    case FailReason::NoLogin:
        return tr(QT_TRANSLATE_NOOP("ViewTexts", "用户状态异常，请重新扫码"));
    case FailReason::PdfMissing:
        return tr(QT_TRANSLATE_NOOP("ViewTexts", "%1 文件不存在，请检查后重试。")).arg(phase.subject);
    case FailReason::UnknownUser:
        return tr(QT_TRANSLATE_NOOP("ViewTexts", "%1 上传失败，请尝试重新扫码。")).arg(phase.subject);
    case FailReason::NotSent:
    case FailReason::None:
        break;
    }
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "上传文件 %1 失败，请尝试重新扫码。")).arg(phase.subject);
}

} // namespace

QString phaseText(const Phase& phase)
{
    switch (phase.step) {
    case Phase::Step::Waiting:
        return {};
    case Phase::Step::Connecting:
        return tr(QT_TRANSLATE_NOOP("ViewTexts", "正在连接，请稍后..."));
    case Phase::Step::Starting:
        return tr(QT_TRANSLATE_NOOP("ViewTexts", "开始上传文件 %1 ...")).arg(phase.subject);
    case Phase::Step::Uploading:
        // One arg() call for all four: a name holding "%2" stays as it is.
        return tr(QT_TRANSLATE_NOOP("ViewTexts", "正在上传 %1\n\n%2/%3\n%4%"))
            .arg(phase.subject, ByteSize::formatSize(phase.progress.completed),
                 ByteSize::formatSize(phase.progress.total),
                 QString::asprintf("%.2f", phase.progress.fraction * 100.0));
    case Phase::Step::Delivered:
        return tr(QT_TRANSLATE_NOOP("ViewTexts", "上传文件 %1 成功，请稍后...")).arg(phase.subject);
    case Phase::Step::Succeeded:
        return tr(QT_TRANSLATE_NOOP("ViewTexts", "文件上传成功，请在小程序查看已上传的文件。"));
    case Phase::Step::Failed:
        return failureText(phase);
    }
    return {};
}

QString countdownText(std::optional<qint64> seconds)
{
    if (!seconds || *seconds <= 0)
        return {};
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "%1s 后关闭")).arg(*seconds);
}

QString noticeText(const PlatformVersion& version)
{
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "发现新版本：%1，请到官网下载更新。")).arg(version.versionCode.value_or(QString()));
}

QString webSiteText(const QString& url)
{
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "\n官网地址：%1（右键复制）")).arg(url);
}

QString copyText()
{
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "复制"));
}

QString rememberMeText()
{
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "保持登录状态"));
}

QString scanCaption()
{
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "微信扫码，手机下单"));
}

QString qrCodeFailedText()
{
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "Failed to generate QR code"));
}

QString versionText(const QString& version)
{
    return tr(QT_TRANSLATE_NOOP("ViewTexts", "v%1")).arg(version);
}

void logPhase(const Phase& phase)
{
    Log::d(phaseText(phase));
}

} // namespace ViewTexts
