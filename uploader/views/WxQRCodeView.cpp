#include "views/WxQRCodeView.h"

#include "viewlogic/ViewTexts.h"
#include "views/Appearance.h"
#include "views/QRCodeView.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Padding with a 1-point black line along the inside of its rectangle.
class OutlineFrame final : public QWidget {
public:
    explicit OutlineFrame(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

} // namespace

QString WxQRCodeView::bindingUrl(const QString& wxUrl, const QString& deviceId)
{
    return wxUrl + QStringLiteral("/weixin/miniprogram/?id=") + deviceId + QStringLiteral("&type=bind");
}

WxQRCodeView::WxQRCodeView(const QString& qrcodeUrl, QWidget* parent)
    : QWidget(parent), m_qrcodeUrl(qrcodeUrl)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    m_frame = new OutlineFrame(this);
    auto* padded = new QVBoxLayout(m_frame);
    padded->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_code = new QRCodeView(kCodeSize, m_qrcodeUrl, m_frame);
    padded->addWidget(m_code, 0, Qt::AlignCenter);
    m_frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_caption = new QLabel(ViewTexts::scanCaption(), this);
    m_caption->setFont(Appearance::uiFont(20));
    m_caption->setAlignment(Qt::AlignHCenter);
    m_caption->setWordWrap(true);
    m_caption->setContentsMargins(kPadding, 0, kPadding, 0);

    column->addStretch(1);
    column->addWidget(m_frame, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(m_caption, 0, Qt::AlignHCenter);
}
