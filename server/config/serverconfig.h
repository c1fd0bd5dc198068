#pragma once

#include "serversettings.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

// The server's settings from three places, each over the one before: the
// defaults, a configuration file and the command line. The file is INI,
// "key = value" lines at the top level whose keys are the long option names;
// one table of options drives both, so a setting has the same name in each.
// An option without a value, such as --no-discovery, is "key = true" there.
//
// A ServerConfig remembers where to read, not what it read: load() reads the
// file again every time, at the start and at every reload.
class ServerConfig
{
public:
    // One option as the usage text shows it.
    struct OptionHelp
    {
        QString syntax; // "--port P"
        QString text;   // what it sets, and its default
    };

    // Nothing but the defaults.
    ServerConfig() = default;
    // The file `fileName`, with no command line over it.
    explicit ServerConfig(const QString &fileName);
    // The file named by --config, if any, under the options given on the
    // command line `parser` has parsed with the options of addOptions().
    explicit ServerConfig(const QCommandLineParser &parser);

    // Adds --config and one option per setting.
    static void addOptions(QCommandLineParser &parser);
    // The options addOptions() adds, in order.
    static QList<OptionHelp> help();

    QString fileName() const { return m_fileName; }

    // The settings; nothing when the file is missing or unreadable or a value
    // is wrong, and then `error` is one line naming the file (or the command
    // line), the key and the value. Nothing half read is ever returned.
    std::optional<ServerSettings> load(QString *error) const;

private:
    QString m_fileName;
    QMap<QString, QStringList> m_commandLine; // option name -> the values given
};
