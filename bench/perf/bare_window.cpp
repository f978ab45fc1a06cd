// The yardstick for tavimo's start-up: a bare Qt Widgets program that shows
// one window. It prints the wall clock in ms (CLOCK_REALTIME, as the
// uploader's log) when the window is first painted, and quits.
//
//   bench_bare_window          an empty window
//   bench_bare_window --text   the same window with one line of Chinese text
//                              in a CJK face: what any window with such text
//                              pays for fonts before its first paint
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

void paintedOnce()
{
    static bool painted = false;
    if (painted)
        return;
    painted = true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QApplication::quit);
}

class Window final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_waitForText)
            paintedOnce();
    }

public:
    bool m_waitForText = false;
};

// Children paint after their parent: the text is on screen when this runs.
class Text final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        paintedOnce();
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Window window;
    window.resize(640, 420);
    window.setWindowTitle(QStringLiteral("bare"));
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        window.m_waitForText = true;
        auto* layout = new QVBoxLayout(&window);
        auto* text = new Text(QStringLiteral("微信扫码，手机下单"), &window);
        QFont font = text->font();
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
        font.setPixelSize(20);
        text->setFont(font);
        layout->addWidget(text);
    }
    window.show();
    return application.exec();
}
