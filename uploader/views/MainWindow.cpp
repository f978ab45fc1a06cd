#include "views/MainWindow.h"

#include "views/Appearance.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QWidget(parent)
{
    Appearance::applyLightAppearance();
    setPalette(Appearance::lightPalette());

    // CustomizeWindowHint: only the buttons named here, so no maximise
    // button on a window that cannot grow. Qt::Tool keeps it off the taskbar
    // (a utility window to the window manager).
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Tolvo"));
    setFixedSize(kContentWidth, kContentHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void MainWindow::setContentView(QWidget* view)
{
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = view;
    if (view) {
        view->setParent(this);
        layout()->addWidget(view);
        view->show();
    }
}

void MainWindow::adaptToWayland(const QString& documentName)
{
    // A toplevel of a fixed size: the compositor offers no maximise for it
    // (min and max size are equal), and Qt's own title bar, where the
    // compositor draws none, shows only the buttons named here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(kContentWidth, kContentHeight);
    const QString name = documentName.simplified();
    setWindowTitle(name.isEmpty() ? QStringLiteral("Tolvo") : QStringLiteral("Tolvo — ") + name);
}

void MainWindow::present()
{
    // The content rectangle is centred: the frame is not known before the
    // window manager has framed the window, and a move() would place the
    // frame's corner by a guess.
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // The window system's close requests arrive as spontaneous events; a
    // close() or quit() on this side sends a plain one.
    if (event->isAccepted() && event->spontaneous())
        emit closedByUser();
}
