#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <future>
#include <optional>

// Pictures read on other threads ahead of the views that show them, for the
// start-up, where the window waits for its pictures. Each is taken once, and
// only while its file is as it was when the read began.
class PicturePrefetch final {
public:
    PicturePrefetch() = default;
    Q_DISABLE_COPY_MOVE(PicturePrefetch)

    void start(const QStringList& paths);
    // The picture read ahead for this file, if it is still the file that was
    // read; a read still running is waited for.
    std::optional<QImage> take(const QString& path, qint64 size, const QDateTime& modified);

private:
    struct Pending {
        qint64 size = -1;
        QDateTime modified;
        std::shared_future<QImage> image;
    };
    QMutex m_mutex;
    QHash<QString, Pending> m_pending;
};
