/*
 * Turns a configuration file and command-line options into one ServerSettings, driven by a single
 * table in which each option pairs a name and usage text with a Field that parses one value.
 * load() first gathers the raw strings for each key into a map. The file's values come first,
 * after checkLines() and QSettings have vetted them, and command-line values then replace them key
 * by key. load() then walks the table in order, feeds each value to its reader and finishes with
 * checkTls(), and the first problem stops it with one error line built by the Origin of that
 * value. help() and addOptions() walk the same table, so names and order match across the command
 * line, the file and the usage text.
 */
#include "serverconfig.h"

#include <algorithm>
#include <functional>
#include <type_traits>

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include "clusterkeys.h"
#include "ports.h"
#include "redisurl.h"
#include "servertls.h"

namespace {

// Kept out of the options table, so a file key "config" is reported as unknown and a file cannot
// name another file.
const QString ConfigOption = QStringLiteral("config");

// Where values were given: a file, or the command line when `fileName` is
// empty. An error line names the place and the key as written there.
struct Origin
{
    QString fileName;

    // Example: for key port, value "x" and problem p, the command line gives --port "x" p. and a
    // file gives conf.ini: port = "x" p. so a problem text must not end with its own period.
    QString error(const QString &key, const QString &value, const QString &problem) const
    {
        if (fileName.isEmpty())
            return QStringLiteral("--%1 \"%2\" %3.").arg(key, value, problem);
        return QStringLiteral("%1: %2 = \"%3\" %4.").arg(fileName, key, value, problem);
    }

