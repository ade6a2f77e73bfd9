#pragma once

#include <string>

namespace qorvin {

// A configuration text as TinyXML's parsers must be given it: line ends made plain ("\r\n" and
// a lone "\r" as "\n"), the way TinyXML reads a file that it opens itself, and zeros behind
// the text. The parsers step over a whole UTF-8 sequence at once, also over the terminating zero
// when a lead byte ends the text, and read on behind it; zeros up to the longest sequence keep
// every such step inside the buffer and end the parse there. The parsers stop at the first
// zero, so they see exactly the plain text; its size() counts the zeros.
std::string ParserText(const std::string& text);

// Only the plain line ends, for a text that is edited and written back.
std::string WithPlainLineEnds(const std::string& text);

}  // namespace qorvin
