#include "htmlnesting.h"

#include <algorithm>
#include <iterator>

#include <QByteArrayView>
#include <QList>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isLetter(char c)
{
    const char lower = char(c | 0x20);
    return lower >= 'a' && lower <= 'z';
}

template<std::size_t Size>
bool isOneOf(QByteArrayView name, const QByteArrayView (&names)[Size])
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Elements the parser closes as soon as it opens them, or ignores in a body.
bool isVoid(QByteArrayView name)
{
    static constexpr QByteArrayView names[]{"area",  "base",  "basefont", "bgsound", "br",    "col",
                                            "embed", "frame", "hr",       "image",   "img",   "input",
                                            "keygen", "link", "meta",     "param",   "source", "track",
                                            "wbr"};
    return isOneOf(name, names);
}

// How the tokenizer reads what follows an element's start tag.
enum class Content { Markup, TextToEndTag, Script, TextToTheEnd };

Content contentOf(QByteArrayView name)
{
    static constexpr QByteArrayView textElements[]{"iframe", "noembed", "noframes", "style",
                                                   "textarea", "title", "xmp"};
    if (name == "script")
        return Content::Script;
    if (name == "plaintext")
        return Content::TextToTheEnd;
    return isOneOf(name, textElements) ? Content::TextToEndTag : Content::Markup;
}

struct Token
{
    enum Kind { Text, Ignored, StartTag, EndTag };

    Kind kind = Text;
    QByteArray name; // a tag's, in lower case
    qsizetype end = -1; // just after the token; -1 when the html ends inside a tag
};

// Reads the tokens of an HTML text, each from its "<".
class Tokenizer
{
public:
    explicit Tokenizer(const QByteArray &html) : m_html(html) {}

    Token read(qsizetype at) const
    {
        const qsizetype next = at + 1;
        if (next >= m_html.size())
            return {Token::Text, {}, next};
        const char c = m_html.at(next);
        if (c == '!' && startsWith(next + 1, "--"))
            return {Token::Ignored, {}, commentEnd(next + 1)};
        if (c == '!' || c == '?')
            return {Token::Ignored, {}, bogusCommentEnd(next)};
        if (c == '/') {
            if (next + 1 >= m_html.size())
                return {Token::Text, {}, next};
            if (m_html.at(next + 1) == '>')
                return {Token::Ignored, {}, next + 2};
            if (!isLetter(m_html.at(next + 1)))
                return {Token::Ignored, {}, bogusCommentEnd(next)};
            return tag(Token::EndTag, next + 1);
        }
        return isLetter(c) ? tag(Token::StartTag, next) : Token{Token::Text, {}, next};
    }

    // Where the text of an element such as textarea ends: just after its end
    // tag; -1 when it runs to the end of the html.
    qsizetype textEnd(qsizetype from, QByteArrayView name) const
    {
        for (qsizetype at = m_html.indexOf("</", from); at >= 0; at = m_html.indexOf("</", at + 1)) {
            if (isTagNamed(at + 2, name))
                return tag(Token::EndTag, at + 2).end;
        }
        return -1;
    }

    // The same for a script, whose text a "<!--" can make hold a "</script>".
    qsizetype scriptEnd(qsizetype from) const
    {
        enum { Data, Escaped, DoubleEscaped } state = Data;
        for (qsizetype at = from; at < m_html.size(); ++at) {
            if (state != Data && startsWith(at, "-->")) {
                state = Data;
                at += 2;
            } else if (m_html.at(at) != '<') {
                continue;
            } else if (state == Data && startsWith(at + 1, "!--")) {
                state = Escaped;
                ++at; // the two dashes may be those of a "-->" too
            } else if (startsWith(at + 1, "/") && isTagNamed(at + 2, "script")) {
                if (state != DoubleEscaped)
                    return tag(Token::EndTag, at + 2).end;
                state = Escaped;
            } else if (state == Escaped && isTagNamed(at + 1, "script")) {
                state = DoubleEscaped;
            }
        }
        return -1;
    }

private:
    bool startsWith(qsizetype at, QByteArrayView text) const
    {
        return QByteArrayView(m_html).sliced(std::min(at, m_html.size())).startsWith(text);
    }

