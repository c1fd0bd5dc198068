#include "preferences.h"

#include <optional>
#include <variant>

#include <QDir>
#include <QStringList>

#include "clientinfofile.h"
#include "settingsfile.h"

namespace PreferencesFile {

namespace {

// A yes/no setting, written "True" or "False".
struct Flag
{
    bool Preferences::*field;
};

// A whole number setting, from `min` to `max`.
struct Number
{
    int Preferences::*field;
    int min;
    int max;
};

// Each setting's name in the file and the field that holds it, in the order
// they are written.
struct Key
{
    QStringView name;
    std::variant<Flag, Number> setting;
};

constexpr Key Keys[] = {
    {u"NotificheDesktop", Flag{&Preferences::desktopNotifications}},
    {u"SoloMessaggiPrivati", Flag{&Preferences::privateOnly}},
    {u"Suono", Flag{&Preferences::sound}},
    {u"RiconnessioneAutomatica", Flag{&Preferences::autoReconnect}},
    {u"SalvaCronologia", Flag{&Preferences::saveHistory}},
    {u"GiorniCronologia", Number{&Preferences::keepDays, 0, Preferences::MaxKeepDays}},
    {u"RigheCronologia", Number{&Preferences::historyLines, 0, Preferences::MaxHistoryLines}},
    {u"ConnessioneCifrata", Flag{&Preferences::encryptedConnection}},
    {u"MessaggiPrimaDelCollegamento", Flag{&Preferences::showEarlierLines}},
    {u"AssenteDopoMinuti", Number{&Preferences::awayAfterMinutes, 0, Preferences::MaxAwayAfterMinutes}},
};

const Key *findKey(QStringView name)
{
    for (const Key &key : Keys) {
        if (key.name.compare(name, Qt::CaseInsensitive) == 0)
            return &key;
    }
    return nullptr;
}

// Each reads a value into its field; false, leaving the field as it was, when
// the text is no value of the setting.
bool read(const Flag &flag, QStringView text, Preferences &preferences)
{
    const bool isTrue = text.compare(u"True", Qt::CaseInsensitive) == 0;
    if (!isTrue && text.compare(u"False", Qt::CaseInsensitive) != 0)
        return false;
    preferences.*flag.field = isTrue;
    return true;
}

bool read(const Number &number, QStringView text, Preferences &preferences)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < number.min || value > number.max)
        return false;
    preferences.*number.field = value;
    return true;
}

QByteArray written(const Flag &flag, const Preferences &preferences)
{
    return preferences.*flag.field ? "True" : "False";
}

QByteArray written(const Number &number, const Preferences &preferences)
{
    return QByteArray::number(preferences.*number.field);
}

// A piece of a file quoted in a message: junk comes out short and without
// control characters.
QString quoted(QStringView text)
{
    constexpr qsizetype MaxShown = 40;
    QString shown = text.left(MaxShown).toString();
    for (QChar &c : shown) {
        if (!c.isPrint() && !c.isSurrogate())
            c = QChar::ReplacementCharacter;
    }
    if (text.size() > MaxShown)
        shown += u'…';
    return u'"' + shown + u'"';
}

// Applies one line; the problem with it, if any, as a sentence.
std::optional<QString> applyLine(QStringView line, Preferences &preferences)
{
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return QStringLiteral("Riga non valida: %1.").arg(quoted(line));
    const QStringView name = line.left(equals).trimmed();
    const Key *key = findKey(name);
    if (!key)
        return QStringLiteral("Chiave sconosciuta: %1.").arg(quoted(name));
    const QStringView value = line.mid(equals + 1).trimmed();
    const bool valid = std::visit([&](const auto &setting) { return read(setting, value, preferences); }, key->setting);
    if (!valid)
        return QStringLiteral("Valore non valido per %1: %2.").arg(key->name, quoted(value));
    return std::nullopt;
}


} // namespace

QString path(const QString &programDir)
{
    return QDir(programDir).filePath(FileName);
}

bool load(const QString &programDir, Preferences &preferences, QString *error)
{
    QByteArray contents;
    if (!SettingsFile::read(path(programDir), contents, error))
        return false;

    // Every good line applies, whatever the lines around it hold.
    QStringList problems;
    for (const QString &line : ClientInfoFile::splitLines(QString::fromUtf8(contents))) {
        if (line.trimmed().isEmpty())
            continue;
        if (const auto problem = applyLine(line, preferences))
            problems.append(*problem);
    }
    if (problems.isEmpty())
        return true;
    // One message box names the first problem and counts the others.
    QString text = problems.constFirst();
    if (problems.size() > 1)
        text += QStringLiteral("\nAltre righe non valide: %1.").arg(problems.size() - 1);
    SettingsFile::setError(error, text);
    return false;
}

bool save(const QString &programDir, const Preferences &preferences, QString *error)
{
    QByteArray contents;
    for (const Key &key : Keys) {
        const QByteArray value =
            std::visit([&](const auto &setting) { return written(setting, preferences); }, key.setting);
        contents += key.name.toUtf8() + '=' + value + '\n';
    }

    return SettingsFile::write(path(programDir), contents, error);
}

} // namespace PreferencesFile
