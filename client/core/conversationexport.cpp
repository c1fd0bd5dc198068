/*
 * Prepares a conversation for saving: the file's form comes from its suffix, a proposed name from
 * the current date and time in the system's formats, and a standalone HTML page from the
 * conversation's markup. Before that markup goes into the page, ActiveContentFilter walks it as a
 * browser's tokenizer would. It drops script, iframe, object and embed elements, event-handler
 * attributes and javascript addresses, and copies everything else unchanged.
 */
#include "conversationexport.h"

#include <algorithm>

#include <QFileInfo>
#include <QRegularExpression>

#include "timeformat.h"

DateTimeFormats DateTimeFormats::system()
{
    const QLocale locale = QLocale::system();
    return {locale, locale.dateFormat(QLocale::ShortFormat), TimeFormat::longTimeFormat()};
}

namespace ConversationExport {

// The suffix is compared in lower case, so "a.HTML" gives Html and "a.rtf" gives PlainText; no
// suffix or any other gives Empty.
Form formFor(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("htm") || suffix == QLatin1String("html"))
        return Form::Html;
    if (suffix == QLatin1String("txt") || suffix == QLatin1String("rtf"))
        return Form::PlainText;
    return Form::Empty;
}

QString proposedFileName(const QDateTime &now, const DateTimeFormats &formats)
{
    // Each run of characters between the date's fields becomes one "-";
    // quoted literal text in the format stays as it is.
    QString dateFormat;
    bool quoted = false;
    bool afterSeparator = false;
    // The apostrophe flips quoting and is itself kept, so the locale still reads the quoted part
    // as literal; "dd 'de' MMMM" becomes "dd-'de'-MMMM", the spaces inside the quotes staying.
    for (const QChar c : formats.shortDate) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        const bool separator = !quoted && c != QLatin1Char('\'') && !c.isLetter();
        if (!separator)
            dateFormat += c;
        else if (!afterSeparator)
            dateFormat += QLatin1Char('-');
        // Remembering the last character's kind turns a run such as ". " in "d. M. yyyy" into a
        // single "-", giving "d-M-yyyy".
        afterSeparator = separator;
    }
    return QStringLiteral("Conversazione(") + formats.locale.toString(now.date(), dateFormat)
           + QLatin1Char('_') + formats.locale.toString(now.time(), formats.longTime) + QLatin1Char(')');
}

QString htmlPage(const QString &conversationHtml, const Clock &clock, const DateTimeFormats &formats)
{
    // The clock is read afresh at each of the four calls below, so title and heading each take
    // their own reading.
    const auto date = [&] { return formats.locale.toString(clock().date(), formats.shortDate); };
    const auto time = [&] { return formats.locale.toString(clock().time(), formats.longTime); };

    QString page = QStringLiteral("<html><head><Title>Conversazione del ");
    page += date();
    page += QStringLiteral(" - Ore ");
    page += time();
    page += QStringLiteral(".</title></head><body>");
    page += QStringLiteral("<font face=\"Verdana\" size=\"2\">");
    page += QStringLiteral("<h3>Conversazione del ");
    page += date();
    page += QStringLiteral("<br>Ore ");
    page += time();
    page += QStringLiteral(".</h3>");
    // The link targets the anchor written after the conversation, the same name
    // Conversation::endAnchor() gives.
    page += QStringLiteral("<p><a href=\"#FINEPAGINA\">Vai alla fina della pagina</a></p>");
    page += withoutActiveContent(conversationHtml);
    page += QStringLiteral("<a name=\"FINEPAGINA\"></a>");
    page += QStringLiteral("</font></body></html>");
    return page;
}

namespace {

// Reads markup the way a browser's tokenizer does, far enough to find every
// tag, attribute, comment and raw-text element where a browser would.
class ActiveContentFilter
{
public:
    explicit ActiveContentFilter(const QString &html) : m_html(html) {}

    // Text up to the next "<" is copied as it is; markup() then consumes one construct and always
    // moves m_pos past that "<", so the loop ends.
    QString run()
    {
        while (m_pos < m_html.size()) {
            const qsizetype open = m_html.indexOf(QLatin1Char('<'), m_pos);
            if (open < 0) {
                m_out += QStringView(m_html).mid(m_pos);
                break;
            }
            m_out += QStringView(m_html).mid(m_pos, open - m_pos);
            m_pos = open;
            markup();
        }
        return m_out;
    }

private:
    struct Attribute
    {
        qsizetype start; // where the whitespace before its name starts
        qsizetype end;
        QString name;
        QString value;
    };

    struct Tag
    {
        QString name; // lower case
        QList<Attribute> attributes;
        qsizetype end; // just past its ">", or the text's end
    };

