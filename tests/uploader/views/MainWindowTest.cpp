#include "support/QtPrinters.h"
#include "views/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QSpontaneKeyEvent>
#include <gtest/gtest.h>

namespace {

TEST(MainWindow, FrameIsFixedFloatingAndCentred)
{
    MainWindow window;
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvo"));
    EXPECT_EQ(window.size(), QSize(640, 420));
    EXPECT_EQ(window.minimumSize(), QSize(640, 420)) << "not resizable";
    EXPECT_EQ(window.maximumSize(), QSize(640, 420)) << "not resizable";

    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.windowType(), Qt::Tool) << "kept off the taskbar";

    const QRect screen = window.screen()->availableGeometry();
    EXPECT_EQ(window.geometry(), QRect(screen.x() + (screen.width() - 640) / 2, screen.y() + (screen.height() - 420) / 2, 640, 420));
}

// On native Wayland: a plain dialog of the same fixed size, its title the
// document's, with no maximise (and no stay-on-top, which Wayland ignores).
TEST(MainWindow, OnWaylandADialogTitledWithTheDocument)
{
    const struct {
        QString document;
        QString title;
    } rows[] = {
        {QStringLiteral("Quarterly report"), QStringLiteral("Tolvo — Quarterly report")},
        {QString(), QStringLiteral("Tolvo")},
        {QStringLiteral("   "), QStringLiteral("Tolvo")},
        {QStringLiteral(" Q3:Plan\n  draft "), QStringLiteral("Tolvo — Q3:Plan draft")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.document.toStdString());
        MainWindow window;
        window.adaptToWayland(row.document);
        window.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.windowTitle(), row.title);
        EXPECT_EQ(window.windowType(), Qt::Dialog);
        const Qt::WindowFlags flags = window.windowFlags();
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_EQ(window.minimumSize(), QSize(640, 420));
        EXPECT_EQ(window.maximumSize(), QSize(640, 420));
    }
}

TEST(MainWindow, LightWhateverTheDesktopTheme)
{
    // A dark desktop palette set before the window exists does not reach it.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);

    MainWindow window;
    auto* label = new QLabel(QStringLiteral("Tolvo"));
    window.setContentView(label);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
}

TEST(MainWindow, OnlyTheUsersCloseTellsTheEntry)
{
    // The window system's close request is a spontaneous close event; the
    // program's own close() (and quit(), which closes every window) is not.
    MainWindow window;
    QSignalSpy closedByUser(&window, &MainWindow::closedByUser);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.close());
    EXPECT_EQ(closedByUser.count(), 0);

    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // As the platform delivers it: to the native window, spontaneous
    // (sendEvent would clear that flag).
    QCloseEvent request;
    QSpontaneKeyEvent::setSpontaneous(&request);
    QApplication::instance()->notify(window.windowHandle(), &request);
    EXPECT_TRUE(request.isAccepted());
    EXPECT_EQ(closedByUser.count(), 1);
}

} // namespace
