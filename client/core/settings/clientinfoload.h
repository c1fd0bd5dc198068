#pragma once

#include "clientsettings.h"
#include "ports.h"

#include <QString>
#include <QStringList>

// The options dialog's editable values, as its controls hold them: the name,
// host, port and incoming-files folder as typed text, the style as the list's
// index. The start-up load and "Salva" pass these values through the fields.
struct OptionFields
{
    QString Username = QStringLiteral("Username");
    QString Host = QStringLiteral("127.0.0.1");
    QString Port = QString::number(Ports::DefaultPort);
    QString FileDir;
    int Stile = 6;
};

// Reads the keys of ClientInfo in their fixed order: Username, Host, Port,
// FileDir and Stile into `fields`; Tipo, MessaggioPopUp, the font and the two
// colours into `settings`. A key that is absent or empty changes nothing, and
// a true style flag adds that flag while a false one removes nothing. The
// first value that does not convert stops the reading: the keys before it
// stay applied, the ones after it keep their values. Returns false then.
bool readClientInfoKeys(const QStringList &lines, OptionFields &fields, ClientSettings &settings);

// Takes Host, Port, FileDir and Stile from the fields into `settings`, in that
// order. A port that Ports::parse refuses stops there, with Host already
// taken; `error` then tells whether it is no whole number or out of 1..65535,
// and the result is false.
bool takeConnectionFields(const OptionFields &fields, ClientSettings &settings, QString *error);
