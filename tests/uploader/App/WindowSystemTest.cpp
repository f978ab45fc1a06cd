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
        WindowSystem::choosePlatform();
        EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), row.chosen);
    }
    ::setenv("QT_QPA_PLATFORM", keep.c_str(), 1);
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
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 0) << "not before it is shown";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 5000);
    // Hidden and shown again: still once.
    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 1);
}

} // namespace
