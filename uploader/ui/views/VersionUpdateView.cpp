/*
 * Builds the update notice: one label with the new version and one with the website address,
 * stacked in a column. The address label carries a copy action whose trigger puts the product
 * page's address on the clipboard.
 */
#include "ui/views/VersionUpdateView.h"

#include "ui/views/Appearance.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* noticeLabel(const QString& text, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Without this, QLabel guesses the format and would render text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Appearance::uiFont(18));
    // palette() gives a copy to edit; the colour takes effect only once it is set back on the
    // label.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    label->setContentsMargins(5, 0, 5, 0);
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
    m_notice = noticeLabel(QStringLiteral("发现新版本：") + version.versionCode.value_or(QString())
                               + QStringLiteral("，请到官网下载更新。"),
                           Qt::AlignHCenter, this);
    m_address = noticeLabel(QStringLiteral("\n官网地址：") + webSiteUrl + QStringLiteral("（右键复制）"),
                            Qt::AlignLeading, this);

    // The menu copies the product page, not the origin the text shows.
    m_copy = new QAction(QStringLiteral("复制"), m_address);
    // The address is captured by value because the action fires long after the constructor's
    // reference arguments are gone.
    connect(m_copy, &QAction::triggered, this, [productPageUrl] { copyToClipboard(productPageUrl); });
    m_address->addAction(m_copy);
    // With this policy Qt builds the right-click menu from the label's own actions; the default
    // policy would not show them.
    m_address->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Equal stretches above and below keep the two labels vertically centred as the window grows.
    column->addStretch(1);
    column->addWidget(m_notice);
    column->addWidget(m_address);
    column->addStretch(1);
}