    // Whether a tag's name at `at` is `name` (lower case) in any letter case.
    bool isTagNamed(qsizetype at, QByteArrayView name) const
    {
        const qsizetype end = at + name.size();
        return end < m_html.size() && HtmlNesting::endsTagName(m_html.at(end))
               && QByteArrayView(m_html).sliced(at, name.size()).compare(name, Qt::CaseInsensitive) == 0;
    }

    // A comment ends at the first "-->" (its opening dashes may be those of
    // "<!-->") or "--!>".
    qsizetype commentEnd(qsizetype openingDashes) const
    {
        for (qsizetype at = m_html.indexOf("--", openingDashes); at >= 0; at = m_html.indexOf("--", at + 1)) {
            if (startsWith(at + 2, ">"))
                return at + 3;
            if (at >= openingDashes + 2 && startsWith(at + 2, "!>"))
                return at + 4;
        }
        return m_html.size();
    }

    qsizetype bogusCommentEnd(qsizetype from) const
    {
        const qsizetype close = m_html.indexOf('>', from);
        return close < 0 ? m_html.size() : close + 1;
    }

    Token tag(Token::Kind kind, qsizetype nameStart) const
    {
        qsizetype at = nameStart;
        while (at < m_html.size() && !HtmlNesting::endsTagName(m_html.at(at)))
            ++at;
        return {kind, m_html.sliced(nameStart, at - nameStart).toLower(), attributesEnd(at)};
    }

    // Just after the ">" that ends a tag whose attributes start at `at`,
    // reading quoted values whole; -1 when the html ends first.
    qsizetype attributesEnd(qsizetype at) const
    {
        const qsizetype size = m_html.size();
        const auto skip = [&](auto skipped) {
            while (at < size && skipped(m_html.at(at)))
                ++at;
        };
        for (;;) {
            skip([](char c) { return isSpace(c) || c == '/'; });
            if (at >= size)
                return -1;
            if (m_html.at(at) == '>')
                return at + 1;
            ++at; // a name's first character may be "="
            skip([](char c) { return !HtmlNesting::endsTagName(c) && c != '='; });
            skip(isSpace);
            if (at >= size)
                return -1;
            if (m_html.at(at) != '=')
                continue;
            ++at;
            skip(isSpace);
            if (at >= size)
                return -1;
            const char quote = m_html.at(at);
            if (quote == '"' || quote == '\'') {
                const qsizetype closing = m_html.indexOf(quote, at + 1);
                if (closing < 0)
                    return -1;
                at = closing + 1;
            } else if (quote == '>') {
                return at + 1;
            } else {
                skip([](char c) { return !isSpace(c) && c != '>'; });
            }
        }
    }

    const QByteArray &m_html;
};

// Makes text of the tag at `at` and of the rest of its line; returns the line's end.
qsizetype makeTextToLineEnd(QByteArray &html, qsizetype at)
{
    qsizetype end = html.indexOf('\n', at);
    if (end < 0)
        end = html.size();
    std::replace(html.begin() + at, html.begin() + end, '<', ' ');
    return end;
}

} // namespace

bool HtmlNesting::endsTagName(char c)
{
    return isSpace(c) || c == '/' || c == '>';
}

QByteArray HtmlNesting::bounded(QByteArray html)
{
    const Tokenizer tokenizer(html);
    QList<QByteArray> open; // the names of the elements open, innermost last
    for (qsizetype at = html.indexOf('<'); at >= 0; at = html.indexOf('<', at)) {
        const Token token = tokenizer.read(at);
        if (token.end < 0)
            break; // a tag the html ends inside is none
        const bool opens = token.kind == Token::StartTag && !isVoid(token.name);
        if (opens && open.size() == MaxDepth) {
            at = makeTextToLineEnd(html, at);
            continue;
        }
        at = token.end;
        if (token.kind == Token::EndTag && !open.isEmpty() && open.constLast() == token.name) {
            open.removeLast();
            continue;
        }
        if (!opens)
            continue;
        switch (contentOf(token.name)) {
        case Content::Markup:
            open.append(token.name);
            break;
        case Content::TextToEndTag:
            at = tokenizer.textEnd(at, token.name);
            break;
        case Content::Script:
            at = tokenizer.scriptEnd(at);
            break;
        case Content::TextToTheEnd:
            at = -1;
            break;
        }
        // Text that runs to the end of the html nests nothing more.
        if (at < 0)
            break;
    }
    return html;
}
