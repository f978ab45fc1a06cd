// The platform the uploader asks Qt for, and the moment its window counts as
// shown, on Qt's offscreen platform.
#include "App/entry/WindowSystem.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(WindowSystem, XFirstUnlessTheUserNamedAPlatform)
{
    const char* saved = std::getenv("QT_QPA_PLATFORM");
    // Copied into a string, because the pointer from getenv() may no longer hold once setenv()
    // changes the variable.
    const std::string keep = saved ? saved : "";
    // "xcb;wayland" is Qt's list form: plugins are tried from left to right, so Wayland serves
    // only where X cannot be used. A platform the user named is left exactly as it was.
    const struct {
        const char* set;  // nullptr: unset
        const char* chosen;
    } rows[] = {
        {nullptr, "xcb;wayland"},
        {"", "xcb;wayland"},
        {"wayland", "wayland"},
        {"offscreen", "offscreen"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.set ? row.set : "(unset)");
        if (row.set)
            ::setenv("QT_QPA_PLATFORM", row.set, 1);
        else
            ::unsetenv("QT_QPA_PLATFORM");
        WindowSystem::choosePlatform();
        EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), row.chosen);
    }
    ::setenv("QT_QPA_PLATFORM", keep.c_str(), 1);
}

// A level journald reads, only where standard error is the journal's, and
// never over the user's own pattern.
TEST(WindowSystem, MessageLevelsOnlyForTheJournal)
{
    const struct {
        const char* stream;   // JOURNAL_STREAM, nullptr: unset
        const char* pattern;  // QT_MESSAGE_PATTERN before
        bool marked;
    } rows[] = {
        {nullptr, nullptr, false},
        {"", nullptr, false},
        {"8:12345", nullptr, true},
        {"8:12345", "", true},
        {"8:12345", "%{message}", false},
    };
    // Both variables are set or removed for each row, so nothing that an earlier call put into the
    // pattern is carried into the next one.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.stream ? row.stream : "(unset)") + " / " + (row.pattern ? row.pattern : "(unset)"));
        row.stream ? ::setenv("JOURNAL_STREAM", row.stream, 1) : ::unsetenv("JOURNAL_STREAM");
        row.pattern ? ::setenv("QT_MESSAGE_PATTERN", row.pattern, 1) : ::unsetenv("QT_MESSAGE_PATTERN");
        WindowSystem::markMessageLevelsForTheJournal();
        const char* now = std::getenv("QT_MESSAGE_PATTERN");
        if (row.marked) {
            ASSERT_NE(now, nullptr);
            // journald reads a leading <n> as the syslog priority: 4 is a warning and 2 is
            // critical. Only these two parts are looked for, so the rest of the pattern may change
            // freely.
            EXPECT_NE(std::string(now).find("%{if-warning}<4>%{endif}"), std::string::npos) << now;
            EXPECT_NE(std::string(now).find("%{if-fatal}<2>%{endif}"), std::string::npos) << now;
        } else if (row.pattern) {
            EXPECT_STREQ(now, row.pattern);
        } else {
            // Outside the journal the variable must stay unset, or the markers would appear as
            // text on a terminal.
            EXPECT_EQ(now, nullptr);
        }
    }
    ::unsetenv("JOURNAL_STREAM");
    ::unsetenv("QT_MESSAGE_PATTERN");
}

TEST(WindowSystem, ShownOnceWhenFirstExposed)
{
    // QApplication keeps a reference to argc and uses argv, so both must outlive it and are
    // declared before it.
    int argc = 1;
    char name[] = "window_system_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    EXPECT_FALSE(WindowSystem::isWayland());

    QWidget window;
    window.resize(200, 100);
    int shown = 0;
    // Registered before show(), as the callback is tied to the first exposure.
    WindowSystem::whenFirstExposed(window, [&shown] { ++shown; });
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0) << "not before it is shown";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The callback may run a little after the window is reported as exposed, so the count is
    // polled for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 5000);
    // Hidden and shown again: still once.
    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 1);
}

} // namespace
