#pragma once

// Text rules shared by the list, the editor and the settings file: columns,
// control characters, line ends.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dirtally {

// Columns a text takes: code points when valid UTF-8, bytes otherwise.
std::size_t columnWidth(std::string_view text);

// Control characters (0x00-0x1F, 0x7F) become "?": names must never break a
// line of the list.
std::string replaceControlChars(std::string_view text);

// Text lines: a CR ends a line, CR LF counts as one line end, a lone LF stays
// inside the line. The last line need not be ended; an empty text has no lines.
std::vector<std::string> splitTextLines(std::string_view bytes);

}  // namespace dirtally