    // A file named in a configuration file is looked for beside it.
    QString resolve(const QString &path) const
    {
        // A relative name resolves against the file's directory, e.g. "certs/a.pem" in
        // conf/server.ini becomes conf/certs/a.pem. QDir::filePath returns an absolute name
        // unchanged, and paths from the command line stay relative to the working directory.
        return fileName.isEmpty() ? path : QFileInfo(fileName).dir().filePath(path);
    }
};

// The values of one option and where they were given.
struct Given
{
    // One string per item for a list option; a single-value option always holds exactly one
    // string, from either source.
    QStringList values;
    Origin origin;
};

// Reads one value into the settings. Empty when it did; otherwise what is
// wrong with the value, to end the error line.
using Reader = std::function<QString(ServerSettings &settings, const QString &value, const Origin &origin)>;
// The default as the usage text shows it; empty when the description tells it.
using DefaultText = std::function<QString(const ServerSettings &defaults)>;

// How one setting is read and shown, built by the helper functions below, which capture the member
// pointer the reader writes to.
struct Field
{
    Reader read;
    // May be an empty function, as for files, text and switches; help() then shows the description
    // alone.
    DefaultText showDefault;
    bool isList = false; // many values: comma lists, and an option that may be repeated
    bool isSwitch = false; // no value on the command line; "true" or "false" in the file
};

struct Option
{
    QString name; // on the command line after "--", and the key in the file
    // The placeholder after the option in the usage text; it is empty for a switch.
    QString valueName;
    QString description;
    Field field;
};

// The part of the settings that holds the members of `Owner`.
template<typename Owner, typename Settings>
auto &part(Settings &settings)
{
    // if constexpr lets one countField template serve members of AdmissionSettings, reached
    // through settings.admission, and members of ServerSettings itself; constness follows
    // Settings.
    if constexpr (std::is_same_v<Owner, AdmissionSettings>)
        return settings.admission;
    else
        return settings;
}

bool isDigits(QStringView text)
{
    // Only ASCII 0 to 9, and at least one of them, so a sign as in "-1" or "+5" fails here even
    // where toInt() would take it.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A network as "10.0.0.0/8" or "fd00::/8"; a bare address is that host alone.
std::optional<Subnet> parseSubnet(const QString &text)
{
    // A null address means the text did not parse at all.
    const Subnet subnet = QHostAddress::parseSubnet(text);
    if (subnet.first.isNull())
        return std::nullopt;
    // Without a length parseSubnet() guesses one from "10.1"; only a whole address is a host.
    const int hostLength = subnet.first.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    if (!text.contains(QLatin1Char('/')) && subnet.second != hostLength)
        return std::nullopt;
    return subnet;
}

Field addressField(QHostAddress ServerSettings::*member)
{
    return {[member](ServerSettings &settings, const QString &value, const Origin &) -> QString {
                // Spaces around the value are dropped before parsing; a null result means it is no
                // IPv4 or IPv6 address.
                const QHostAddress address(value.trimmed());
                if (address.isNull())
                    return QStringLiteral("non è un indirizzo IPv4 o IPv6");
                settings.*member = address;
                return {};
            },
            [member](const ServerSettings &defaults) { return (defaults.*member).toString(); }};
}

Field portField(quint16 ServerSettings::*member)
{
    return {[member](ServerSettings &settings, const QString &value, const Origin &) -> QString {
                // Ports::parse decides what counts as a port; on a refusal the member keeps its
                // earlier value.
                const std::optional<quint16> port = Ports::parse(value);
                if (!port)
                    return QStringLiteral("non è una porta tra 1 e 65535");
                settings.*member = *port;
                return {};
            },
            [member](const ServerSettings &defaults) {
                // A default of 0 means that port is off, so nothing is shown and the description's
                // "senza" clause explains it.
                return defaults.*member != 0 ? QString::number(defaults.*member) : QString();
            }};
}

// Reads a whole number from 0 to `maximum` into `member` of Owner. For example, with maximum 3600,
// "60" sets 60, while "3601", "6e1" or "-5" is refused with a message quoting 3600.
template<typename Owner>
Field countField(int Owner::*member, int maximum)
{
    return {[member, maximum](ServerSettings &settings, const QString &value, const Origin &) -> QString {
                const QString digits = value.trimmed();
                bool isNumber = false;
                // toInt() clears isNumber on overflow, so "99999999999" is refused even though
                // every character is a digit.
                const int count = digits.toInt(&isNumber);
                if (!isDigits(digits) || !isNumber || count > maximum)
                    return QStringLiteral("non è un numero intero tra 0 e %1").arg(maximum);
                part<Owner>(settings).*member = count;
                return {};
            },
            [member](const ServerSettings &defaults) { return QString::number(part<Owner>(defaults).*member); }};
}

// An empty value names no file.
Field fileField(QString ServerSettings::*member)
{
    return {[member](ServerSettings &settings, const QString &value, const Origin &origin) -> QString {
                const QString path = value.trimmed();
                // An empty value clears the member, so an empty --tls-key on the command line
                // undoes a key set in the file, since command-line entries replace file entries.
                settings.*member = path.isEmpty() ? QString() : origin.resolve(path);
                return {};
            },
            {}};
}

// A line of text, such as a name.
Field textField(QString ServerSettings::*member)
{
    return {[member](ServerSettings &settings, const QString &value, const Origin &) -> QString {
                const QString text = value.trimmed();
                // The text is trimmed first, so a trailing newline passes; any Unicode control
                // character left inside, tab included, is refused.
                if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
                    return QStringLiteral("contiene caratteri di controllo");
                settings.*member = text;
                return {};
            },
            {}};
}

// An option without a value that sets `member` to `whenOn`.
Field switchField(bool ServerSettings::*member, bool whenOn)
{
    return {[member, whenOn](ServerSettings &settings, const QString &value, const Origin &) -> QString {
                const QString text = value.trimmed();
                if (text != QLatin1String("true") && text != QLatin1String("false"))
                    return QStringLiteral("non è true o false");
                // With whenOn false, as for no-discovery, "true" sets discovery to false and
                // "false" sets it to true; the command line always supplies "true".
                settings.*member = text == QLatin1String("true") ? whenOn : !whenOn;
                return {};
            },
            {}, false, true};
}

// A Redis address, redis://HOST:PORT[/DB].
Field redisField(QString ServerSettings::*member)
{
    return {[member](ServerSettings &settings, const QString &value, const Origin &) -> QString {
                QString problem;
                // On failure RedisUrl::parse fills `problem`, which becomes the end of the error
                // line; on success the URL is stored in RedisUrl's own text form.
                const std::optional<RedisUrl> url = RedisUrl::parse(value.trimmed(), &problem);
                if (!url)
                    return problem;
                settings.*member = url->toString();
                return {};
            },
            {}};
}

Field nodeNameField(QString ServerSettings::*member)
{
    return {[member](ServerSettings &settings, const QString &value, const Origin &) -> QString {
                const QString node = value.trimmed();
                // ClusterKeys decides what a node name is; a refused name leaves the member as it
                // was.
                if (!ClusterKeys::isValidNodeName(node))
                    return QStringLiteral("non è un nome di nodo: da 1 a 64 lettere, cifre, '.', '_' o '-'");
                settings.*member = node;
                return {};
            },
            {}};
}

// valuesOf() hands a list option's items to this reader one at a time, so each call adds one
// subnet; isList also lets the command-line option repeat.
Field subnetsField(QList<Subnet> AdmissionSettings::*member)
{
    return {[member](ServerSettings &settings, const QString &value, const Origin &) -> QString {
                const std::optional<Subnet> subnet = parseSubnet(value);
                if (!subnet)
                    return QStringLiteral("non è una rete come 192.168.1.0/24 o fd00::/8, né un indirizzo");
                (settings.admission.*member).append(*subnet);
                return {};
            },
            {}, true};
}

// Every setting, in the order of the usage text. A new setting is one line here.
const QList<Option> &options()
{
    // A function-local static, built once on first use, so the pointers findOption() returns stay
    // valid for the life of the program.
    static const QList<Option> table{
        {QStringLiteral("address"), QStringLiteral("A"), QStringLiteral("indirizzo di ascolto"),
         addressField(&ServerSettings::address)},
        {QStringLiteral("port"), QStringLiteral("P"), QStringLiteral("porta di ascolto"),
         portField(&ServerSettings::port)},
        {QStringLiteral("tls-cert"), QStringLiteral("FILE"),
         QStringLiteral("certificato PEM del server: con tls-key il server usa TLS"),
         fileField(&ServerSettings::tlsCertificateFile)},
        {QStringLiteral("tls-key"), QStringLiteral("FILE"),
         QStringLiteral("chiave privata PEM del certificato, senza passphrase"),
         fileField(&ServerSettings::tlsKeyFile)},
        {QStringLiteral("tls-port"), QStringLiteral("P"),
         QStringLiteral("porta del TLS, lasciando in chiaro la porta di ascolto; senza, il TLS è su quella"),
         portField(&ServerSettings::tlsPort)},
        {QStringLiteral("web-port"), QStringLiteral("P"),
         QStringLiteral("porta del client web (pagine e WebSocket, HTTPS con TLS); senza, nessun client web"),
         portField(&ServerSettings::webPort)},
        {QStringLiteral("allow"), QStringLiteral("RETI"),
         QStringLiteral("accetta solo queste reti, come 192.168.1.0/24 o fd00::/8, separate da virgole; senza, tutte"),
         subnetsField(&AdmissionSettings::allow)},
        {QStringLiteral("deny"), QStringLiteral("RETI"),
         QStringLiteral("rifiuta queste reti, separate da virgole"), subnetsField(&AdmissionSettings::deny)},
        {QStringLiteral("max-per-address"), QStringLiteral("N"),
         QStringLiteral("connessioni aperte da un indirizzo; 0: nessun limite"),
         countField(&AdmissionSettings::maxPerAddress, 100000)},
        {QStringLiteral("max-sessions"), QStringLiteral("N"),
         QStringLiteral("connessioni aperte in tutto; 0: nessun limite"),
         countField(&AdmissionSettings::maxSessions, 1000000)},
        {QStringLiteral("registration-timeout"), QStringLiteral("S"),
         QStringLiteral("secondi per presentarsi con Connessione; 0: nessun limite"),
         countField(&AdmissionSettings::registrationTimeoutS, 3600)},
        {QStringLiteral("flood-rate"), QStringLiteral("N"),
         QStringLiteral("righe al secondo per connessione, in media; 0: nessun limite"),
         countField(&AdmissionSettings::floodRate, 100000)},
        {QStringLiteral("flood-burst"), QStringLiteral("N"),
         QStringLiteral("righe di fila prima che valga flood-rate"),
         countField(&AdmissionSettings::floodBurst, 1000000)},
        {QStringLiteral("name"), QStringLiteral("NOME"),
         QStringLiteral("nome del server nelle ricerche sulla rete; senza, il nome della macchina"),
         textField(&ServerSettings::name)},
        {QStringLiteral("no-discovery"), QString(),
         QStringLiteral("non risponde alle ricerche sulla rete (UDP sulla porta di ascolto)"),
         switchField(&ServerSettings::discovery, false)},
        {QStringLiteral("redis"), QStringLiteral("URL"),
         QStringLiteral("Redis condiviso da più server come una sola chat, redis://HOST:PORTA[/DB]; senza, server da solo"),
         redisField(&ServerSettings::redisUrl)},
        {QStringLiteral("node"), QStringLiteral("NOME"),
         QStringLiteral("nome di questo server tra quelli della chat condivisa; senza, nome della macchina-porta"),
         nodeNameField(&ServerSettings::nodeName)},
        {QStringLiteral("scrollback-lines"), QStringLiteral("N"),
         QStringLiteral("righe recenti della chat pubblica tenute per chi arriva dopo; 0: nessuna"),
         countField(&ServerSettings::scrollbackLines, 100000)},
        {QStringLiteral("scrollback-days"), QStringLiteral("G"),
         QStringLiteral("giorni per cui si tengono quelle righe; 0: nessuna"),
         countField(&ServerSettings::scrollbackDays, 3650)},
        {QStringLiteral("waiting-messages"), QStringLiteral("N"),
         QStringLiteral("messaggi privati tenuti per un nome protetto non collegato; 0: nessuno"),
         countField(&ServerSettings::waitingMessages, 100000)},
        {QStringLiteral("waiting-days"), QStringLiteral("G"),
         QStringLiteral("giorni per cui si tengono quei messaggi; 0: nessuno"),
         countField(&ServerSettings::waitingDays, 3650)},
        {QStringLiteral("data-dir"), QStringLiteral("CARTELLA"),
         QStringLiteral("cartella dei dati del server (cronologia, nomi protetti); senza, restano in memoria"),
         fileField(&ServerSettings::dataDir)},
    };
    return table;
}

const Option *findOption(const QString &name)
{
    const QList<Option> &table = options();
    // An exact, case-sensitive match; a key inside an INI section arrives as "section/key" and so
    // finds nothing.
    const auto found = std::find_if(table.begin(), table.end(), [&name](const Option &o) { return o.name == name; });
    return found == table.end() ? nullptr : &*found;
}

// The values to read: for a list, every item of every comma list.
QStringList valuesOf(const Field &field, const QStringList &given)
{
    // A single value is passed whole, commas included, so a name such as "a, b" stays one value.
    if (!field.isList)
        return given;
    QStringList items;
    for (const QString &value : given) {
        for (const QString &item : value.split(QLatin1Char(','))) {
            if (!item.trimmed().isEmpty())
                items.append(item.trimmed());
        }
    }
    return items;
}

bool isComment(const QString &line)
{
    return line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
}

// QSettings passes over a line without "=" and keeps only the last of a
// repeated key: typos that must not go unnoticed. Empty when there are none.
QString checkLines(QFile &file)
{
    QSet<QString> keys;
    // Numbering starts at 1 and counts blank and comment lines too, so the numbers match an
    // editor's.
    for (int number = 1; !file.atEnd(); ++number) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Section headers are skipped here; any key under a section is caught later as unknown.
        if (line.isEmpty() || isComment(line) || line.startsWith(QLatin1Char('[')))
            continue;
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        // A line such as "port 4000" or "= 4000" is rejected here rather than passed over by
        // QSettings.
        if (!line.contains(QLatin1Char('=')) || key.isEmpty())
            return QStringLiteral("la riga %1 \"%2\" non è nella forma chiave = valore.")
                .arg(QString::number(number), line);
        // Keys are compared as written and across all sections, so a second "port" line fails on
        // that line.
        if (keys.contains(key))
            return QStringLiteral("la riga %1 ripete la chiave %2; più valori vanno su una riga, separati da virgole.")
                .arg(QString::number(number), key);
        keys.insert(key);
    }
    return {};
}

// Adds the values of the file to `given`; false, with the error line, when
// the file cannot be read or holds a key that is not an option.
bool readFile(const QString &fileName, QMap<QString, Given> &given, QString *error)
{
    QFile file(fileName);
    // Existence is checked apart from open() so that a missing file gets its own message.
    if (!file.exists()) {
        *error = QStringLiteral("%1: il file non esiste.").arg(fileName);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: il file non si può leggere (%2).").arg(fileName, file.errorString());
        return false;
    }
    // checkLines() leaves `file` at its end; QSettings below opens the file again by name, so that
    // position does not matter.
    if (const QString problem = checkLines(file); !problem.isEmpty()) {
        *error = fileName + QLatin1String(": ") + problem;
        return false;
    }
    const QSettings settings(fileName, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        *error = QStringLiteral("%1: il file non è nel formato INI (righe chiave = valore).").arg(fileName);
        return false;
    }
    const Origin origin{fileName};
    for (const QString &key : settings.allKeys()) {
        // A key that begins as a comment line does is skipped, in line with checkLines().
        if (isComment(key))
            continue;
        // An unquoted comma list comes as a QStringList.
        const QStringList values = settings.value(key).toStringList();
        // For a single-value option the parts are joined back with ", ", so an unquoted comma in a
        // name survives as one value.
        const QString value = values.join(QLatin1String(", "));
        const Option *option = findOption(key);
        if (!option) {
            *error = QStringLiteral("%1: chiave sconosciuta %2 = \"%3\".").arg(fileName, key, value);
            return false;
        }
        // A list option keeps each item as its own string; the Origin carries the file name for
        // error lines.
        given.insert(key, {option->field.isList ? values : QStringList{value}, origin});
    }
    return true;
}

// What the TLS settings and the ports together need; empty when they have it.
QString checkTls(const ServerSettings &settings, const QMap<QString, Given> &given)
{
    // The value as given for `key`, quoted in the error line with the Origin it came from.
    const auto valueOf = [&given](const QString &key) { return given.value(key).values.constLast(); };
    const auto error = [&given, &valueOf](const QString &key, const QString &problem) {
        return given.value(key).origin.error(key, valueOf(key), problem);
    };
    const QString certificateKey = QStringLiteral("tls-cert");
    const QString keyKey = QStringLiteral("tls-key");
    const QString portKey = QStringLiteral("tls-port");
    // The checks run in this order: a certificate without a key, then a key without a certificate,
    // then a TLS port without both, then ports that clash.
    if (settings.usesTls() && settings.tlsKeyFile.isEmpty())
        return error(certificateKey, QStringLiteral("richiede anche tls-key"));
    if (!settings.usesTls() && !settings.tlsKeyFile.isEmpty())
        return error(keyKey, QStringLiteral("richiede anche tls-cert"));
    if (settings.tlsPort != 0 && !settings.usesTls())
        return error(portKey, QStringLiteral("richiede tls-cert e tls-key"));
    if (settings.tlsPort != 0 && settings.tlsPort == settings.port)
        return error(portKey, QStringLiteral("è anche la porta in chiaro: servono due porte diverse"));
    const QString webPortKey = QStringLiteral("web-port");
    // A nonzero web-port may equal neither other port; e.g. port 4000, tls-port 4001 and web-port
    // 4001 fails. tls-port 0 never matches here.
    if (settings.webPort != 0 && (settings.webPort == settings.port || settings.webPort == settings.tlsPort))
        return error(webPortKey, QStringLiteral("è già la porta delle connessioni dei client: servono porte diverse"));
    QString loadError;
    // The certificate and key are loaded now, so a pair that does not load ends load() with one
    // line quoting both values.
    if (settings.usesTls() && !ServerTls::load(settings.tlsCertificateFile, settings.tlsKeyFile, &loadError)) {
        // Origin::error() adds its own period, so one at the end of the reason is removed.
        if (loadError.endsWith(QLatin1Char('.')))
            loadError.chop(1);
        // The reason names the file at fault.
        return error(certificateKey, QStringLiteral("con tls-key = \"%1\" non si può usare: %2")
                                         .arg(valueOf(keyKey), loadError));
    }
    return {};
}

} // namespace

