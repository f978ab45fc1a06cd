/*
 * Checks the two pure decisions behind the view: which content a state calls for, and what the
 * countdown line says. A set app version wins over any message, and a message wins over the QR
 * code. The countdown has text only for a positive number of seconds.
 */
#include "support/QtPrinters.h"
#include "state/MainState.h"
#include "viewlogic/ViewContent.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

TEST(ViewContent, NoticeOverMessageOverQRCode)
{
    struct Row {
        const char* name;
        bool newerVersion;
        const char* msg;
        ViewContent content;
    };
    const Row rows[] = {
        {"nothing", false, "", ViewContent::QRCode},
        {"message", false, "文件上传中...\n已上传 50%", ViewContent::Message},
        {"blank message", false, " ", ViewContent::Message},
        {"notice over message", true, "上传成功", ViewContent::Notice},
        {"notice", true, "", ViewContent::Notice},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MainState state(false);
        state.setMsg(QString::fromUtf8(row.msg));
        // An empty version object is enough: its presence decides, not its fields. The message is
        // set in either case, so the notice has something to win over.
        if (row.newerVersion)
            state.setAppVersion(PlatformVersion{});
        EXPECT_EQ(contentFor(state), row.content);
    }
}

TEST(ViewContent, CountdownTextOnlyAboveZero)
{
    struct Row {
        const char* name;
        std::optional<qint64> seconds;
        const char* text;
    };
    // Both ends of the 64-bit range are here to catch narrowing.
    const Row rows[] = {
        {"absent", std::nullopt, ""},
        {"zero", 0, ""},
        {"negative", -1, ""},
        {"lowest", -9223372036854775807LL - 1, ""},
        {"one", 1, "1s 后关闭"},
        {"thirty", 30, "30s 后关闭"},
        {"largest", 9223372036854775807LL, "9223372036854775807s 后关闭"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(countdownText(row.seconds), QString::fromUtf8(row.text));
    }
}

} // namespace