    // HTML's whitespace set; other characters, a vertical tab among them, count as part of a name.
    static bool isSpace(QChar c)
    {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
               || c == QLatin1Char('\r') || c == QLatin1Char('\f');
    }

    static bool isAsciiLetter(QChar c)
    {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    }

    // A null character past the end lets the lookaheads skip bounds checks.
    QChar at(qsizetype i) const { return i < m_html.size() ? m_html.at(i) : QChar(); }

    void copyTo(qsizetype end)
    {
        m_out += QStringView(m_html).mid(m_pos, end - m_pos);
        m_pos = end;
    }

    // When the text is missing, an unclosed construct runs to the end of the markup.
    qsizetype afterNext(QLatin1String text, qsizetype from) const
    {
        const qsizetype found = m_html.indexOf(text, from);
        return found < 0 ? m_html.size() : found + text.size();
    }

    void markup()
    {
        const QChar next = at(m_pos + 1);
        // The "<!--" test comes before the "<!" one so that comments get their own end rules; "</"
        // before a non-letter, as in "</ x>", runs to ">" like a comment, and "<" before anything
        // else, as in "< 3", is plain text.
        if (m_html.mid(m_pos, 4) == QLatin1String("<!--"))
            copyTo(commentEnd());
        else if (next == QLatin1Char('!') || next == QLatin1Char('?'))
            copyTo(afterNext(QLatin1String(">"), m_pos)); // treated as a comment up to ">"
        else if (next == QLatin1Char('/') && isAsciiLetter(at(m_pos + 2)))
            endTag();
        else if (next == QLatin1Char('/'))
            copyTo(afterNext(QLatin1String(">"), m_pos));
        else if (isAsciiLetter(next))
            startTag();
        else
            copyTo(m_pos + 1); // a plain "<"
    }

    // "<!-->" and "<!--->" end at once; otherwise the earlier of "-->" and "--!>" ends it, and
    // min() works because a missing one counts as the text's end.
    qsizetype commentEnd() const
    {
        const qsizetype body = m_pos + 4;
        if (at(body) == QLatin1Char('>'))
            return body + 1;
        if (m_html.mid(body, 2) == QLatin1String("->"))
            return body + 2;
        return std::min(afterNext(QLatin1String("-->"), body), afterNext(QLatin1String("--!>"), body));
    }

    // For `<a href="x>y" onclick=f>` the name is "a", the attributes are href with "x>y" and
    // onclick with "f", and the tag ends just past the last ">", a quoted value hiding its ">".
    Tag readTag(qsizetype nameStart) const
    {
        Tag tag;
        qsizetype i = nameStart;
        while (i < m_html.size() && !isSpace(m_html.at(i)) && m_html.at(i) != QLatin1Char('/')
               && m_html.at(i) != QLatin1Char('>'))
            ++i;
        tag.name = m_html.mid(nameStart, i - nameStart).toLower();

        while (true) {
            const qsizetype attributeStart = i;
            while (i < m_html.size() && (isSpace(m_html.at(i)) || m_html.at(i) == QLatin1Char('/')))
                ++i;
            if (i >= m_html.size() || m_html.at(i) == QLatin1Char('>'))
                break;
            Attribute attribute{attributeStart, 0, {}, {}};
            // The first character is taken whatever it is, so a name may begin with "=".
            const qsizetype nameFrom = i++;
            while (i < m_html.size() && !isSpace(m_html.at(i)) && m_html.at(i) != QLatin1Char('/')
                   && m_html.at(i) != QLatin1Char('>') && m_html.at(i) != QLatin1Char('='))
                ++i;
            attribute.name = m_html.mid(nameFrom, i - nameFrom).toLower();
            qsizetype j = i;
            while (j < m_html.size() && isSpace(m_html.at(j)))
                ++j;
            if (at(j) == QLatin1Char('=')) {
                ++j;
                while (j < m_html.size() && isSpace(m_html.at(j)))
                    ++j;
                const QChar quote = at(j);
                if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                    const qsizetype close = m_html.indexOf(quote, j + 1);
                    const qsizetype valueEnd = close < 0 ? m_html.size() : close;
                    attribute.value = m_html.mid(j + 1, valueEnd - j - 1);
                    // With no closing quote, both the value and the tag run to the text's end.
                    i = close < 0 ? m_html.size() : close + 1;
                } else {
                    i = j;
                    while (i < m_html.size() && !isSpace(m_html.at(i)) && m_html.at(i) != QLatin1Char('>'))
                        ++i;
                    attribute.value = m_html.mid(j, i - j);
                }
            }
            attribute.end = i;
            tag.attributes.append(attribute);
        }
        tag.end = i < m_html.size() ? i + 1 : m_html.size();
        return tag;
    }