ServerConfig::ServerConfig(const QString &fileName)
    : m_fileName(fileName)
{
}

ServerConfig::ServerConfig(const QCommandLineParser &parser)
    : m_fileName(parser.value(ConfigOption))
{
    for (const Option &option : options()) {
        // Only options actually given are stored, so for the rest the file's values or the
        // defaults stay.
        if (!parser.isSet(option.name))
            continue;
        // A switch takes no value on the command line, so it is stored as "true", the file's form,
        // and read later by the same reader.
        if (option.field.isSwitch)
            m_commandLine.insert(option.name, {QStringLiteral("true")});
        else if (option.field.isList)
            m_commandLine.insert(option.name, parser.values(option.name));
        else // a repeated single value: the last one counts
            m_commandLine.insert(option.name, {parser.value(option.name)});
    }
}

void ServerConfig::addOptions(QCommandLineParser &parser)
{
    // --config gets no description here; help() writes its own entry for it.
    parser.addOption(QCommandLineOption(ConfigOption, QString(), QStringLiteral("FILE")));
    for (const Option &option : options())
        parser.addOption(QCommandLineOption(option.name, option.description, option.valueName));
}

QList<ServerConfig::OptionHelp> ServerConfig::help()
{
    // A default-constructed ServerSettings supplies the values shown as defaults.
    const ServerSettings defaults;
    QList<OptionHelp> entries{{QStringLiteral("--config FILE"),
                               QStringLiteral("file di configurazione: righe chiave = valore, "
                                              "con le chiavi come le opzioni qui sotto")}};
    for (const Option &option : options()) {
        const QString shown = option.field.showDefault ? option.field.showDefault(defaults) : QString();
        // trimmed() drops the space left by an empty valueName, so a switch shows as
        // "--no-discovery".
        const QString syntax = QStringLiteral("--%1 %2").arg(option.name, option.valueName).trimmed();
        entries.append({syntax,
                        shown.isEmpty() ? option.description
                                        : QStringLiteral("%1 (predefinito: %2)").arg(option.description, shown)});
    }
    return entries;
}

