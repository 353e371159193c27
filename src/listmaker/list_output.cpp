/*
 * Holds the fixed-column text writer, the factory that picks a writer from the options' format,
 * and helpers the writers share: the listed name, the description with its source, and ISO local
 * time. The text writer gets the same calls as the others, in walk order, and writes each one at
 * once through an EntryLineWriter. It keeps only the options and a thousands separator read at
 * construction. Folder and run totals are written only with the totals option.
 */
#include "listmaker/list_output.h"

#include <algorithm>
#include <utility>

#include "listmaker/entry_line_writer.h"
#include "listmaker/file_facts.h"
#include "listmaker/html_list_output.h"
#include "listmaker/json_list_output.h"
#include "listmaker/text_cut.h"
#include "text/case_mapping.h"
#include "text/cp437.h"
#include "text/locale_text.h"
#include "text/text_lines.h"

namespace dirtally {

namespace {

// "a/b.txt" gives "b.txt"; a path without '/' comes back whole, and one ending in '/' gives an
// empty part.
std::string_view lastPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The singular word is used only for exactly 1, so 0 takes the plural.
std::string countText(std::uint64_t n, const char* one, const char* many,
                      const std::string& separator) {
    return groupThousands(n, separator) + " " + (n == 1 ? one : many);
}

// The fixed-column text list in code page 437 (or with UTF-8 descriptions),
// lines ending in CR LF.
class TextListOutput : public ListOutput {
  public:
    TextListOutput(ListFile& file, const ListOptions& options)
        : out_(file), options_(options), separator_(thousandsSeparator()) {}

    // A run without a title writes nothing here; the start time never appears in the text list.
    void beginList(const std::string& title, std::time_t) override {
        if (!title.empty()) {
            out_.endLine();
            out_.writeLine(title);
        }
    }

    void beginFolder(const std::string& folder, int) override {
        out_.endLine();
        out_.writeLine(replaceControlChars(folder));
    }

    // After the entry's head, the line ends in one of four ways: the archive error text, every
    // description line at the layout's description column, only the first line, or nothing more.
    void entry(const ListedEntry& entry) override {
        const FileFacts& facts = entry.facts;
        const EntryLayout& layout = longLayoutFor(facts, options_) ? kLongLayout : kShortLayout;
        const std::string size = sizeText(layout, entry.file.size, entry.separator);
        // A shortcut's target takes the place of its date.
        const std::string date = facts.shortcut ? facts.shortcutTarget : dateText(entry.file.mtime);
        out_.writeEntryHead(layout, replaceControlChars(listedName(entry, options_)), size, date,
                            facts.shortcut);

        const ArchiveDescription& description = facts.description;
        if (isArchiveError(description.result)) {
            out_.writeLine(archiveErrorText(description.result));
        } else if (description.present && options_.multiLine) {
            // The lines stay in code page 437 unless the utf8 option converts them.
            for (std::string& line : descriptionLines(description.bytes, true)) {
                if (options_.utf8) {
                    line = cp437ToUtf8(line);
                }
                out_.moveTo(layout.descriptionColumn);
                out_.write(line);
            }
            out_.endLine();
        } else if (description.present) {
            std::string line = firstDescriptionLine(description.bytes);
            if (options_.utf8) {
                line = cp437ToUtf8(line);
            }
            out_.writeLine(line);
        } else {
            out_.endLine();
        }
    }

    void endFolder(const std::string&, const ListCounts& counts) override {
        if (options_.totals) {
            out_.writeLine(countText(counts.files, "file", "files", separator_) + ", " +
                           countText(counts.bytes, "byte", "bytes", separator_));
        }
    }

    void endList(std::uint64_t folders, const ListCounts& counts) override {
        if (options_.totals) {
            out_.endLine();
            out_.writeLine("Total: " + countText(folders, "folder", "folders", separator_) + ", " +
                           countText(counts.files, "file", "files", separator_) + ", " +
                           countText(counts.bytes, "byte", "bytes", separator_));
        }
    }

