#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <future>
#include <optional>
#include <tuple>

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
