#pragma once

#include <QByteArray>

// How deep the elements of a piece of HTML nest, read as the tokenizer of a
// page's body reads it: tags with their quoted attributes, comments, and the
// text of script, style, textarea and the like up to their end tags. The
// parser spends time in proportion to the depth on every tag, so a line of
// many thousands nested elements would hold it for seconds or minutes.
//
// The count never closes an element by implication: a start tag opens one
// (a void element none), an end tag closes the innermost element only when it
// names it. The parser closes at least as many, and opens at most the table
// parts a cell or a row implies besides, so its depth stays within twice the
// count. Select, svg, math and template start tags, whose content the parser
// would read by rules of their own, must have been renamed beforehand.
namespace HtmlNesting {

// Deeper than the markup of any chat line nests.
constexpr int MaxDepth = 256;

// Whether `c` ends the name in a tag: white space, "/" or ">".
bool endsTagName(char c);

// `html` with each start tag that would open an element deeper than MaxDepth
// made text, together with the rest of its line: every "<" from the tag to
// the line's end becomes a space. Each character stays where it was.
QByteArray bounded(QByteArray html);

} // namespace HtmlNesting
