#pragma once

#include <QIcon>
#include <QString>

// The picture of an action (or of a status bar sign), by its object name: the
// desktop's icon theme when it has a fitting icon, otherwise a small drawing
// of our own. An unknown name gives a null icon.
QIcon actionIcon(const QString &actionName);
