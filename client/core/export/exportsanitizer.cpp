#include "exportsanitizer.h"

#include "htmlnesting.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>

namespace {

enum class ValueRule { Any, WebOrMailAddress, EmoticonPicture };

struct AllowedAttribute
{
    const char *name;
    ValueRule rule;
};

// The attributes a listed element may carry; nothing for an element outside the list.
std::optional<std::span<const AllowedAttribute>> allowedAttributes(GumboTag tag)
{
    static constexpr AllowedAttribute font[]{
        {"color", ValueRule::Any}, {"face", ValueRule::Any}, {"size", ValueRule::Any}};
    static constexpr AllowedAttribute link[]{{"href", ValueRule::WebOrMailAddress}};
    static constexpr AllowedAttribute picture[]{{"src", ValueRule::EmoticonPicture}};
    switch (tag) {
    case GUMBO_TAG_FONT:
        return font;
    case GUMBO_TAG_A:
        return link;
    case GUMBO_TAG_IMG:
        return picture;
    case GUMBO_TAG_B:
    case GUMBO_TAG_I:
    case GUMBO_TAG_U:
    case GUMBO_TAG_S:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_P:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return std::span<const AllowedAttribute>();
    default:
        return std::nullopt;
    }
}

// Browsers drop the spaces and control characters before an address and
// every tab and line break in it before they read its scheme.
bool isWebOrMailAddress(QString address)
{
    address.removeIf([](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; });
    QStringView rest(address);
    while (!rest.isEmpty() && rest.front().unicode() <= 0x20)
        rest = rest.sliced(1);
    return rest.startsWith(u"http:", Qt::CaseInsensitive) || rest.startsWith(u"https:", Qt::CaseInsensitive)
           || rest.startsWith(u"mailto:", Qt::CaseInsensitive);
}

// Elements whose content a browser reads as text, never as markup.
bool holdsOnlyText(const GumboNode *node)
{
    if (!node || node->type != GUMBO_NODE_ELEMENT || node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return false;
    switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_PLAINTEXT:
        return true;
    default:
        return false;
    }
}

// The source of a node without the "</>" (read and ignored) that the parser
// counts into the node after it.
QByteArrayView sourceOf(const GumboStringPiece &text)
{
    QByteArrayView source(text.data, qsizetype(text.length));
    while (source.size() > 3 && source.startsWith("</>"))
        source = source.sliced(3);
    return source;
}

// Whether a comment is a whole "<!--...-->" or "<!>" that ends where a browser
// ends it too, rather than running on over the page after the conversation.
bool isWholeComment(const GumboText &comment)
{
    const QByteArrayView source = sourceOf(comment.original_text);
    const QByteArrayView text(comment.text);
    if (text.isEmpty() && (source == "<!>" || source == "<!-->" || source == "<!--->"))
        return true;
    if (!source.startsWith("<!--") || source.size() < text.size() + 7 || source.sliced(4, text.size()) != text)
        return false;
    const QByteArrayView end = source.sliced(4 + text.size());
    return end == "-->" || end == "--!>";
}

// Whether the end tag recorded for an element is its own rather than the end
// tag of another element that closed it on the way.
bool ownsEndTag(const GumboElement &element)
{
    const QByteArrayView tag = sourceOf(element.original_end_tag);
    if (!tag.startsWith("</"))
        return false;
    const QByteArrayView rest = tag.sliced(2);
    const auto nameEnd = std::find_if(rest.begin(), rest.end(), HtmlNesting::endsTagName);
    return gumbo_tagn_enum(rest.data(), unsigned(nameEnd - rest.begin())) == element.tag;
}

// The text with the last letter of each svg, math, template and select start
// tag made "_", the tag name then being unknown.
QByteArray withOwnRulesRenamed(QByteArray html)
{
    static constexpr QByteArrayView names[]{"svg", "math", "template", "select"};
    for (qsizetype open = html.indexOf('<'); open >= 0; open = html.indexOf('<', open + 1)) {
        const QByteArrayView rest = QByteArrayView(html).sliced(open + 1);
        for (const QByteArrayView name : names) {
            if (rest.size() > name.size() && HtmlNesting::endsTagName(rest.at(name.size()))
                && rest.first(name.size()).compare(name, Qt::CaseInsensitive) == 0) {
                html[open + name.size()] = '_';
                break;
            }
        }
    }
    return html;
}

enum class Treatment { Copy, Escape };

struct Piece
{
    qsizetype length;
    Treatment treatment;
};

// The pieces of the source that the parse tree accounts for, by where they
// start, and the rewritten source.
class SourcePieces
{
public:
    SourcePieces(const QByteArray &source, const HtmlFragment &fragment)
        : m_source(source), m_parsed(fragment.source())
    {
    }

    // Several nodes may point at one piece (an end tag that closed other
    // elements too, a formatting element the parser opened again): it is
    // copied only when each of them allows it.
    void add(const GumboStringPiece &text, Treatment treatment)
    {
        const QByteArrayView piece = sourceOf(text);
        const quintptr begin = quintptr(m_parsed.constData());
        const quintptr start = quintptr(piece.data());
        if (piece.isEmpty() || start < begin || start - begin + piece.size() > quintptr(m_parsed.size()))
            return; // made up by the parser, not read from the source
        const auto [it, added] = m_pieces.try_emplace(qsizetype(start - begin), Piece{piece.size(), treatment});
        if (!added) {
            it->second.length = std::max(it->second.length, piece.size());
            if (treatment == Treatment::Escape)
                it->second.treatment = Treatment::Escape;
        }
    }

