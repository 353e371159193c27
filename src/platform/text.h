#pragma once

// Text rules shared by the list, the editor and the settings file.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace dirtally {

// Simple (one character to one character) Unicode case mapping on valid
// UTF-8; on text that is not valid UTF-8 only ASCII letters change.
std::string upperCase(std::string_view text);
std::string lowerCase(std::string_view text);
// First character upper-case, every other character lower-case.
std::string initialCapital(std::string_view text);

// Name tests that ignore case ("zip", ".url", FILE_ID.DIZ in an archive):
// ASCII letters compared without case, every other byte as it is.
bool equalsNoCase(std::string_view a, std::string_view b);
bool endsWithNoCase(std::string_view text, std::string_view suffix);

// Columns a text takes: code points when valid UTF-8, bytes otherwise.
std::size_t columnWidth(std::string_view text);

// Control characters (0x00-0x1F, 0x7F) become "?": names must never break a
// line of the list.
std::string replaceControlChars(std::string_view text);

// Text lines: a CR ends a line, CR LF counts as one line end, a lone LF stays
// inside the line. The last line need not be ended; an empty text has no lines.
std::vector<std::string> splitTextLines(std::string_view bytes);

// The locale's thousands separator ("," where the locale has none), and the
// full month name (1-12) from the locale, English in the C locale.
std::string thousandsSeparator();
std::string monthName(int month);

// "1,234,567" with the given separator.
std::string groupThousands(std::uint64_t value, std::string_view separator);

// Short (8.3) names for the files of one directory, as a FAT or NTFS volume
// would make them, in the order given (the listing order). On vfat the names
// the file system stores are used.
std::vector<std::string> shortNames(const std::string& dir, const std::vector<std::string>& names);

}  // namespace dirtally
