#include "views/MainView.h"

#include "state/MainState.h"
#include "update/AppUpdater.h"
#include "viewlogic/HexColor.h"
#include "viewlogic/ViewContent.h"
#include "viewlogic/ViewTexts.h"
#include "views/Appearance.h"
#include "views/MessageView.h"
#include "views/PictureView.h"
#include "views/VersionUpdateView.h"
#include "views/WxQRCodeView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr double kLeftShare = 0.4;

void fill(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* textLabel(const QString& text, int points, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Appearance::uiFont(points));
    return label;
}

} // namespace

MainView::MainView(MainState& state, MainViewConfig config, QWidget* parent)
    : QWidget(parent), m_state(state), m_config(std::move(config))
{
    // Left panel: the colour, the device picture over it.
    m_left = new QWidget(this);
    fill(m_left, hexColor(QStringLiteral("FFE6DACF")));
    auto* leftLayers = new QVBoxLayout(m_left);
    leftLayers->setContentsMargins(0, 0, 0, 0);
    m_device = new PictureView(/*smooth=*/true, m_left);
    leftLayers->addWidget(m_device);

    // Right panel: header, content block, remember-me box on white.
    auto* right = new QWidget(this);
    fill(right, Qt::white);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(20, 20, 20, 20);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    m_logo = new PictureView(/*smooth=*/false, right);
    m_logo->setFixedSize(48, 48);
    header->addWidget(m_logo);
    header->addWidget(textLabel(QStringLiteral("Tolvo"), 24, right));
    header->addStretch(1);
    m_countdown = textLabel(QString(), 12, right);
    m_countdown->setVisible(false);
    header->addWidget(m_countdown);
    column->addLayout(header);

    m_blockSlot = new QVBoxLayout;
    m_blockSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_blockSlot, 1);

    // The label is a widget of its own beside the box: a check box places
    // its text by its style alone and ignores margins, a label keeps them.
    auto* remember = new QWidget(right);
    auto* rememberRow = new QHBoxLayout(remember);
    rememberRow->setContentsMargins(0, 0, 0, 0);
    m_rememberMe = new QCheckBox(remember);
    m_rememberMe->setAccessibleName(ViewTexts::rememberMeText());
    rememberRow->setSpacing(m_rememberMe->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_rememberMe));
    m_rememberLabel = textLabel(ViewTexts::rememberMeText(), 14, remember);
    m_rememberLabel->setContentsMargins(kRememberMeLabelPadding, 0, kRememberMeLabelPadding, 0);
    m_rememberLabel->installEventFilter(this);
    rememberRow->addWidget(m_rememberMe);
    rememberRow->addWidget(m_rememberLabel);
    column->addWidget(remember, 0, Qt::AlignHCenter);
    // clicked, not toggled: only the user's click writes the state (and so
    // the configuration file); refresh() merely mirrors it.
    connect(m_rememberMe, &QCheckBox::clicked, this, [this](bool on) { m_state.setRememberMe(on); });

    auto* row = new QWidget(this);
    auto* panels = new QHBoxLayout(row);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(0);
    panels->addWidget(m_left);
    panels->addWidget(right, 1);

    // Two layers in one grid cell; the version label, made last, lies on top.
    m_version = textLabel(ViewTexts::versionText(QString::fromLatin1(AppUpdater::kCurrentVersion)), 12, this);
    QPalette gray = m_version->palette();
    gray.setColor(QPalette::WindowText, QColor(Qt::gray));
    m_version->setPalette(gray);
    m_version->setMargin(10);

    auto* layers = new QGridLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    layers->setSpacing(0);
    layers->addWidget(row, 0, 0);
    layers->addWidget(m_version, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    m_version->raise();

    connect(&m_state, &MainState::changed, this, &MainView::refresh);
    replaceContent();
    refresh();
}

void MainView::refresh()
{
    // Read on every refresh, so a picture installed or mended while the
    // window is up appears with the next change.
    m_device->load(m_config.images.devicePath, m_config.prefetched);
    m_logo->load(m_config.images.logoPath, m_config.prefetched);

    const QString countdown = ViewTexts::countdownText(m_state.closeCountdown());
    m_countdown->setText(countdown);
    m_countdown->setVisible(!countdown.isEmpty());

    m_rememberMe->setChecked(m_state.rememberMe());

    const Content wanted = contentFor(m_state);
    const QString text = wanted == Content::Notice    ? m_state.appVersion()->versionCode.value_or(QString())
                         : wanted == Content::Message ? ViewTexts::phaseText(m_state.phase())
                                                      : QString();
    if (wanted != m_content || text != m_blockText)
        replaceContent();
}

void MainView::replaceContent()
{
    if (m_block) {
        m_blockSlot->removeWidget(m_block);
        m_block->hide();
        // Later, not now: a context menu of the old block may still be open.
        m_block->deleteLater();
    }

    m_content = contentFor(m_state);
    switch (m_content) {
    case Content::Notice:
        m_blockText = m_state.appVersion()->versionCode.value_or(QString());
        m_block = new VersionUpdateView(*m_state.appVersion(), m_config.webSiteUrl, m_config.productPageUrl);
        break;
    case Content::QRCode:
        m_blockText.clear();
        m_block = new WxQRCodeView(m_config.bindingUrl);
        break;
    case Content::Message:
        m_blockText = ViewTexts::phaseText(m_state.phase());
        m_block = new MessageView(m_blockText);
        break;
    }
    m_blockSlot->addWidget(m_block);
    // A child added to a shown widget would otherwise appear only after a
    // trip through the event loop.
    m_block->show();
}

bool MainView::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the label is a click on the box, released where it began as
    // a button wants it.
    if (watched == m_rememberLabel && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_rememberLabel->rect().contains(mouse->position().toPoint())
            && m_rememberMe->isEnabled())
            m_rememberMe->click();
    }
    return QWidget::eventFilter(watched, event);
}

void MainView::resizeEvent(QResizeEvent* event)
{
    m_left->setFixedWidth(qRound(kLeftShare * event->size().width()));
    QWidget::resizeEvent(event);
}
