// TolvoPagewell_Utility: one window whose button opens the package folder.
#include "ContentView.h"

#include "BuildSettings.h"

#include <QApplication>
#include <QFont>
#include <QStringList>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // The button's Chinese text must never show as empty boxes, whatever
    // font the desktop picks first.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"), font.family()});
    QApplication::setFont(font);

    // The package's fixed place, with the trailing slash the open command
    // is given.
    const QString folder = QStringLiteral(TOLVO_DEFAULT_PACKAGE_DIR "/");
    ContentView window(folder, QStringLiteral(TOLVO_DEFAULT_PACKAGE_DIR "/images/printer.png"));
    window.setWindowTitle(QStringLiteral("TolvoPagewell Utility"));
    window.show();
    window.raise();
    window.activateWindow();
    return QApplication::exec();
}
