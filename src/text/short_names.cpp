#include "text/short_names.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "text/utf8.h"

namespace dirtally {

namespace {

bool isShortNameChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '-':
        case '@':
        case '^':
        case '_':
        case '`':
        case '{':
        case '}':
        case '~':
            return true;
        default:
            return false;
    }
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A name that already is a valid short name keeps it, in upper case.
bool isCleanShortName(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    if (base.empty() || base.size() > 8) {
        return false;
    }
    if (dot != std::string_view::npos) {
        const std::string_view ext = name.substr(dot + 1);
        if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string_view::npos) {
            return false;
        }
    }
    for (char c : name) {
        if (c != '.' && !isShortNameChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Upper-cases letters, drops spaces and dots, and turns every other character
// outside the short-name set into one "_" (one per character, also for a
// character of several UTF-8 bytes).
std::string shortNamePart(std::string_view text) {
    const bool valid = utf8::isValid(text);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        if (c >= 0x80 && valid) {
            char32_t cp = 0;
            len = utf8::decode(text, i, cp);
        }
        i += len;
        if (c == ' ' || c == '.') {
            continue;
        }
        out += isShortNameChar(c) ? asciiUpper(static_cast<char>(c)) : '_';
    }
    return out;
}

// nextTry remembers, per base and extension, the first number not yet found
// taken: the taken set only grows, so the numbers below it stay taken, and
// starting there gives the same alias without trying them all again (a
// directory of files sharing a long prefix would otherwise cost n^2 tries).
std::string makeAlias(std::string_view name, std::unordered_set<std::string>& taken,
                      std::unordered_map<std::string, unsigned long>& nextTry) {
    while (!name.empty() && name.front() == '.') {
        name.remove_prefix(1);
    }
    const std::size_t dot = name.rfind('.');
    std::string base = shortNamePart(name.substr(0, dot));
    std::string ext =
        dot == std::string_view::npos ? std::string() : shortNamePart(name.substr(dot + 1));
    if (ext.size() > 3) {
        ext.resize(3);
    }
    if (base.size() > 6) {
        base.resize(6);
    }
    if (base.empty()) {
        base.push_back('_');
    }
    unsigned long& first = nextTry[base + '.' + ext];
    for (unsigned long n = first > 0 ? first : 1;; ++n) {
        std::string tail(1, '~');
        tail += std::to_string(n);
        std::string candidate = base.substr(0, 8 - tail.size()) + tail;
        if (!ext.empty()) {
            candidate += '.';
            candidate += ext;
        }
        if (taken.insert(candidate).second) {
            first = n + 1;
            return candidate;
        }
    }
}

// The short names a vfat file system stores, by long name. Empty when dir is
// not on vfat (the ioctl then fails) or cannot be read.
std::unordered_map<std::string, std::string> storedShortNames(const std::string& dir, int dirFd) {
    std::unordered_map<std::string, std::string> names;
    // Most folders are not on vfat: that is seen on the folder already open.
    struct statfs onDisk;
    if (dirFd >= 0 && ::fstatfs(dirFd, &onDisk) == 0 && onDisk.f_type != MSDOS_SUPER_MAGIC) {
        return names;
    }
    // The ioctl reads the folder from its own position: an open of its own.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return names;
    }
    // Asked of vfat only: on another file system the same ioctl number could
    // mean something else (a FUSE daemon, for one, sees it).
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != MSDOS_SUPER_MAGIC) {
        ::close(fd);
        return names;
    }
    __fat_dirent entries[2];
    while (::ioctl(fd, VFAT_IOCTL_READDIR_BOTH, entries) > 0) {
        if (entries[0].d_reclen == 0) {
            break;
        }
        std::string shortName(entries[0].d_name, entries[0].d_reclen);
        // Without a long-name entry the stored short name is the name itself.
        std::string longName = entries[1].d_reclen > 0
                                   ? std::string(entries[1].d_name, entries[1].d_reclen)
                                   : shortName;
        names.emplace(std::move(longName), std::move(shortName));
    }
    ::close(fd);
    return names;
}

}  // namespace

std::vector<std::string> shortNames(const std::string& dir, const std::vector<std::string>& names,
                                    int dirFd) {
    std::vector<std::string> out(names.size());
    const std::unordered_map<std::string, std::string> stored = storedShortNames(dir, dirFd);

    // Names the file system gave, and clean names, are reserved before any
    // alias is made, so an alias never takes a name a later file owns.
    std::vector<bool> done(names.size(), false);
    bool aliasesWanted = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (auto it = stored.find(names[i]); it != stored.end()) {
            out[i] = it->second;
        } else if (isCleanShortName(names[i])) {
            out[i] = names[i];
            for (char& c : out[i]) {
                c = asciiUpper(c);
            }
        } else {
            aliasesWanted = aliasesWanted || !names[i].empty();
            continue;
        }
        done[i] = true;
    }
    if (!aliasesWanted) {
        return out;  // a directory of clean names, as most are, needs no aliases
    }
    std::unordered_set<std::string> taken;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (done[i]) {
            std::string key = out[i];
            for (char& c : key) {
                c = asciiUpper(c);
            }
            taken.insert(std::move(key));
        }
    }
    std::unordered_map<std::string, unsigned long> nextTry;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!done[i] && !names[i].empty()) {
            out[i] = makeAlias(names[i], taken, nextTry);
        }
    }
    return out;
}

}  // namespace dirtally