    static bool isDroppedElement(const QString &name)
    {
        return name == QLatin1String("script") || name == QLatin1String("iframe")
               || name == QLatin1String("object") || name == QLatin1String("embed");
    }

    // Elements whose content a browser reads as text up to their end tag.
    static bool isRawTextElement(const QString &name)
    {
        static const QStringList names{"style", "xmp", "noembed", "noframes", "noscript", "textarea", "title"};
        return names.contains(name);
    }

    // Where the end tag of `name` starts, at or after `from`; the text's end when there is none.
    qsizetype endTagStart(const QString &name, qsizetype from) const
    {
        const QString closing = QStringLiteral("</") + name;
        for (qsizetype i = m_html.indexOf(closing, from, Qt::CaseInsensitive); i >= 0;
             i = m_html.indexOf(closing, i + 1, Qt::CaseInsensitive)) {
            const QChar after = at(i + closing.size());
            if (after.isNull() || isSpace(after) || after == QLatin1Char('/') || after == QLatin1Char('>'))
                return i;
        }
        return m_html.size();
    }

    static bool isActive(const Attribute &attribute)
    {
        // Names are already lower case, so "onClick" is caught as "onclick"; any name that begins
        // with "on" counts.
        return attribute.name.startsWith(QLatin1String("on")) || isScriptAddress(attribute.value);
    }

    // Browsers decode character references and drop control characters and
    // spaces before they look at an address's scheme.
    static bool isScriptAddress(const QString &value)
    {
        // Numeric references, hex or decimal with an optional ";", and the three named ones are
        // decoded; "java&#x73;cript&colon;x" reads as "javascript:x".
        static const QRegularExpression reference(
            QStringLiteral("&#(?:[xX]([0-9a-fA-F]+)|([0-9]+));?|&(colon|Tab|NewLine);"));
        QString decoded;
        qsizetype last = 0;
        for (auto it = reference.globalMatch(value); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            decoded += QStringView(value).mid(last, match.capturedStart() - last);
            if (match.hasCaptured(3))
                decoded += match.captured(3) == QLatin1String("colon") ? QLatin1Char(':') : QLatin1Char(' ');
            else if (const uint code = match.hasCaptured(1) ? match.captured(1).toUInt(nullptr, 16)
                                                             : match.captured(2).toUInt();
                     code < 0x110000)
                decoded += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
            last = match.capturedEnd();
        }
        decoded += QStringView(value).mid(last);
        // Every character up to U+0020 goes, wherever it stands, so " java script:" and the spaces
        // that &Tab; and &NewLine; became no longer hide the scheme.
        decoded.removeIf([](QChar c) { return c.unicode() <= 0x20; });
        return decoded.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive);
    }

    // End tags of dropped elements vanish, stray ones too; any other end tag is copied whole.
    void endTag()
    {
        const Tag tag = readTag(m_pos + 2);
        if (isDroppedElement(tag.name))
            m_pos = tag.end;
        else
            copyTo(tag.end);
    }

    void startTag()
    {
        const Tag tag = readTag(m_pos + 1);
        if (isDroppedElement(tag.name)) {
            // An embed has no end tag, so only its tag goes; the other dropped elements go with
            // everything up to and past their end tag, unread, or to the text's end when there is
            // none.
            m_pos = tag.name == QLatin1String("embed") ? tag.end : endOfEndTag(tag.name, tag.end);
            return;
        }
        for (const Attribute &attribute : tag.attributes) {
            if (isActive(attribute)) {
                // The text up to the attribute is copied and the attribute is skipped with its
                // leading whitespace, so `<img src=x onerror=f>` becomes `<img src=x>`.
                copyTo(attribute.start);
                m_pos = attribute.end;
            }
        }
        copyTo(tag.end);
        if (isRawTextElement(tag.name)) {
            // Read as markup all the same: inside an svg or math element a
            // browser does so.
            const qsizetype contentEnd = endTagStart(tag.name, m_pos);
            // The content is filtered by a fresh filter over just that slice; the loop then
            // resumes at the end tag, which markup() handles as usual.
            m_out += ActiveContentFilter(m_html.mid(m_pos, contentEnd - m_pos)).run();
            m_pos = contentEnd;
        }
    }

    qsizetype endOfEndTag(const QString &name, qsizetype from) const
    {
        const qsizetype start = endTagStart(name, from);
        return start < m_html.size() ? readTag(start + 2).end : start;
    }

    const QString m_html;
    qsizetype m_pos = 0;
    QString m_out;
};

} // namespace

QString withoutActiveContent(const QString &html)
{
    return ActiveContentFilter(html).run();
}

} // namespace ConversationExport
