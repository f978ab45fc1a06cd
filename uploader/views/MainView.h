#pragma once

#include "viewlogic/ViewContent.h"
#include "views/PicturePaths.h"

#include <QString>
#include <QWidget>

class MainState;
class PicturePrefetch;
class PictureView;
class QCheckBox;
class QLabel;
class QVBoxLayout;

// What the main view shows besides the state.
struct MainViewConfig {
    QString bindingUrl;      // the QR code's text
    QString webSiteUrl;      // shown in the update notice
    QString productPageUrl;  // copied by the update notice
    PicturePaths images;
    PicturePrefetch* prefetched = nullptr;  // the pictures read ahead, if any
};

// The window's content, drawn from MainState on every change: a coloured left
// panel with the device picture; on the right the header (logo, title,
// countdown), one content block (update notice, QR block or message) and the
// remember-me box; the version label in the bottom-right corner.
class MainView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainView)

public:
    // Which block the state calls for is contentFor's choice.
    using Content = ViewContent;

    MainView(MainState& state, MainViewConfig config, QWidget* parent = nullptr);

    Content content() const { return m_content; }
    QWidget* contentBlock() const { return m_block; }
    QLabel* countdownLabel() const { return m_countdown; }
    QCheckBox* rememberMeBox() const { return m_rememberMe; }
    // "保持登录状态" beside the box; a click on it ticks the box too.
    QLabel* rememberMeLabel() const { return m_rememberLabel; }
    // Between the label's text and its neighbours, on each side.
    static constexpr int kRememberMeLabelPadding = 4;
    QLabel* versionLabel() const { return m_version; }
    QWidget* leftPanel() const { return m_left; }
    PictureView* logo() const { return m_logo; }
    PictureView* devicePicture() const { return m_device; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void replaceContent();

    MainState& m_state;
    MainViewConfig m_config;

    QWidget* m_left = nullptr;
    PictureView* m_device = nullptr;
    PictureView* m_logo = nullptr;
    QLabel* m_countdown = nullptr;
    QVBoxLayout* m_blockSlot = nullptr;
    QWidget* m_block = nullptr;
    Content m_content = Content::QRCode;
    QString m_blockText;  // the message or version the block was built for
    QCheckBox* m_rememberMe = nullptr;
    QLabel* m_rememberLabel = nullptr;
    QLabel* m_version = nullptr;
};
