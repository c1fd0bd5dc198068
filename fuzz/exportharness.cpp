#include "harnesses.h"

#include "exportsanitizer.h"

// A conversation's HTML, with any content, as the export keeps it.
namespace FuzzHarness {

// Whatever the conversation holds, the kept HTML parses to listed elements
// with listed attributes only, ends where the page after it can start, and a
// conversation without a "<" comes out as it came in.
void conversationExport(const QByteArray &input)
{
    const QString html = QString::fromUtf8(input);
    const ExportSanitizer sanitizer(QStringLiteral("/programma/icone"));
    const QString kept = sanitizer.withAllowedMarkupOnly(html);
    if (!html.contains(u'<'))
        FUZZ_CHECK(kept == html);

    // The page goes on after the conversation: a rule standing for it must be read as one.
    const QByteArray keptBytes = kept.toUtf8();
    const HtmlFragment page(keptBytes + "<hr>");
    FUZZ_CHECK(page.root().v.element.attributes.length == 0);
    bool tailRead = false;
    for (const GumboNode *node : page.nodes()) {
        FUZZ_CHECK(node->type != GUMBO_NODE_CDATA && node->type != GUMBO_NODE_TEMPLATE);
        if (node == &page.root() || node->type != GUMBO_NODE_ELEMENT)
            continue;
        const GumboElement &element = node->v.element;
        FUZZ_CHECK(ExportSanitizer::allowsElement(element));
        for (unsigned int i = 0; i < element.attributes.length; ++i) {
            const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
            FUZZ_CHECK(sanitizer.allowsAttribute(element, *attribute));
        }
        tailRead = tailRead || element.original_tag.data == page.source().constData() + keptBytes.size();
    }
    FUZZ_CHECK(tailRead);
}

} // namespace FuzzHarness
