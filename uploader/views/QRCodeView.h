#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>
#include <qrcodegen/qrcodegen.hpp>

class PictureView;

// The QR picture of a text in a square frame of `size` points, or the text
// "Failed to generate QR code" when the text cannot be encoded.
class QRCodeView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QRCodeView)

public:
    // Pixels per module of makeImage's picture.
    static constexpr int kScale = 10;
    // Light modules around the symbol in makeImage's picture.
    static constexpr int kMargin = 1;

    QRCodeView(qreal size, const QString& qrCodeString, QWidget* parent = nullptr);

    // One symbol of the text's UTF-8 bytes at error-correction level M, the
    // version chosen automatically. The level is never raised, even where
    // the chosen version would hold a higher one. Nothing when the text is
    // too long for any version (more than 2331 bytes at level M).
    static std::optional<qrcodegen::QrCode> encode(const QString& text);

    // encode's symbol with `kMargin`, each module kScale x kScale pixels, black
    // on white. Nothing when encoding fails.
    static std::optional<QImage> makeImage(const QString& text);

    bool hasPicture() const { return m_picture != nullptr; }
    // The text shown in place of the picture; null while there is one.
    QWidget* failureText() const { return m_failure; }

private:
    PictureView* m_picture = nullptr;
    QWidget* m_failure = nullptr;
};
