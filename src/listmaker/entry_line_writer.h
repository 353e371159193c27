#pragma once

// The entry line writer: the one place that decides columns and line ends of
// the list file. Columns count from 1 within the current line; a text's width
// is its character count (code points of valid UTF-8, bytes otherwise), so a
// line feed inside a description is one column and does not reset the count.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/list_file.h"

namespace dirtally {

// Where the columns of an entry start, and how its size is shown.
struct EntryLayout {
    std::size_t sizeColumn;
    std::size_t sizeWidth;
    std::size_t dateColumn;
    std::size_t descriptionColumn;
    bool groupedSize;  // "######,###" rather than "#########"
};

inline constexpr EntryLayout kShortLayout{13, 9, 24, 34, false};
inline constexpr EntryLayout kLongLayout{73, 11, 86, 94, true};

class EntryLineWriter {
  public:
    explicit EntryLineWriter(ListFile& file) : file_(file) {}

    // Writes text unchanged; nothing is ever cut to fit a column.
    void write(std::string_view text);
    // Moves to column n: blanks up to it when before it, nothing when at it;
    // when past it, the line is ended and the next starts with n - 1 blanks.
    void moveTo(std::size_t column);
    void endLine();
    void writeLine(std::string_view text) {
        write(text);
        endLine();
    }
    std::size_t column() const { return position_ + 1; }

    // The head of an entry, without its line end: name, size and date (or a
    // shortcut's target) at the layout's columns, then, unless it is a
    // shortcut, the move to the description column.
    void writeEntryHead(const EntryLayout& layout, std::string_view name, std::string_view size,
                        std::string_view date, bool shortcut);

  private:
    ListFile& file_;
    std::size_t position_ = 0;  // columns written on the current line
};

// The size column's text, right-aligned in the layout's width: digits grouped
// by separator in the long layout, plain digits in the short one. A longer
// number is written in full.
std::string sizeText(const EntryLayout& layout, std::uint64_t size, std::string_view separator);

// The local date of a time as "mm-dd-yy".
std::string dateText(std::time_t mtime);

}  // namespace dirtally
