#include "listmaker/description_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dirtally {

namespace {

// A description file larger than this is not read (16 MiB).
constexpr std::size_t kDescriptionFileLimit = 16 * 1024 * 1024;

// The multi-line mark of a DESCRIPT.ION entry.
constexpr std::string_view kMultiLineMark = "\x04\xc2";

std::string asciiUpper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return upper;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The file's lines: each ends at LF, CR LF or a lone CR.
std::vector<std::string_view> lines(std::string_view bytes) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            out.push_back(bytes.substr(start));
            break;
        }
        out.push_back(bytes.substr(start, end - start));
        start = end + 1;
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') {
            ++start;
        }
    }
    return out;
}

// Takes the name at the start of line: up to the first blank, or between
// double quotes. rest is what follows the name.
std::string_view takeName(std::string_view line, std::string_view& rest) {
    if (!line.empty() && line.front() == '"') {
        const std::size_t close = line.find('"', 1);
        if (close != std::string_view::npos) {
            rest = line.substr(close + 1);
            return line.substr(1, close - 1);
        }
    }
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    rest = line.substr(end);
    return line.substr(0, end);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Reads a description file whole. Why it describes nothing otherwise; an
// empty text when the file is gone, which is no trouble.
std::string readDescriptionFile(const std::string& path, std::string& bytes, FileSystem& fs) {
    int fd = -1;
    struct stat st {};
    // Only a plain file is read: something put under the name since the
    // folder was listed (a FIFO would hold the walk) is refused unread.
    if (const int error = openRegular(fs, AT_FDCWD, path, O_RDONLY, 0, fd, st); error != 0) {
        return error == ENOENT ? std::string()
                               : "cannot open the description file: " + openFailureText(error, st);
    }
    const int error = readToEnd(fs, fd, bytes, kDescriptionFileLimit + 1);
    fs.close(fd);
    if (error != 0) {
        return std::string("cannot read the description file: ") + std::strerror(error);
    }
    if (bytes.size() > kDescriptionFileLimit) {
        return "the description file is larger than 16 MiB and is not read";
    }
    return {};
}

}  // namespace

std::map<std::string, std::string> parseDescriptIon(std::string_view bytes) {
    std::map<std::string, std::string> entries;
    for (std::string_view line : lines(bytes)) {
        std::string_view rest;
        const std::string_view name = takeName(line, rest);
        if (name.empty()) {
            continue;
        }
        if (!rest.empty() && isBlank(rest.front())) {
            rest.remove_prefix(1);  // the one blank after the name
        }
        std::string text;
        if (const std::size_t mark = rest.find(kMultiLineMark); mark != std::string_view::npos) {
            text = rest.substr(0, mark);
            replaceAll(text, "\\n", "\r\n");
        } else {
            text = rest;
        }
        entries.emplace(asciiUpper(name), std::move(text));
    }
    return entries;
}

std::map<std::string, std::string> parseFilesBbs(std::string_view bytes) {
    std::map<std::string, std::string> entries;
    std::string* last = nullptr;  // the entry a continuation line goes on
    for (std::string_view line : lines(bytes)) {
        if (!line.empty() && (isBlank(line.front()) || line.front() == '|')) {
            if (last == nullptr) {
                continue;
            }
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            if (!line.empty() && line.front() == '|') {
                line.remove_prefix(1);
                if (!line.empty() && line.front() == ' ') {
                    line.remove_prefix(1);
                }
            }
            *last += "\r\n";
            *last += line;
            continue;
        }
        std::string_view rest;
        const std::string_view name = takeName(line, rest);
        last = nullptr;
        if (name.empty()) {
            continue;
        }
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        auto [it, added] = entries.emplace(asciiUpper(name), std::string(rest));
        if (added) {
            last = &it->second;
        }
    }
    return entries;
}

void FolderDescriptions::loadIfDescriptionFile(const std::string& name, const std::string& path,
                                               FileSystem& fs) {
    const std::string upper = asciiUpper(name);
    const bool descriptIon = upper == kDescriptIonName && !haveDescriptIon_;
    const bool filesBbs = upper == kFilesBbsName && !haveFilesBbs_;
    if (!descriptIon && !filesBbs) {
        return;
    }
    (descriptIon ? haveDescriptIon_ : haveFilesBbs_) = true;
    std::string bytes;
    if (std::string why = readDescriptionFile(path, bytes, fs); !why.empty()) {
        unreadable_.push_back(Status::error(std::move(why), name));
        return;
    }
    const DescriptionOrigin origin =
        descriptIon ? DescriptionOrigin::DescriptIon : DescriptionOrigin::FilesBbs;
    for (auto& [file, text] : descriptIon ? parseDescriptIon(bytes) : parseFilesBbs(bytes)) {
        // DESCRIPT.ION comes first; FILES.BBS fills in what it leaves out.
        auto it = entries_.find(file);
        if (it == entries_.end()) {
            entries_.emplace(file, FileDescription{origin, std::move(text)});
        } else if (origin == DescriptionOrigin::DescriptIon) {
            it->second = FileDescription{origin, std::move(text)};
        }
    }
}

bool FolderDescriptions::isDescriptionFileName(std::string_view name) {
    if (name.size() != kDescriptIonName.size() && name.size() != kFilesBbsName.size()) {
        return false;
    }
    const std::string upper = asciiUpper(name);
    return upper == kDescriptIonName || upper == kFilesBbsName;
}

void FolderDescriptions::nameNotPlain(const std::string& name, const std::string& path,
                                      FileSystem& fs) {
    struct stat st {};
    std::string why;
    if (const int error = fs.status(path, st); error == 0) {
        if (S_ISREG(st.st_mode)) {
            return;  // a plain file put under the name since the folder was read
        }
        why = openFailureText(kNotRegularFile, st);
    } else if (error == ENOENT) {
        if (fs.linkStatus(path, st) != 0) {
            return;  // gone since the folder was read
        }
        why = "a link to a file that does not exist";
    } else {
        why = std::strerror(error);
    }
    unreadable_.push_back(Status::error("cannot open the description file: " + why, name));
}

const FileDescription* FolderDescriptions::find(std::string_view name) const {
    const std::string upper = asciiUpper(name);
    if (upper == kDescriptIonName || upper == kFilesBbsName) {
        return nullptr;
    }
    auto it = entries_.find(upper);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace dirtally