std::optional<ServerSettings> ServerConfig::load(QString *error) const
{
    QMap<QString, Given> given;
    // With no file name only the command line applies; on failure readFile() has already set
    // `error`.
    if (!m_fileName.isEmpty() && !readFile(m_fileName, given, error))
        return std::nullopt;
    // Command-line entries replace file entries key by key, whole lists included, and carry an
    // empty Origin so that error lines quote them as options.
    for (auto values = m_commandLine.cbegin(); values != m_commandLine.cend(); ++values)
        given.insert(values.key(), {values.value(), Origin()});

    // Each load starts from fresh defaults, so a key removed from the file falls back to its
    // default on reload.
    ServerSettings settings;
    // Values are read in table order, not file order, so when two values are bad the error names
    // the one listed first in options().
    for (const Option &option : options()) {
        const auto found = given.constFind(option.name);
        if (found == given.cend())
            continue;
        for (const QString &value : valuesOf(option.field, found->values)) {
            const QString problem = option.field.read(settings, value, found->origin);
            if (!problem.isEmpty()) {
                *error = found->origin.error(option.name, value, problem);
                return std::nullopt;
            }
        }
    }
    // The checks across fields run last, once every single value has parsed.
    if (const QString problem = checkTls(settings, given); !problem.isEmpty()) {
        *error = problem;
        return std::nullopt;
    }
    return settings;
}
