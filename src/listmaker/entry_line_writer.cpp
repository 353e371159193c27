/*
 * Writes entry text into the list file while position_ counts the columns of the current line, so
 * moveTo knows whether to pad with blanks or start a new line. sizeText and dateText build the
 * fixed-form texts that writeEntryHead places.
 */
#include "listmaker/entry_line_writer.h"

#include "text/locale_text.h"
#include "text/text_lines.h"

namespace dirtally {

namespace {

void writeBlanks(ListFile& file, std::size_t count) {
    static constexpr std::string_view kBlanks =
        "                                                                "
        "                                                                ";
    // Blanks go out in pieces no longer than kBlanks, so any count works with one fixed string.
    while (count > 0) {
        std::size_t n = count < kBlanks.size() ? count : kBlanks.size();
        file.write(kBlanks.substr(0, n));
        count -= n;
    }
}

}  // namespace

void EntryLineWriter::write(std::string_view text) {
    file_.write(text);
    position_ += columnWidth(text);
}

void EntryLineWriter::moveTo(std::size_t column) {
    std::size_t target = column - 1;
    // For example, at position 20, moveTo(13) has target 12: the line ends, position_ becomes 0
    // and 12 blanks follow.
    if (position_ > target) {
        endLine();
    }
    writeBlanks(file_, target - position_);
    position_ = target;
}

void EntryLineWriter::endLine() {
    file_.write("\r\n");
    position_ = 0;
}

void EntryLineWriter::writeEntryHead(const EntryLayout& layout, std::string_view name,
                                     std::string_view size, std::string_view date, bool shortcut) {
    write(name);
    moveTo(layout.sizeColumn);
    write(size);
    moveTo(layout.dateColumn);
    write(date);
    if (!shortcut) {
        moveTo(layout.descriptionColumn);
    }
}

std::string sizeText(const EntryLayout& layout, std::uint64_t size, std::string_view separator) {
    std::string digits =
        layout.groupedSize ? groupThousands(size, separator) : std::to_string(size);
    std::size_t width = columnWidth(digits);
    // For example, 12345 in the short layout is 5 wide against 9, so 4 blanks go before it. A
    // wider number comes back unpadded.
    if (width >= layout.sizeWidth) {
        return digits;
    }
    return std::string(layout.sizeWidth - width, ' ') + digits;
}

std::string dateText(std::time_t mtime) {
    std::tm local{};
    if (localtime_r(&mtime, &local) == nullptr) {
        return "00-00-00";
    }
    // The year is kept in 0..99 even when the sum is negative: 2024 gives 24 and -5 gives 95. put
    // writes tens then units, so 3 becomes "03".
    const int year = ((local.tm_year + 1900) % 100 + 100) % 100;
    std::string text = "00-00-00";
    auto put = [&text](std::size_t at, int value) {
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    put(0, local.tm_mon + 1);
    put(3, local.tm_mday);
    put(6, year);
    return text;
}

}  // namespace dirtally
