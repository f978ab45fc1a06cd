// The platform the uploader asks Qt for, and the moment its window counts as
// shown, on Qt's offscreen platform.
#include "root/WindowSystem.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Qt tries a list such as "xcb;wayland" from left to right. An empty variable counts as unset, and
// a named platform stays as it is.
TEST(WindowSystem, XFirstUnlessTheUserNamedAPlatform)
{
    const char* saved = std::getenv("QT_QPA_PLATFORM");
    // Copied because the pointer from getenv may go stale once the loop below changes the
    // variable.
    const std::string keep = saved ? saved : "";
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
        // The choice travels through the environment, which Qt reads when the application object
        // is made, so it has to come before that.
        WindowSystem::choosePlatform();
        EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), row.chosen);
    }
    ::setenv("QT_QPA_PLATFORM", keep.c_str(), 1);
}

// A level journald (or the launcher) reads, only where standard error is
// read for a reason, and never over the user's own pattern.
TEST(WindowSystem, MessageLevelsOnlyWhereSomeoneReadsThem)
{
    // Levels are marked when either of the first two variables is non-empty and the pattern is
    // unset or empty. An empty stream or descriptor counts as none.
    const struct {
        const char* stream;   // JOURNAL_STREAM, nullptr: unset
        const char* readyFd;  // TOLVO_READY_FD
        const char* pattern;  // QT_MESSAGE_PATTERN before
        bool marked;
    } rows[] = {
        {nullptr, nullptr, nullptr, false},
        {"", "", nullptr, false},
        {"8:12345", nullptr, nullptr, true},
        {nullptr, "3", nullptr, true},
        {"8:12345", nullptr, "", true},
        {"8:12345", "3", "%{message}", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.stream ? row.stream : "-") + " / " + (row.readyFd ? row.readyFd : "-") + " / " +
                     (row.pattern ? row.pattern : "-"));
        const auto put = [](const char* name, const char* value) {
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        };
        // All three are set or cleared for each row, since markMessageLevels itself writes the
        // pattern and would otherwise leave it to the next row.
        put("JOURNAL_STREAM", row.stream);
        put("TOLVO_READY_FD", row.readyFd);
        put("QT_MESSAGE_PATTERN", row.pattern);
        WindowSystem::markMessageLevels();
        const char* now = std::getenv("QT_MESSAGE_PATTERN");
        if (row.marked) {
            ASSERT_NE(now, nullptr);
            // journald takes a leading <4> as a warning and <2> as critical; Qt prints each part
            // only for messages of that type.
            EXPECT_NE(std::string(now).find("%{if-warning}<4>%{endif}"), std::string::npos) << now;
            EXPECT_NE(std::string(now).find("%{if-fatal}<2>%{endif}"), std::string::npos) << now;
        } else if (row.pattern) {
            EXPECT_STREQ(now, row.pattern);
        } else {
            EXPECT_EQ(now, nullptr);
        }
    }
    for (const char* name : {"JOURNAL_STREAM", "TOLVO_READY_FD", "QT_MESSAGE_PATTERN"})
        ::unsetenv(name);
}

TEST(WindowSystem, ShownOnceWhenFirstExposed)
{
    int argc = 1;
    char name[] = "window_system_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    EXPECT_FALSE(WindowSystem::isWayland());

    QWidget window;
    window.resize(200, 100);
    int shown = 0;
    WindowSystem::whenFirstExposed(window, [&shown] { ++shown; });
    // Turning the event loop proves that registering the callback does not fire it by itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0) << "not before it is shown";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The callback may arrive a little after the window counts as exposed, so this keeps the event
    // loop running for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 5000);
    // Hidden and shown again: still once.
    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Lets a wrong second call arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 1);
}

} // namespace
