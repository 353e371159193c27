#pragma once

// The description files of a folder: DESCRIPT.ION and FILES.BBS describe the
// folder's files by name, one entry per file. A file that has no
// description of its own takes its entry from them.
//
// DESCRIPT.ION: a name, a space, the description; a name with spaces stands
// in double quotes. A description holding the bytes 0x04 0xC2 has several
// lines: the text before those bytes, its lines parted by a backslash and
// "n".
// FILES.BBS: a name, blanks, the description; a line that starts with blanks
// or "|" goes on the description above it.
// Names match ignoring ASCII case. The bytes are code page 437, as a
// FILE_ID.DIZ's, and are kept as they are; the lines of a description are
// joined by CR LF, as in a FILE_ID.DIZ.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "listmaker/description_sources.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

inline constexpr std::string_view kDescriptIonName = "DESCRIPT.ION";
inline constexpr std::string_view kFilesBbsName = "FILES.BBS";

struct FileDescription {
    DescriptionOrigin origin = DescriptionOrigin::None;
    std::string bytes;  // its lines joined by CR LF
};

// The entries of one description file, by name upper-cased (ASCII); the
// first entry of a name counts.
std::map<std::string, std::string> parseDescriptIon(std::string_view bytes);
std::map<std::string, std::string> parseFilesBbs(std::string_view bytes);

class FolderDescriptions {
  public:
    // Reads the DESCRIPT.ION and FILES.BBS among files (names in any case),
    // opened as openPath gives them. A file that cannot be read, or is over
    // 16 MiB, describes nothing and is named in unreadable(); one gone since
    // the folder was read describes nothing, unnamed.
    template <typename OpenPath>
    void load(const std::vector<FileEntry>& files, OpenPath openPath, FileSystem& fs) {
        load(files, {}, openPath, fs);
    }
    // The same, where notPlain names the folder's entries that are no plain
    // files (its folders, special files, dangling links): a description
    // file among them describes nothing and is named in unreadable() with
    // what it is. It is looked at, never opened, so a FIFO cannot hold the
    // walk.
    template <typename OpenPath>
    void load(const std::vector<FileEntry>& files, const std::vector<std::string_view>& notPlain,
              OpenPath openPath, FileSystem& fs) {
        clear();
        for (const FileEntry& f : files) {
            loadIfDescriptionFile(f.name, openPath(f.name), fs);
        }
        for (std::string_view name : notPlain) {
            if (isDescriptionFileName(name)) {
                nameNotPlain(std::string(name), openPath(std::string(name)), fs);
            }
        }
    }
    void clear() {
        entries_.clear();
        unreadable_.clear();
        haveDescriptIon_ = false;
        haveFilesBbs_ = false;
    }

    // Why each description file of the last load describes nothing; the
    // status's path is the file's name in its folder.
    const std::vector<Status>& unreadable() const { return unreadable_; }

    // The entry for a file of the folder, or nullptr. The description files
    // themselves have none: their own lines never describe them.
    const FileDescription* find(std::string_view name) const;

    // Whether name is DESCRIPT.ION or FILES.BBS, in any case.
    static bool isDescriptionFileName(std::string_view name);

  private:
    void loadIfDescriptionFile(const std::string& name, const std::string& path, FileSystem& fs);
    void nameNotPlain(const std::string& name, const std::string& path, FileSystem& fs);

    std::map<std::string, FileDescription> entries_;
    std::vector<Status> unreadable_;
    bool haveDescriptIon_ = false;
    bool haveFilesBbs_ = false;
};

}  // namespace dirtally
