#pragma once

#include <QStringList>

// The seven application-wide looks of the style list, by index:
// 0 Windows, 1 Motif, 2 MotifPlus, 3 CDE, 4 SGI, 5 Platinum, 6 the platform's
// default. Qt offers Windows and Fusion here; 1 to 5 are Fusion with a palette
// and font that evoke the old workstation desktops.
namespace WidgetStyles {

constexpr int Count = 7;
constexpr int PlatformDefault = 6;

QStringList names();
// Switches the whole application to the look of `index` (0..6); others are ignored.
void apply(int index);

} // namespace WidgetStyles
