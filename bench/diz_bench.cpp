// Helpers of bench/diz_bench.sh:
//   diz_bench make DIR COUNT KIB   COUNT archives of about KIB KiB each in DIR
//                                  (a stored payload, a readme, a FILE_ID.DIZ)
//   diz_bench load KIB             loads a KIB KiB description without line
//                                  ends (byte mode) and prints the editor
//                                  refreshes, the pauses and the time taken
//   diz_bench replace DIR COUNT    copies each of the COUNT archives in DIR to
//                                  a new file beside it and renames that over
//                                  it: the least an update can do that keeps
//                                  the old archive whole until the new one is
//                                  complete (no flush, as on journaled ext4)
//   diz_bench touch MIB            writes to MIB MiB of fresh memory and
//                                  gives it back (see diz_bench.sh)

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "archive/zip_archiver.h"
#include "diz/diz_load.h"
#include "diz/headless_diz_host.h"
#include "fixture.h"
#include "listmaker/main_state.h"

namespace {

bool writeArchive(const std::string& path, const std::string& payload, const std::string& diz) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (za == nullptr) {
        return false;
    }
    const std::string readme = "Read me.\r\n";
    struct Item {
        const char* name;
        const std::string* bytes;
        zip_int32_t method;
    } items[] = {{"readme.txt", &readme, ZIP_CM_DEFLATE},
                 {"FILE_ID.DIZ", &diz, ZIP_CM_DEFLATE},
                 {"payload.bin", &payload, ZIP_CM_STORE}};
    for (const Item& item : items) {
        zip_source_t* src = zip_source_buffer(za, item.bytes->data(), item.bytes->size(), 0);
        const zip_int64_t index = src ? zip_file_add(za, item.name, src, 0) : -1;
        if (index < 0) {
            zip_source_free(src);
            zip_discard(za);
            return false;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), item.method, 0);
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        return false;
    }
    return true;
}

int make(const std::string& dir, int count, int kib) {
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/pack%04d.zip", i);
        const std::string payload = dirtally::testing::pseudoRandomBytes(
            static_cast<std::size_t>(kib) * 1024, static_cast<std::uint32_t>(i + 1));
        const std::string diz = "  PACK " + std::to_string(i) + "\r\n  a collection\r\n";
        if (!writeArchive(dir + name, payload, diz)) {
            std::fprintf(stderr, "diz_bench: cannot write %s%s\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}

int load(int kib) {
    const dirtally::testing::TempDir folder;
    const std::string& dir = folder.path();
    std::string diz(static_cast<std::size_t>(kib) * 1024, 'x');  // no line end: byte mode
    if (!writeArchive(dir + "/long.zip", "payload", diz)) {
        return 1;
    }
    dirtally::MainState state;
    dirtally::ZipArchiver zip;
    dirtally::DizContext ctx(state, zip, dir);
    dirtally::HeadlessDizHost host;
    host.showFolder(dir, {"long.zip"}, {0});
    int refreshes = 0;
    std::size_t lastShown = 0;
    host.onYield = [&](int) {
        if (host.editor.size() != lastShown) {
            lastShown = host.editor.size();
            ++refreshes;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    dirtally::loadDescription(ctx, host);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %d %d %.4f\n", host.editor.size(), refreshes, host.yields, seconds);
    return host.editor.size() == diz.size() ? 0 : 1;
}

int replace(const std::string& dir, int count) {
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/pack%04d.zip", i);
        const std::string path = dir + name;
        const std::string next = path + ".new";
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (in < 0 || ::fstat(in, &st) != 0) {
            return 1;
        }
        const int out = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) {
            return 1;
        }
        off_t at = 0;
        while (at < st.st_size) {
            const ssize_t n = ::copy_file_range(in, &at, out, nullptr,
                                                static_cast<std::size_t>(st.st_size - at), 0);
            if (n <= 0) {
                return 1;
            }
        }
        if (::close(out) != 0 || ::rename(next.c_str(), path.c_str()) != 0) {
            return 1;
        }
        ::close(in);
    }
    return 0;
}

// Makes the host of a virtual machine back that much of the guest's free
// memory again, for the timed step that follows (see diz_bench.sh).
int touch(std::size_t mib) {
    const std::size_t size = mib << 20;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return 1;
    }
    auto* bytes = static_cast<volatile char*>(p);
    for (std::size_t i = 0; i < size; i += 4096) {
        bytes[i] = 1;
    }
    ::munmap(p, size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) {
        return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (mode == "load" && argc == 3) {
        return load(std::atoi(argv[2]));
    }
    if (mode == "replace" && argc == 4) {
        return replace(argv[2], std::atoi(argv[3]));
    }
    if (mode == "touch" && argc == 3) {
        return touch(static_cast<std::size_t>(std::atol(argv[2])));
    }
    std::fprintf(stderr,
                 "usage: diz_bench make DIR COUNT KIB\n       diz_bench load KIB\n"
                 "       diz_bench replace DIR COUNT\n       diz_bench touch MIB\n");
    return 2;
} catch (const std::exception& e) {
    std::fprintf(stderr, "diz_bench: %s\n", e.what());
    return 1;
}
