#pragma once

#include "records/Records.h"
#include "state/Phase.h"

#include <QString>
#include <optional>

// Every word the window says, made from the state's values in this one
// place, each through Qt's translation call (context "ViewTexts"), so a
// translation can be added without touching the logic that decides what to
// say. With no translation installed the words are these.
namespace ViewTexts {

// The message slot; empty while waiting (the QR code shows instead).
//   Connecting  "正在连接，请稍后..."
//   Starting    "开始上传文件 <name> ..."
//   Uploading   "正在上传 <name>\n\n1.50 KB/1.00 MB\n0.15%"
//   Delivered   "上传文件 <name> 成功，请稍后..."
//   Succeeded   "文件上传成功，请在小程序查看已上传的文件。"
//   Failed      NoLogin "用户状态异常，请重新扫码"; PdfMissing "<path> 文件不存在，请检查后重试。";
//               NotSent "上传文件 <name> 失败，请尝试重新扫码。"; UnknownUser "<name> 上传失败，请尝试重新扫码。"
QString phaseText(const Phase& phase);
// The same words to the log, so that the log tells each step as the
// window showed it.
void logPhase(const Phase& phase);

// "<n>s 后关闭" for n > 0; empty (no label) otherwise.
QString countdownText(std::optional<qint64> seconds);

// "发现新版本：<version_code>，请到官网下载更新。"
QString noticeText(const PlatformVersion& version);
// "\n官网地址：<url>（右键复制）"
QString webSiteText(const QString& url);
QString copyText();           // "复制"
QString rememberMeText();     // "保持登录状态"
QString scanCaption();        // "微信扫码，手机下单"
QString qrCodeFailedText();   // "Failed to generate QR code"
QString versionText(const QString& version);  // "v<version>"

} // namespace ViewTexts
