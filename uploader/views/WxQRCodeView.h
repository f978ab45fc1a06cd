#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QRCodeView;

// The binding block: the QR code of the address that binds this computer to
// the user's account in the mini-program, outlined, with its caption below.
class WxQRCodeView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WxQRCodeView)

public:
    static constexpr qreal kCodeSize = 180;
    static constexpr int kPadding = 20;

    explicit WxQRCodeView(const QString& qrcodeUrl, QWidget* parent = nullptr);

    // wxUrl + "/weixin/miniprogram/?id=" + deviceId + "&type=bind", joined as
    // they are: the service matches the id byte for byte, so nothing is
    // escaped (an id is a UUID, an origin has no query part).
    static QString bindingUrl(const QString& wxUrl, const QString& deviceId);

    const QString& qrcodeUrl() const { return m_qrcodeUrl; }
    QRCodeView* code() const { return m_code; }
    // The padded, outlined square around the code.
    QWidget* frame() const { return m_frame; }
    QLabel* caption() const { return m_caption; }

private:
    QString m_qrcodeUrl;
    QRCodeView* m_code = nullptr;
    QWidget* m_frame = nullptr;
    QLabel* m_caption = nullptr;
};
