/*
 * Gives the application a fixed light look: applyLightAppearance sets the style, then the palette
 * and font that the other two functions build.
 */
#include "views/Appearance.h"

#include <QApplication>
#include <QStringList>
#include <QStyleFactory>

namespace Appearance {

QFont uiFont(int points)
{
    QFont font(QApplication::font());
    // Qt tries the families in order, so the application's current one serves only as the last
    // resort.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Droid Sans Fallback"),
                      QApplication::font().family()});
    // Pixel size, not point size, keeps the desktop's DPI setting from scaling the text.
    font.setPixelSize(points);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QPalette lightPalette()
{
    QPalette p;
    const QColor window(0xEC, 0xEC, 0xEC);
    const QColor text(Qt::black);
    const QColor disabledText(0x9E, 0x9E, 0x9E);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xDC));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Highlight, QColor(0x30, 0x7A, 0xF6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x66, 0xCC));
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xF4, 0xF4, 0xF4));
    p.setColor(QPalette::Mid, QColor(0xB8, 0xB8, 0xB8));
    p.setColor(QPalette::Dark, QColor(0x9F, 0x9F, 0x9F));
    p.setColor(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
    // The calls above set a role for all colour groups at once, so the disabled greys must come
    // after them or be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

void applyLightAppearance()
{
    // create() returns null when the style is not available; the current style then stays, and
    // palette and font still apply. setStyle takes ownership of the object.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(lightPalette());
    QApplication::setFont(uiFont(kDefaultPoints));
}

} // namespace Appearance
