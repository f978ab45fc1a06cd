#include "support/QtPrinters.h"
#include "viewlogic/ViewTexts.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

PlatformVersion version(std::optional<QString> code)
{
    PlatformVersion v;
    v.versionCode = std::move(code);
    return v;
}

// Every word the window says, byte for byte, from the values that make it.
TEST(ViewTexts, EachValueGivesItsWords)
{
    using namespace ViewTexts;
    const struct {
        const char* name;
        std::function<QString()> text;
        const char* expected;
    } rows[] = {
        {"waiting", [] { return phaseText(Phase::waiting()); }, ""},
        {"connecting", [] { return phaseText(Phase::connecting()); }, "正在连接，请稍后..."},
        {"starting", [] { return phaseText(Phase::starting("季度 报告")); }, "开始上传文件 季度 报告 ..."},
        {"uploading", [] { return phaseText(Phase::uploading("a.pdf", {1536, 1048576, 1536.0 / 1048576})); },
         "正在上传 a.pdf\n\n1.50 KB/1.00 MB\n0.15%"},
        {"uploading, nothing sent", [] { return phaseText(Phase::uploading("a.pdf", {0, 1000, 0.0})); },
         "正在上传 a.pdf\n\n0.00 B/1000.00 B\n0.00%"},
        // past 4 GiB: 64-bit counts all the way
        {"uploading past 4 GiB",
         [] { return phaseText(Phase::uploading("a.pdf", {5368709120LL, 10737418240LL, 0.5})); },
         "正在上传 a.pdf\n\n5.00 GB/10.00 GB\n50.00%"},
        // a name that looks like a placeholder stays as it is
        {"uploading %2", [] { return phaseText(Phase::uploading("%2 %1.pdf", {0, 1, 0.0})); },
         "正在上传 %2 %1.pdf\n\n0.00 B/1.00 B\n0.00%"},
        {"delivered", [] { return phaseText(Phase::delivered("Report")); }, "上传文件 Report 成功，请稍后..."},
        {"succeeded", [] { return phaseText(Phase::succeeded()); }, "文件上传成功，请在小程序查看已上传的文件。"},
        {"no login", [] { return phaseText(Phase::failed(FailReason::NoLogin)); }, "用户状态异常，请重新扫码"},
        {"PDF missing", [] { return phaseText(Phase::failed(FailReason::PdfMissing, "/spool/u/7.pdf")); },
         "/spool/u/7.pdf 文件不存在，请检查后重试。"},
        {"not sent", [] { return phaseText(Phase::failed(FailReason::NotSent, "Report")); },
         "上传文件 Report 失败，请尝试重新扫码。"},
        {"unknown user", [] { return phaseText(Phase::failed(FailReason::UnknownUser, "Report")); },
         "Report 上传失败，请尝试重新扫码。"},
        {"countdown absent", [] { return countdownText(std::nullopt); }, ""},
        {"countdown zero", [] { return countdownText(0); }, ""},
        {"countdown negative", [] { return countdownText(-1); }, ""},
        {"countdown lowest", [] { return countdownText(-9223372036854775807LL - 1); }, ""},
        {"countdown one", [] { return countdownText(1); }, "1s 后关闭"},
        {"countdown thirty", [] { return countdownText(30); }, "30s 后关闭"},
        {"countdown largest", [] { return countdownText(9223372036854775807LL); }, "9223372036854775807s 后关闭"},
        {"notice", [] { return noticeText(version("1.0.4")); }, "发现新版本：1.0.4，请到官网下载更新。"},
        {"notice without a version", [] { return noticeText(version(std::nullopt)); }, "发现新版本：，请到官网下载更新。"},
        {"web site", [] { return webSiteText("https://www.tolvo.example"); },
         "\n官网地址：https://www.tolvo.example（右键复制）"},
        {"copy", [] { return copyText(); }, "复制"},
        {"remember me", [] { return rememberMeText(); }, "保持登录状态"},
        {"scan caption", [] { return scanCaption(); }, "微信扫码，手机下单"},
        {"no QR code", [] { return qrCodeFailedText(); }, "Failed to generate QR code"},
        {"version", [] { return versionText("1.0.3"); }, "v1.0.3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text(), QString::fromUtf8(row.expected));
    }
}

} // namespace
