#include "views/VersionUpdateView.h"

#include "viewlogic/ViewTexts.h"
#include "views/Appearance.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kSidePadding = 5;

// Its lines, wrapped to the room the column leaves, form one block centred
// in the column and start at the block's leading edge. A label aligned to
// the leading edge would start them at the column's edge instead; centring
// the label itself would not do either, since a wrapping label asks the
// layout for a width of its own choosing. The block is centred by the side
// margins, which the wrapping leaves alone: lines that fitted the room fit
// their widest one, and what broke a line still does not fit.
class BlockLabel final : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override
    {
        const QMargins now = contentsMargins();
        return QLabel::heightForWidth(width + now.left() + now.right() - 2 * kSidePadding);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        const int room = std::max(0, event->size().width() - 2 * kSidePadding);
        const int spare = std::max(0, room - widestLine(room));
        const QMargins wanted(kSidePadding + spare / 2, 0, kSidePadding + spare - spare / 2, 0);
        if (contentsMargins() != wanted)
            setContentsMargins(wanted);
        QLabel::resizeEvent(event);
    }

private:
    // As the label measures and draws plain text, wrapped to the room; one
    // more pixel, as the measure rounds a fractional width down and the
    // drawing would wrap the widest line in that.
    int widestLine(int room) const
    {
        const int flags = int(alignment()) | Qt::TextWordWrap | Qt::TextExpandTabs;
        return fontMetrics().boundingRect(QRect(0, 0, room, QWIDGETSIZE_MAX), flags, text()).width() + 1;
    }
};

QLabel* noticeLabel(QLabel* label, Qt::Alignment alignment)
{
    label->setTextFormat(Qt::PlainText);
    label->setFont(Appearance::uiFont(18));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    label->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    return label;
}

} // namespace

void VersionUpdateView::copyToClipboard(const QString& address)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(address);
}

VersionUpdateView::VersionUpdateView(const PlatformVersion& version, const QString& webSiteUrl,
                                     const QString& productPageUrl, QWidget* parent)
    : QWidget(parent), m_version(version)
{
    m_notice = noticeLabel(new QLabel(ViewTexts::noticeText(version), this),
                           Qt::AlignHCenter);
    m_address = noticeLabel(
        new BlockLabel(ViewTexts::webSiteText(webSiteUrl), this),
        Qt::AlignLeading);

    // The menu copies the product page, not the origin the text shows.
    m_copy = new QAction(ViewTexts::copyText(), m_address);
    connect(m_copy, &QAction::triggered, this, [productPageUrl] { copyToClipboard(productPageUrl); });
    m_address->addAction(m_copy);
    m_address->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    column->addWidget(m_notice);
    column->addWidget(m_address);
    column->addStretch(1);
}
