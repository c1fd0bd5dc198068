#pragma once

#include <QString>

#include "ports.h"

// A font as plain values; the windows turn it into a QFont. Colours are
// integers red + 256 * green + 65536 * blue.
struct FontSettings
{
    QString family = QStringLiteral("MS Shell Dlg");
    int pointSize = 8; // 11 pixels high on a 96 dpi screen
    int color = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;

    bool operator==(const FontSettings &other) const = default;
};

// The client's one settings record, each field named by its key in ClientInfo.
// The options window loads it at start-up and saves it on "Salva"; every other
// window reads it.
struct ClientSettings
{
    QString ProgramDir;
    QString Username;
    QString Host = QStringLiteral("127.0.0.1");
    int Port = Ports::DefaultPort;
    QString FileDir;
    QString Tipo = QStringLiteral("Chat");
    bool MessaggioPopUp = true;
    int Stile = 6;
    FontSettings Carattere;
    int ColoreSfondo = 16777215;
    int ColoreMenu = 16053492;

    bool operator==(const ClientSettings &other) const = default;
};