  private:
    EntryLineWriter out_;
    const ListOptions& options_;
    const std::string separator_;
};

}  // namespace

// ListFormat::Text, and any value the switch does not name, gives the text writer.
std::unique_ptr<ListOutput> makeListOutput(ListFile& file, const ListOptions& options) {
    switch (options.format) {
        case ListFormat::Json:
            return std::make_unique<JsonListOutput>(file, options);
        case ListFormat::Html:
            return std::make_unique<HtmlListOutput>(file, options);
        case ListFormat::Text:
            break;
    }
    return std::make_unique<TextListOutput>(file, options);
}

// Case is ignored, so "LIST.JSONL" gives Json; only the end of the path counts.
ListFormat listFormatOfPath(std::string_view path) {
    for (std::string_view end : {".html", ".htm"}) {
        if (endsWithNoCase(path, end)) {
            return ListFormat::Html;
        }
    }
    for (std::string_view end : {".json", ".jsonl"}) {
        if (endsWithNoCase(path, end)) {
            return ListFormat::Json;
        }
    }
    return ListFormat::Text;
}

bool longLayoutFor(const FileFacts& facts, const ListOptions& options) {
    return options.longNames || facts.mp3;
}

std::string listedName(const ListedEntry& entry, const ListOptions& options) {
    const FileFacts& facts = entry.facts;
    // Short layout: the last path part of the short name, either upper-cased or given an initial
    // capital.
    if (!longLayoutFor(facts, options)) {
        const std::string shortName = entry.shortName();
        const std::string_view part = lastPart(shortName);
        return options.upperCase ? upperCase(part) : initialCapital(part);
    }
    // The last part of the cased full path: the path's first character is
    // its "/", so without the upper-case option the name is all lower.
    std::string cased = options.upperCase ? upperCase(entry.file.name) : lowerCase(entry.file.name);
    std::string_view part(cased);
    // When the first 8 characters read "SHORTCUT" in any case, the first 12 are dropped; at most
    // 42 characters are then kept.
    if (facts.shortcut) {
        if (upperCase(takeChars(part, 8)) == "SHORTCUT") {
            part = dropChars(part, 12);
        }
        part = takeChars(part, 42);
    }
    std::string name = options.upperCase ? upperCase(part) : initialCapital(part);
    // A tag name replaces whatever was made above. An MP3 name then gets an initial capital under
    // either case option.
    if (facts.tagName) {
        name = *facts.tagName;
    }
    if (facts.mp3) {
        name = initialCapital(name);
    }
    return name;
}

// The sources, in order of precedence, are an archive error, a found description, a shortcut's
// target and an MP3 tag name. With none of them, source stays None and lines stays empty. Only a
// found description is flagged as code page 437.
EntryDescription entryDescription(const FileFacts& facts, const ListOptions& options) {
    EntryDescription d;
    const ArchiveDescription& description = facts.description;
    if (isArchiveError(description.result)) {
        d.source = DescriptionSource::Diz;
        d.lines.push_back(archiveErrorText(description.result));
    } else if (description.present) {
        switch (facts.descriptionFrom) {
            case DescriptionOrigin::DescriptIon:
                d.source = DescriptionSource::DescriptIon;
                break;
            case DescriptionOrigin::FilesBbs:
                d.source = DescriptionSource::FilesBbs;
                break;
            case DescriptionOrigin::Archive:
            // A description from the archive itself and one with no recorded origin both count as
            // diz.
            case DescriptionOrigin::None:
                d.source = DescriptionSource::Diz;
                break;
        }
        d.lines = descriptionLines(description.bytes, options.multiLine);
        d.cp437 = true;
    } else if (facts.shortcut) {
        d.source = DescriptionSource::Url;
        d.lines.push_back(facts.shortcutTarget);
    } else if (facts.tagName) {
        d.source = DescriptionSource::Mp3;
        d.lines.push_back(*facts.tagName);
    }
    return d;
}

const char* descriptionSourceName(DescriptionSource source) {
    switch (source) {
        case DescriptionSource::Diz:
            return "diz";
        case DescriptionSource::Mp3:
            return "mp3";
        case DescriptionSource::Url:
            return "url";
        case DescriptionSource::DescriptIon:
            return "descript.ion";
        case DescriptionSource::FilesBbs:
            return "files.bbs";
        case DescriptionSource::None:
            break;
    }
    // None, or any value the switch does not name, gives "none".
    return "none";
}

// Falls back to the epoch with a zero offset when localtime_r cannot convert the time. Every
// result is a fixed 25-character template.
std::string isoLocalTime(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return "1970-01-01T00:00:00+00:00";
    }
    // Written digit by digit: lists write one per file.
    std::string text = "0000-00-00T00:00:00+00:00";
    // Writes the lowest digits of value from right to left and drops any higher ones: put(0, 2026,
    // 4) writes '6', '2', '0', '2' from the fourth place back.
    auto put = [&text](std::size_t at, int value, std::size_t digits) {
        for (std::size_t k = digits; k-- > 0;) {
            text[at + k] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    const int year = local.tm_year + 1900;
    // A year before 0 shows as 0000, and a year past 9999 keeps only its last four digits.
    put(0, year < 0 ? 0 : year % 10000, 4);
    put(5, local.tm_mon + 1, 2);
    put(8, local.tm_mday, 2);
    put(11, local.tm_hour, 2);
    put(14, local.tm_min, 2);
    put(17, local.tm_sec, 2);
    // tm_gmtoff counts seconds east of UTC. 3600 gives "+01:00", and -19800 gives -330 minutes,
    // which is "-05:30". The modulo keeps the hours below 24.
    const long offset = local.tm_gmtoff / 60;
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) % (24 * 60));
    text[19] = offset < 0 ? '-' : '+';
    put(20, minutes / 60, 2);
    put(23, minutes % 60, 2);
    return text;
}

}  // namespace dirtally
