#include "guiconversions.h"

#include <QFontInfo>

QColor toQColor(int color)
{
    return QColor(color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff);
}

int fromQColor(const QColor &color)
{
    return color.red() + 256 * color.green() + 65536 * color.blue();
}

QFont toQFont(const FontSettings &font)
{
    QFont result(font.family);
    if (font.pointSize > 0)
        result.setPointSize(font.pointSize);
    result.setBold(font.bold);
    result.setItalic(font.italic);
    result.setUnderline(font.underline);
    result.setStrikeOut(font.strikeOut);
    return result;
}

FontSettings fromQFont(const QFont &font, int color)
{
    // A font sized in pixels has no point size of its own; take the one it shows at.
    const int pointSize = font.pointSize() > 0 ? font.pointSize() : QFontInfo(font).pointSize();
    return {font.family(), pointSize, color, font.bold(), font.italic(), font.underline(), font.strikeOut()};
}
