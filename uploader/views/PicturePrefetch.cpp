#include "views/PicturePrefetch.h"

#include <QFileInfo>

void PicturePrefetch::start(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QFileInfo file(path);
        if (path.isEmpty() || !file.isFile())
            continue;
        // QImage is safe to decode on any thread; the GUI needs none for it.
        std::shared_future<QImage> image = std::async(std::launch::async, [path] { return QImage(path); }).share();
        QMutexLocker lock(&m_mutex);
        m_pending.insert(path, Pending{file.size(), file.lastModified(), std::move(image)});
    }
}

std::optional<QImage> PicturePrefetch::take(const QString& path, qint64 size, const QDateTime& modified)
{
    Pending entry;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_pending.find(path);
        if (it == m_pending.end())
            return std::nullopt;
        entry = std::move(*it);
        m_pending.erase(it);
    }
    // Outside the lock: a read still running is waited for here.
    if (entry.size != size || entry.modified != modified)
        return std::nullopt;
    return entry.image.get();
}
