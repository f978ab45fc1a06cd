#include "ContentView.h"

#include "platform/OpenCommand.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

ContentView::ContentView(const QString& packageFolder, const QString& picturePath, QWidget* parent)
    : QWidget(parent), m_folder(packageFolder)
{
    setFixedSize(kFrameWidth, kFrameHeight);

    m_picture = new QLabel(this);
    const QPixmap printer(picturePath);
    if (!printer.isNull())
        m_picture->setPixmap(printer);

    m_button = new QPushButton(QStringLiteral("打开 Uninstall script"), this);
    connect(m_button, &QPushButton::clicked, this, &ContentView::openPackageFolder);

    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(m_picture, 0, Qt::AlignHCenter);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
}

void ContentView::openPackageFolder()
{
    // Fire and forget: the file manager's fate is not the utility's concern,
    // only a command that could not start at all is worth a line.
    const QByteArray folder = m_folder.toUtf8();
    if (const int rc = tolvo::platform::openPath(folder.toStdString()); rc != 0)
        std::fprintf(stderr, "%s: %s\n", tolvo::platform::openCommand().c_str(), std::strerror(rc));
}
