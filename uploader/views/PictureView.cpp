#include "views/PictureView.h"

#include "views/PicturePrefetch.h"

#include <QFileInfo>
#include <QPainter>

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
