#include "views/QRCodeView.h"

#include "viewlogic/ViewTexts.h"
#include "views/Appearance.h"
#include "views/PictureView.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

std::optional<QrCode> QRCodeView::encode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
    try {
        // encodeText would boost the level to Q or H whenever the version
        // has room; the scanner side expects M, so ask for it exactly.
        return QrCode::encodeSegments({QrSegment::makeBytes(bytes)}, QrCode::Ecc::MEDIUM,
                                      QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1,
                                      /*boostEcl=*/false);
    } catch (const std::length_error&) {  // qrcodegen::data_too_long included
        return std::nullopt;
    }
}

std::optional<QImage> QRCodeView::makeImage(const QString& text)
{
    const std::optional<QrCode> code = encode(text);
    if (!code)
        return std::nullopt;

    const int modules = code->getSize() + 2 * kMargin;
    QImage image(modules * kScale, modules * kScale, QImage::Format_Grayscale8);
    if (image.isNull())
        return std::nullopt;
    image.fill(255);
    for (int y = 0; y < code->getSize(); ++y) {
        for (int x = 0; x < code->getSize(); ++x) {
            if (!code->getModule(x, y))
                continue;
            const int left = (x + kMargin) * kScale;
            const int top = (y + kMargin) * kScale;
            for (int row = top; row < top + kScale; ++row) {
                uchar* line = image.scanLine(row);
                std::fill(line + left, line + left + kScale, uchar(0));
            }
        }
    }
    return image;
}

QRCodeView::QRCodeView(qreal size, const QString& qrCodeString, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    if (std::optional<QImage> image = makeImage(qrCodeString)) {
        m_picture = new PictureView(/*smooth=*/false, this);
        m_picture->setImage(*image);
        const int edge = qRound(size);
        m_picture->setFixedSize(edge, edge);
        column->addWidget(m_picture, 0, Qt::AlignCenter);
    } else {
        auto* label = new QLabel(ViewTexts::qrCodeFailedText(), this);
        label->setFont(Appearance::uiFont(Appearance::kDefaultPoints));
        m_failure = label;
        column->addWidget(label, 0, Qt::AlignCenter);
    }
}
