#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QWidget>
#include <cstdio>

// Screenshots and QR read-back shared by the widget tests.
namespace viewtest {

inline QString artifactDir()
{
    const QString dir = QStringLiteral(TOLVO_BINARY_DIR "/test-artifacts/views");
    QDir().mkpath(dir);
    return dir;
}

// Saves what the widget draws and names the file in the test output, so a
// person can look at each state.
inline QString saveShot(QWidget& widget, const QString& name)
{
    const QString path = artifactDir() + u'/' + name + QStringLiteral(".png");
    // Let pending layout requests run, as the event loop would before painting.
    QCoreApplication::processEvents();
    widget.grab().save(path);
    std::printf("screenshot: %s\n", qPrintable(path));
    return path;
}

// What zbarimg reads from the picture: the data of each symbol, one per
// line, exactly as encoded; empty when it finds none.
inline QByteArray decodeQr(const QString& pngPath)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), pngPath});
    if (!zbar.waitForFinished(30000))
        return {};
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

} // namespace viewtest
