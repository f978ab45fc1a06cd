#pragma once

#include "records/Records.h"

#include <QString>
#include <QWidget>

class QAction;
class QLabel;

// The update notice: the newer version and the maker's web site, whose product
// page a right click on the address copies.
class VersionUpdateView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VersionUpdateView)

public:
    VersionUpdateView(const PlatformVersion& version, const QString& webSiteUrl,
                      const QString& productPageUrl, QWidget* parent = nullptr);

    // Clears the clipboard, then puts the address on it as plain text.
    static void copyToClipboard(const QString& address);

    const PlatformVersion& version() const { return m_version; }
    QLabel* notice() const { return m_notice; }
    QLabel* address() const { return m_address; }
    // The address's one context-menu item, "复制".
    QAction* copyAction() const { return m_copy; }

private:
    PlatformVersion m_version;
    QLabel* m_notice = nullptr;
    QLabel* m_address = nullptr;
    QAction* m_copy = nullptr;
};
