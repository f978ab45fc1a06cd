#pragma once

#include <QWidget>

class QCloseEvent;

// The uploader's one window: 640 x 420, titled "Tolvo", closable and
// minimisable but fixed in size, kept above other applications' windows,
// centred, always in the light appearance, and without a taskbar entry
// where the window system honours that hint. On native Wayland no program
// may ask to be kept above, centred or left off the taskbar: there it is a
// plain dialog of the same fixed size, placed by the compositor, whose title
// names the document, so that it can be told apart in the window list.
class MainWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int kContentWidth = 640;
    static constexpr int kContentHeight = 420;

    // Forces the light appearance on the whole application first.
    explicit MainWindow(QWidget* parent = nullptr);

    // Puts the view into the window, filling it; the window owns it.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return m_content; }

    // Before present(), on native Wayland: the dialog's flags, and the title
    // "Tolvo — <document>" ("Tolvo" when the document has no name).
    void adaptToWayland(const QString& documentName);

    // Centres the window on its screen, shows it and brings it to the front.
    void present();

signals:
    // The user closed the window through the window system (its close
    // button, the window manager's close request). A close the program makes
    // itself, as QCoreApplication::quit() does to every window, is not one.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_content = nullptr;
};
