#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <gumbo.h>

// What an exported conversation keeps of the markup in its lines. The lines
// hold what other users typed, and the page is opened in a browser, so only
// the markup the chat view itself renders stays markup (an allowlist):
//   b, i, u, s, center, h1-h6, p, br, hr, ul, ol, li, table, thead, tbody,
//   tfoot, tr, td and th, without attributes;
//   font with color, face and size;
//   a with an http, https or mailto href;
//   img whose src names a file of the emoticon picture folder, the way the
//   view writes it;
//   comments, such as the "<!>" after each hard space, unless they never end.
// Any other tag, and a listed tag with any other attribute or address, goes
// out as escaped text together with its end tag, so that the reader sees what
// was typed and the browser runs, loads and opens nothing by itself: no
// script, refresh, form or stylesheet, no remote or data: picture. A start
// tag nested deeper than any chat line nests (HtmlNesting::MaxDepth) goes out
// as escaped text with the rest of its line, so that a line of many thousands
// nested elements cannot hold the export for minutes.
class ExportSanitizer
{
public:
    // Pictures are kept when their address is a file of pictureFolder.
    explicit ExportSanitizer(QString pictureFolder);

    // The HTML with only the allowed markup. It is parsed as a browser parses
    // a page's body; the kept tags and comments and the text are copied byte
    // for byte, so that plain lines and the view's own markup come out as they
    // are. A tag the parser ignores has its "<" escaped; the content of an
    // element whose text is never markup (script, style, textarea, title,
    // ...) is escaped along with the element's tags.
    QString withAllowedMarkupOnly(const QString &html) const;

    // The allowlist, for checking a parsed page against it too.
    static bool allowsElement(const GumboElement &element);
    bool allowsAttribute(const GumboElement &element, const GumboAttribute &attribute) const;

private:
    bool keeps(const GumboElement &element) const;
    bool isEmoticonPicture(const QString &address) const;

    QString m_pictureFolder;
};

// A piece of HTML parsed as the content of a page's body. The parser aborts
// the program on some inputs with svg, math or template elements, and reads
// the inside of a select element by rules of its own; an export never keeps
// them: their start tags are read as unknown elements instead, as a browser
// reads the escaped tags of the export.
class HtmlFragment
{
public:
    // AsWritten reads every tag, as a browser does; Bounded reads a start tag
    // that would nest deeper than HtmlNesting::MaxDepth as text, with the
    // rest of its line.
    enum class Nesting { AsWritten, Bounded };

    explicit HtmlFragment(const QByteArray &utf8, Nesting nesting = Nesting::AsWritten);
    ~HtmlFragment();
    Q_DISABLE_COPY_MOVE(HtmlFragment)

    // The text parsed, which the parse tree points into: utf8 with the svg,
    // math, template and select start tags renamed and, when the nesting is
    // bounded, the "<" past the depth made spaces; each character where it was.
    const QByteArray &source() const { return m_source; }
    // The html element that holds the parsed nodes.
    const GumboNode &root() const { return *m_output->root; }
    // The root and every node under it, parents before their children.
    QList<const GumboNode *> nodes() const;

private:
    const QByteArray m_source;
    GumboOutput *m_output;
};
