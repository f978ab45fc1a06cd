// What was on the screen, and when, without a screenshot program's start-up
// in the figure: grabs the whole screen every INTERVAL ms and keeps each
// frame that differs from the one before as DIR/<ms>.ppm, <ms> the wall
// clock (CLOCK_REALTIME, as the uploader's log and date +%s%3N) when its grab
// had ended: whatever the frame shows was on the screen by then. A frame is
// written under another name and renamed, so a reader never meets half of
// one. Prints "ready" once the first frame is kept; runs until terminated.
//
//   bench_screen_frames DIR [INTERVAL ms, default 10]     (QT_QPA_PLATFORM=xcb)
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

long long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_screen_frames DIR [INTERVAL ms]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int interval = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !QDir(dir).exists()) {
        std::fprintf(stderr, "bench_screen_frames: no screen, or no folder %s\n", argv[1]);
        return 1;
    }

    QImage last;
    QTimer timer;
    timer.setInterval(interval);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QImage frame = screen->grabWindow(0).toImage();
        const long long at = nowMs();
        if (frame.isNull() || frame == last)
            return;
        const QString name = dir + QLatin1Char('/') + QString::number(at) + QStringLiteral(".ppm");
        if (!frame.save(name + QStringLiteral(".part"), "PPM") || !QFile::rename(name + QStringLiteral(".part"), name)) {
            std::fprintf(stderr, "bench_screen_frames: cannot write %s\n", qPrintable(name));
            QCoreApplication::exit(1);
            return;
        }
        if (last.isNull()) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        last = std::move(frame);
    });
    timer.start();
    return application.exec();
}
