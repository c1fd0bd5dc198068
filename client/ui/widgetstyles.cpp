/*
 * Keeps a table of seven looks and switches the application's style, palette and font to one of
 * them by index. The first apply call takes a snapshot of the platform's style, palette and font,
 * and PlatformDefault restores that snapshot. Fusion looks build a palette from four colours and
 * set a family and weight on the snapshot font. The Windows entry uses its style's standard
 * palette with the snapshot font unchanged.
 */
#include "widgetstyles.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace WidgetStyles {

namespace {

struct Look
{
    QString name;
    QString styleKey;
    // Fusion looks: window, button, base, highlight and the font; an invalid
    // window colour keeps the style's own palette and the default font.
    QColor window;
    QColor button;
    QColor base;
    QColor highlight;
    QString fontFamily;
    QFont::Weight fontWeight = QFont::Normal;
};

const QList<Look> &looks()
{
    // Entry order is the index order that apply and Count rely on. The last entry's empty style
    // key is never used, because apply handles PlatformDefault before reading it.
    static const QList<Look> table{
        {QStringLiteral("Windows"), QStringLiteral("Windows"), {}, {}, {}, {}, {}},
        {QStringLiteral("Motif"), QStringLiteral("Fusion"), QColor(0xae, 0xb2, 0xc3), QColor(0xae, 0xb2, 0xc3),
         QColor(0xbe, 0xc2, 0xd3), QColor(0x4d, 0x57, 0x7a), QStringLiteral("Helvetica")},
        {QStringLiteral("MotifPlus"), QStringLiteral("Fusion"), QColor(0xc8, 0xc0, 0xb0), QColor(0xc8, 0xc0, 0xb0),
         QColor(0xe4, 0xdf, 0xd4), QColor(0x6b, 0x3a, 0x2a), QStringLiteral("Helvetica")},
        {QStringLiteral("CDE"), QStringLiteral("Fusion"), QColor(0x8c, 0x9c, 0xb0), QColor(0x8c, 0x9c, 0xb0),
         QColor(0xd6, 0xdc, 0xe6), QColor(0x31, 0x4e, 0x6e), QStringLiteral("Serif")},
        {QStringLiteral("SGI"), QStringLiteral("Fusion"), QColor(0xb4, 0xc4, 0xc0), QColor(0xb4, 0xc4, 0xc0),
         QColor(0xf0, 0xf0, 0xe6), QColor(0x5a, 0x8a, 0x8a), QStringLiteral("Sans Serif")},
        // Bright buttons on a grey window, lavender selection and bold captions.
        {QStringLiteral("Platinum"), QStringLiteral("Fusion"), QColor(0xcc, 0xcc, 0xcc), QColor(0xee, 0xee, 0xee),
         QColor(Qt::white), QColor(0xcc, 0xcc, 0xff), QStringLiteral("Sans Serif"), QFont::DemiBold},
        {QStringLiteral("SystemDefoult"), QString(), {}, {}, {}, {}, {}},
    };
    return table;
}

QPalette fusionPalette(const Look &look)
{
    // The QColor constructor derives the palette's other roles from the window colour; the lines
    // below override some of them.
    QPalette palette(look.window);
    palette.setColor(QPalette::Button, look.button);
    palette.setColor(QPalette::Base, look.base);
    // lighter(108) makes alternate rows 8% lighter than the window.
    palette.setColor(QPalette::AlternateBase, look.window.lighter(108));
    palette.setColor(QPalette::Highlight, look.highlight);
    // Motif's highlight (0x4d,0x57,0x7a) has lightness (122+77)/2 = 99, so its text is white.
    // Platinum's (0xcc,0xcc,0xff) has (255+204)/2 = 229, so its text is black.
    palette.setColor(QPalette::HighlightedText, look.highlight.lightness() > 160 ? Qt::black : Qt::white);
    palette.setColor(QPalette::ToolTipBase, look.base);
    palette.setColor(QPalette::ToolTipText, Qt::black);
    return palette;
}

// What the application looked like before the first change, for index 6.
struct PlatformLook
{
    QString styleKey;
    QPalette palette;
    QFont font;
};

const PlatformLook &platformLook()
{
    // Initialised on the first call, which apply makes before it changes anything, so the snapshot
    // holds the look in effect at that moment.
    static const PlatformLook look{QApplication::style()->name(), QApplication::palette(), QApplication::font()};
    return look;
}

} // namespace

QStringList names()
{
    QStringList result;
    for (const Look &look : looks())
        result.append(look.name);
    return result;
}

void apply(int index)
{
    // Indexes outside 0..6 change nothing.
    if (index < 0 || index >= Count)
        return;
    const PlatformLook &platform = platformLook();
    const Look &look = looks().at(index);

    if (index == PlatformDefault) {
        QApplication::setStyle(platform.styleKey);
        QApplication::setPalette(platform.palette);
        QApplication::setFont(platform.font);
        return;
    }
    // setStyle returns null for a key it does not know. The look is then skipped, and the palette
    // and font stay as they were.
    QStyle *style = QApplication::setStyle(look.styleKey);
    if (!style)
        return;
    // Starting from the snapshot font means switching looks never builds on an earlier look's
    // family or weight.
    QFont font = platform.font;
    if (look.window.isValid()) {
        QApplication::setPalette(fusionPalette(look));
        font.setFamily(look.fontFamily);
        font.setWeight(look.fontWeight);
    } else {
        QApplication::setPalette(style->standardPalette());
    }
    QApplication::setFont(font);
}

} // namespace WidgetStyles
