#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <tuple>

class PicturePrefetch;

// A picture scaled to fit its frame with its aspect ratio kept, centred.
// Without smoothing every source pixel stays a sharp block (the QR code, the
// logo); with it a photo-like picture scales cleanly.
class PictureView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureView)

public:
    explicit PictureView(bool smooth, QWidget* parent = nullptr);

    // Reads the file, or takes it from prefetched when read ahead there;
    // hides the view when it is missing or not an image, so a layout leaves
    // it out. Returns whether a picture is shown. A file whose path, size and
    // modification time are those of the last load is not read again.
    bool load(const QString& path, PicturePrefetch* prefetched = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    bool m_smooth;
    // What the shown picture was read from; empty after setImage().
    std::optional<std::tuple<QString, qint64, QDateTime>> m_loadedFrom;
};
