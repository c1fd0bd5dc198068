#pragma once

#include <QColor>
#include <QFont>

#include "clientsettings.h"

// Settings keep fonts and colours as plain values; widgets want Qt types.
// Colours are red + 256 * green + 65536 * blue; higher bits are ignored.
QColor toQColor(int color);
int fromQColor(const QColor &color);
// A size of zero or less leaves the default size.
QFont toQFont(const FontSettings &font);
// QFont has no colour: the settings take `color`.
FontSettings fromQFont(const QFont &font, int color);
