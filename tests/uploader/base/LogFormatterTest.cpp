/*
 * Checks the text that the log formatters make of one message: a UTC stamp with a line feed for
 * files, a local stamp without one, and a wrapper that masks what an inner formatter wrote. The
 * cases go through one helper that formats a message with a fixed time, so whole lines can be
 * compared.
 */
#include "base/LogFormatter.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// 2024-03-05 14:07:09.123 UTC
const spdlog::log_clock::time_point kTime{std::chrono::milliseconds(1709647629123LL)};

// Sets the time by hand, as a message is otherwise stamped with the moment it is made. Returns
// exactly the bytes written, so a missing or doubled line feed shows.
std::string formatted(spdlog::formatter& formatter, std::string_view text, spdlog::log_clock::time_point time = kTime)
{
    spdlog::details::log_msg msg(spdlog::source_loc{}, "tavimo", spdlog::level::debug, text);
    msg.time = time;
    spdlog::memory_buf_t out;
    formatter.format(msg, out);
    return std::string(out.data(), out.size());
}

TEST(FileLineFormatter, UtcStampTwoSpacesTextAndOneLineFeed)
{
    FileLineFormatter f;
    const struct {
        const char* name;
        std::string_view text;
        std::string expected;
    } rows[] = {
        {"plain", "UploadHelper uploadFile: /a b.pdf", "2024/03/05 14:07:09:123  UploadHelper uploadFile: /a b.pdf\n"},
        {"empty", "", "2024/03/05 14:07:09:123  \n"},
        {"own line feed kept, none added", "done\n", "2024/03/05 14:07:09:123  done\n"},
        {"multi-line after one stamp", "上传中\n50%", "2024/03/05 14:07:09:123  上传中\n50%\n"},
        {"format directives literal", "%d %@ {} %s", "2024/03/05 14:07:09:123  %d %@ {} %s\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(formatted(f, row.text), row.expected) << row.name;
    // Taking the 123 ms off lands on a full second: the milliseconds are padded to 000, not
    // dropped.
    EXPECT_EQ(formatted(f, "x", kTime - std::chrono::milliseconds(123)), "2024/03/05 14:07:09:000  x\n");
}

TEST(LogFormatter, LocalStampDashText)
{
    const char* saved = std::getenv("TZ");
    // Copied before the setenv below, which may invalidate the pointer getenv returned.
    const std::string savedTz = saved ? saved : "";
    ::setenv("TZ", "XST-8", 1); // eight hours east of UTC, no zone data needed
    ::tzset();
    // Made only after tzset, so it cannot pick up the old zone. 14:07:09 UTC becomes 22:07:09.
    LogFormatter f;
    // No line feed is added here, unlike in the file's format.
    EXPECT_EQ(formatted(f, "a % b"), "2024-03-05 22:07:09.123 - a % b");
    EXPECT_EQ(formatted(f, ""), "2024-03-05 22:07:09.123 - ");
    if (saved)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The wrapper owns the inner formatter and is given the device id when it is made.
TEST(MaskingFormatter, MasksTheTextAndKeepsTheInnerFormat)
{
    MaskingFormatter f(std::make_unique<FileLineFormatter>(), QStringLiteral("dev-1234"));
    EXPECT_EQ(formatted(f, "设备ID：当前ID -> dev-1234"), "2024/03/05 14:07:09:123  设备ID：当前ID -> ******\n");
    EXPECT_EQ(formatted(f, R"({"mobile":"13800138000"})"), "2024/03/05 14:07:09:123  {\"mobile\":\"******\"}\n");
    // spdlog clones a formatter to give each sink its own, so a copy has to keep both the inner
    // format and the device id.
    const std::unique_ptr<spdlog::formatter> copy = f.clone();
    EXPECT_EQ(formatted(*copy, "x dev-1234"), "2024/03/05 14:07:09:123  x ******\n");
}

} // namespace
