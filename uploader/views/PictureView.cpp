#include "views/PictureView.h"

#include <QFileInfo>
#include <QPainter>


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

PictureView::PictureView(bool smooth, QWidget* parent)
    : QWidget(parent), m_smooth(smooth)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TranslucentBackground);
    setVisible(false);
}

bool PictureView::load(const QString& path, PicturePrefetch* prefetched)
{
    // The main view loads its pictures on every change of the window state,
    // so that one installed or mended meanwhile shows. Decoding and repainting
    // the same file each time was most of what a window waiting for the
    // service did with its CPU; an unchanged file is kept as it is.
    const QFileInfo file(path);
    auto from = std::make_tuple(path, file.size(), file.lastModified());
    if (m_loadedFrom == from)
        return !m_image.isNull();
    if (std::optional<QImage> ready = prefetched ? prefetched->take(path, file.size(), file.lastModified()) : std::nullopt)
        setImage(*ready);
    else
        setImage(path.isEmpty() ? QImage() : QImage(path));
    m_loadedFrom = std::move(from);
    return !m_image.isNull();
}

void PictureView::setImage(const QImage& image)
{
    m_loadedFrom.reset();
    m_image = image;
    setVisible(!m_image.isNull());
    updateGeometry();
    update();
}

QSize PictureView::sizeHint() const
{
    return m_image.isNull() ? QSize(0, 0) : m_image.size();
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fitted);
    target.moveCenter(QRectF(rect()).center());

    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_smooth);
    painter.drawImage(target, m_image);
}
