#pragma once

// A folder of archives, a scratch folder and a headless editor host, ready
// for a load or a save.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "diz/diz_host.h"
#include "diz/headless_diz_host.h"
#include "faulty_file_system.h"
#include "listmaker/main_state.h"
#include "text/cp437.h"
#include "zip_fixture.h"

namespace dirtally::testing {

// Keeps the editor's text as the window does: shown in code page 437 and
// encoded back when read.
class Cp437Host : public HeadlessDizHost {
  public:
    std::string editorText() override { return utf8ToCp437(shownUtf8); }
    void setEditorText(const std::string& bytes) override {
        HeadlessDizHost::setEditorText(bytes);
        shownUtf8 = cp437ToUtf8(bytes);
    }
    std::string shownUtf8;
};

struct DizBench {
    TempDir archives;
    TempDir scratch;
    FaultyFileSystem disk;  // the real disk unless a test makes it fail
    MainState state;
    ZipArchiver zip{disk};
    DizContext ctx{state, zip, scratch.path(), disk};

    std::string archive(const std::string& name) const { return archives.file(name); }
    std::string scratchFile() const { return scratch.file("file_id.diz"); }

    // The archive's members as libzip reads them; fails the test when it
    // cannot be read.
    static std::vector<ReadMember> members(const std::string& path) {
        auto read = readZip(path);
        if (!read) {
            ADD_FAILURE() << "cannot read " << path;
            return {};
        }
        return *read;
    }
    // The bytes of the member named name (any case), or "<none>".
    static std::string memberBytes(const std::string& path, const std::string& name) {
        for (const ReadMember& m : members(path)) {
            std::string lower = m.name;
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (lower == name) {
                return m.bytes;
            }
        }
        return "<none>";
    }
};

// The names in dir, sorted.
inline std::vector<std::string> folderNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace dirtally::testing