    QString rewritten() const
    {
        QString out;
        qsizetype position = 0;
        for (const auto &[start, piece] : m_pieces) {
            const qsizetype end = start + piece.length;
            if (end <= position)
                continue;
            if (start > position) {
                out += textBetweenPieces(position, start);
                position = start;
            }
            // What overlaps a piece already written is no whole tag: escaped.
            const Treatment treatment = start < position ? Treatment::Escape : piece.treatment;
            const QString text = QString::fromUtf8(QByteArrayView(m_source).sliced(position, end - position));
            out += treatment == Treatment::Copy ? text : text.toHtmlEscaped();
            position = end;
        }
        out += textBetweenPieces(position, m_source.size());
        return out;
    }

private:
    // Text and the tags the parser ignored (a second <html>, a stray end tag):
    // a "<" that would open markup there is escaped, the rest is copied as it
    // is, character references included.
    QString textBetweenPieces(qsizetype from, qsizetype to) const
    {
        QString out;
        while (from < to) {
            const qsizetype found = m_source.indexOf('<', from);
            const qsizetype open = found < 0 || found >= to ? to : found;
            out += QString::fromUtf8(QByteArrayView(m_source).sliced(from, open - from));
            if (open == to)
                break;
            out += opensMarkup(open + 1) ? QStringLiteral("&lt;") : QStringLiteral("<");
            from = open + 1;
        }
        return out;
    }

    // Whether a "<" followed by the byte at `next` starts a tag, a comment or a declaration.
    bool opensMarkup(qsizetype next) const
    {
        if (next >= m_source.size())
            return false;
        const char c = m_source.at(next);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!' || c == '/' || c == '?';
    }

    const QByteArray &m_source;
    const QByteArray &m_parsed; // as long as the source
    std::map<qsizetype, Piece> m_pieces;
};

} // namespace

ExportSanitizer::ExportSanitizer(QString pictureFolder) : m_pictureFolder(std::move(pictureFolder)) {}

QString ExportSanitizer::withAllowedMarkupOnly(const QString &html) const
{
    const QByteArray source = html.toUtf8();
    const HtmlFragment fragment(source, HtmlFragment::Nesting::Bounded);
    SourcePieces pieces(source, fragment);
    for (const GumboNode *node : fragment.nodes()) {
        switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement &element = node->v.element;
            const Treatment treatment = keeps(element) ? Treatment::Copy : Treatment::Escape;
            pieces.add(element.original_tag, treatment);
            if (ownsEndTag(element))
                pieces.add(element.original_end_tag, treatment);
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
            if (holdsOnlyText(node->parent))
                pieces.add(node->v.text.original_text, Treatment::Escape);
            break;
        case GUMBO_NODE_CDATA:
            pieces.add(node->v.text.original_text, Treatment::Escape);
            break;
        case GUMBO_NODE_COMMENT:
            pieces.add(node->v.text.original_text,
                       isWholeComment(node->v.text) ? Treatment::Copy : Treatment::Escape);
            break;
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }
    return pieces.rewritten();
}

bool ExportSanitizer::allowsElement(const GumboElement &element)
{
    return element.tag_namespace == GUMBO_NAMESPACE_HTML && allowedAttributes(element.tag).has_value();
}

bool ExportSanitizer::allowsAttribute(const GumboElement &element, const GumboAttribute &attribute) const
{
    const std::optional<std::span<const AllowedAttribute>> allowed = allowedAttributes(element.tag);
    if (!allowsElement(element) || attribute.attr_namespace != GUMBO_ATTR_NAMESPACE_NONE)
        return false;
    for (const AllowedAttribute &candidate : *allowed) {
        if (qstrcmp(attribute.name, candidate.name) != 0)
            continue;
        const QString value = QString::fromUtf8(attribute.value);
        switch (candidate.rule) {
        case ValueRule::Any:
            return true;
        case ValueRule::WebOrMailAddress:
            return isWebOrMailAddress(value);
        case ValueRule::EmoticonPicture:
            return isEmoticonPicture(value);
        }
    }
    return false;
}

bool ExportSanitizer::keeps(const GumboElement &element) const
{
    if (!allowsElement(element))
        return false;
    for (unsigned int i = 0; i < element.attributes.length; ++i) {
        if (!allowsAttribute(element, *static_cast<const GumboAttribute *>(element.attributes.data[i])))
            return false;
    }
    return true;
}

// The view writes an emoticon as the absolute path of its file in the
// picture folder. A plain file name only: no "..", no encoded characters.
bool ExportSanitizer::isEmoticonPicture(const QString &address) const
{
    const QString folder = m_pictureFolder + u'/';
    if (m_pictureFolder.isEmpty() || !address.startsWith(folder))
        return false;
    const QStringView name = QStringView(address).sliced(folder.size());
    return !name.isEmpty() && name != u"." && name != u".."
           && std::all_of(name.begin(), name.end(), [](QChar c) {
                  return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.';
              });
}

HtmlFragment::HtmlFragment(const QByteArray &utf8, Nesting nesting)
    : m_source(nesting == Nesting::Bounded ? HtmlNesting::bounded(withOwnRulesRenamed(utf8))
                                           : withOwnRulesRenamed(utf8))
{
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.max_errors = 0; // nobody reads them
    m_output = gumbo_parse_with_options(&options, m_source.constData(), size_t(m_source.size()));
}

HtmlFragment::~HtmlFragment()
{
    gumbo_destroy_output(&kGumboDefaultOptions, m_output);
}

QList<const GumboNode *> HtmlFragment::nodes() const
{
    QList<const GumboNode *> all{&root()};
    for (qsizetype i = 0; i < all.size(); ++i) {
        const GumboNode *node = all.at(i);
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboVector &children = node->v.element.children;
        for (unsigned int k = 0; k < children.length; ++k)
            all.append(static_cast<const GumboNode *>(children.data[k]));
    }
    return all;
}
