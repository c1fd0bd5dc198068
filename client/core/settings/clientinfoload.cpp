/*
 * Applies a ClientInfo already split into lines to the options fields and the settings, then moves
 * the connection fields into the settings. KeyReader wraps the lines and has one reader per kind
 * of value; each goes through ClientInfoFile::value and its conversions. readClientInfoKeys chains
 * the readers with &&, so the first failed conversion skips every read after it.
 * takeConnectionFields checks the port text with Ports::parse separately.
 */
#include "clientinfoload.h"

#include "clientinfofile.h"
#include "ports.h"

#include <optional>

namespace {

// Valid Stile indices are 0 to 6; the default 6 is the last one.
constexpr int StyleCount = 7;

// Each reader returns false on a conversion error and leaves its target
// alone when the key is absent.
class KeyReader
{
public:
    // Only a reference to the lines is held, so the reader must not outlive the caller's list.
    explicit KeyReader(const QStringList &lines) : m_lines(lines) {}

    bool text(QStringView key, QString &target) const
    {
        // Text cannot fail to convert, so this always succeeds.
        if (const auto found = ClientInfoFile::value(m_lines, key))
            target = *found;
        return true;
    }

    bool integer(QStringView key, int &target) const
    {
        const auto found = ClientInfoFile::value(m_lines, key);
        if (!found)
            return true;
        const auto number = ClientInfoFile::toInteger(*found);
        if (number)
            target = *number;
        return number.has_value();
    }

    bool style(QStringView key, int &target) const
    {
        int index = target;
        // The value is read into a copy, so an index such as 7 or -1 makes the read fail without
        // touching the target. When the key is absent, the current target is range-checked
        // instead.
        if (!integer(key, index) || index < 0 || index >= StyleCount)
            return false;
        target = index;
        return true;
    }

    bool boolean(QStringView key, bool &target) const
    {
        const auto found = ClientInfoFile::value(m_lines, key);
        if (!found)
            return true;
        const auto flag = ClientInfoFile::toBoolean(*found);
        if (flag)
            target = *flag;
        return flag.has_value();
    }

    // A style flag read as true is added; false removes nothing.
    bool addedFlag(QStringView key, bool &target) const
    {
        bool flag = false;
        if (!boolean(key, flag))
            return false;
        // Because of the OR, a file value of "0" cannot clear a flag that is already set: a target
        // of true with "0" in the file stays true.
        target = target || flag;
        return true;
    }

private:
    const QStringList &m_lines;
};

} // namespace

bool readClientInfoKeys(const QStringList &lines, OptionFields &fields, ClientSettings &settings)
{
    const KeyReader read(lines);
    FontSettings &font = settings.Carattere;
    // Order matters: if DimensioneCarattere is "abc", the keys before it stay applied and
    // ColoreCarattere onwards are not read. Port is taken as text here and checked only in
    // takeConnectionFields.
    return read.text(u"Username", fields.Username)
        && read.text(u"Host", fields.Host)
        && read.text(u"Port", fields.Port)
        && read.text(u"FileDir", fields.FileDir)
        && read.style(u"Stile", fields.Stile)
        && read.text(u"Tipo", settings.Tipo)
        && read.boolean(u"MessaggioPopUp", settings.MessaggioPopUp)
        && read.text(u"NomeCarattere", font.family)
        && read.integer(u"DimensioneCarattere", font.pointSize)
        && read.integer(u"ColoreCarattere", font.color)
        && read.addedFlag(u"Grassetto", font.bold)
        && read.addedFlag(u"Sottolineato", font.underline)
        && read.addedFlag(u"Italico", font.italic)
        && read.addedFlag(u"Barrato", font.strikeOut)
        && read.integer(u"ColoreSfondo", settings.ColoreSfondo)
        && read.integer(u"ColoreMenu", settings.ColoreMenu);
}

bool takeConnectionFields(const OptionFields &fields, ClientSettings &settings, QString *error)
{
    // Host is assigned before the port is checked, so a bad port still leaves the new host in the
    // settings.
    settings.Host = fields.Host;
    const auto port = Ports::parse(fields.Port);
    if (!port) {
        // A whole number that is no port is told apart from text that is no number.
        if (error)
            *error = ClientInfoFile::toInteger(fields.Port)
                ? QStringLiteral("\"%1\" non è una porta valida: usa un numero da 1 a 65535.").arg(fields.Port)
                : ClientInfoFile::integerConversionError(fields.Port);
        // "70000" converts to an integer, so the out-of-range message is used; "abc" gets the
        // conversion message. error may be null.
        return false;
    }
    // FileDir and Stile are taken only after the port is accepted.
    settings.Port = *port;
    settings.FileDir = fields.FileDir;
    settings.Stile = fields.Stile;
    return true;
}
