#include "tags/mp3_tag_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/file_system.h"
#include "platform/loaded_library.h"
#include "tags/mp3_tag_module.h"

namespace dirtally {

namespace {

struct Module {
    DirtallyReadMp3Tags read = nullptr;
    std::string failure;
};

// The module's path: DIRTALLY_MP3TAGS_MODULE when set (a test's or a
// developer's other build; ignored in a program run with raised privileges),
// else the installed layout's path from the running program's folder.
std::string modulePath(std::string& why) {
    return besideProgram("DIRTALLY_MP3TAGS_MODULE", DIRTALLY_MP3TAGS_FROM_PROGRAM,
                         "dirtally-mp3tags.so", why);
}

Module load() {
    Module module;
    std::string why;
    const std::string path = modulePath(why);
    if (path.empty()) {
        module.failure = "cannot find the MP3 tag module: " + why;
        return module;
    }
    void* handle = openLibrary(path.c_str(), why);
    if (handle == nullptr) {
        module.failure = "cannot load the MP3 tag module " + path + ": " + why;
        return module;
    }
    module.read = reinterpret_cast<DirtallyReadMp3Tags>(
        functionOf(handle, path.c_str(), DIRTALLY_MP3TAGS_ENTRY, why));
    if (module.read == nullptr) {
        module.failure = "the MP3 tag module " + path + " is not this DirTally's: it lacks " +
                         DIRTALLY_MP3TAGS_ENTRY;
    }
    return module;
}

// Set once a load was tried and failed: asking for the failure must not load
// the module itself.
std::atomic<bool> loadFailed{false};

const Module& module() {
    static std::once_flag once;
    static Module loaded;
    std::call_once(once, [] {
        loaded = load();
        loadFailed.store(loaded.read == nullptr, std::memory_order_release);
    });
    return loaded;
}

}  // namespace

std::optional<std::string> mp3TagModuleFailure() {
    if (!loadFailed.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    return module().failure;
}

void Mp3TagReader::ClearTag() {
    present_ = false;
    artist_.clear();
    title_.clear();
}

void Mp3TagReader::FileName(const std::string& path) {
    ClearTag();
    // A FIFO must not hang the run waiting for a writer: it is refused, like
    // every other file that is not a regular one.
    struct stat st {};
    const int fd = openRegularFile(path, &st);
    if (fd < 0) {
        return;
    }
    const Module& tags = module();
    Mp3Tags read;
    if (tags.read != nullptr &&
        tags.read(fd, static_cast<std::uint64_t>(st.st_size), path.c_str(), &read)) {
        artist_ = std::move(read.artist);
        title_ = std::move(read.title);
    }
    ::close(fd);
    present_ = !artist_.empty() || !title_.empty();
}

}  // namespace dirtally
