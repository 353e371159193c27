// The archive component against its peers, side by side in one run:
//   read:    ExtractToMemory of FILE_ID.DIZ from many small archives, against a
//            minimal libzip loop (open, locate the member, read it);
//   replace: Delete + Add of FILE_ID.DIZ in archives of about 1 MB, against
//            copying the same archives once with `cp`.
// Usage: zip_archiver_bench [DIR] [SMALL_COUNT] [BIG_COUNT]
// DIR (default: a new folder under /tmp) must be on the file system to test.

#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool makeArchive(const std::string& path, const std::string& payload, const std::string& diz) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (za == nullptr) {
        return false;
    }
    zip_source_t* a = zip_source_buffer(za, payload.data(), payload.size(), 0);
    zip_int64_t i = zip_file_add(za, "program.exe", a, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    zip_source_t* b = zip_source_buffer(za, diz.data(), diz.size(), 0);
    zip_file_add(za, "FILE_ID.DIZ", b, 0);
    return zip_close(za) == 0;
}

// The peer of ExtractToMemory: what any program must do to get the member.
bool minimalRead(const std::string& path, std::string& out) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) {
        return false;
    }
    const zip_int64_t i = zip_name_locate(za, "file_id.diz", ZIP_FL_NOCASE);
    bool ok = false;
    if (i >= 0) {
        if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
            out.clear();
            char buf[8192];
            zip_int64_t n;
            while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
                out.append(buf, static_cast<std::size_t>(n));
            }
            ok = zip_fclose(f) == 0 && n == 0;
        }
    }
    zip_discard(za);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string root;
    std::optional<dirtally::testing::TempDir> made;
    if (argc > 1) {
        root = argv[1];
    } else {
        root = made.emplace().path();
    }
    const int smallCount = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int bigCount = argc > 3 ? std::atoi(argv[3]) : 200;
    const std::string diz = "  COOL PROGRAM V1.0\r\n" + std::string(300, 'd') + "\r\n";

    // Read: many small archives.
    const std::string small = root + "/small";
    fs::create_directories(small);
    std::vector<std::string> smallPaths;
    for (int i = 0; i < smallCount; ++i) {
        smallPaths.push_back(small + "/a" + std::to_string(i) + ".zip");
        if (!makeArchive(smallPaths.back(),
                         dirtally::testing::pseudoRandomBytes(2000, static_cast<std::uint32_t>(i)),
                         diz)) {
            std::fprintf(stderr, "cannot build %s\n", smallPaths.back().c_str());
            return 2;
        }
    }
    std::string bytes;
    for (int round = 0; round < 2; ++round) {  // the second round reads from a warm cache
        auto t = Clock::now();
        for (const std::string& p : smallPaths) {
            if (!minimalRead(p, bytes)) {
                return 3;
            }
        }
        const double peer = secondsSince(t);
        dirtally::ZipArchiver zip;
        zip.FileSpec = "file_id.diz";
        t = Clock::now();
        for (const std::string& p : smallPaths) {
            zip.ArchiveName = p;
            if (zip.ExtractToMemory(bytes) != 0) {
                return 3;
            }
        }
        const double ours = secondsSince(t);
        if (round == 1) {
            std::printf(
                "read    %d archives: ExtractToMemory %.3f s, minimal libzip %.3f s, "
                "ratio %.2f\n",
                smallCount, ours, peer, ours / peer);
        }
    }

    // Replace: archives of about 1 MB.
    const std::string big = root + "/big";
    const std::string copy = root + "/copy";
    fs::create_directories(big);
    std::vector<std::string> bigPaths;
    const std::string payload = dirtally::testing::pseudoRandomBytes(1000 * 1000, 99);
    for (int i = 0; i < bigCount; ++i) {
        bigPaths.push_back(big + "/b" + std::to_string(i) + ".zip");
        if (!makeArchive(bigPaths.back(), payload, diz)) {
            return 2;
        }
    }
    const std::string scratch = root + "/file_id.diz";
    std::ofstream(scratch, std::ios::binary) << "NEW DESCRIPTION\r\n";
    ::sync();
    auto t = Clock::now();
    if (std::system(("cp -r '" + big + "' '" + copy + "'").c_str()) != 0) {
        return 4;
    }
    const double cpSeconds = secondsSince(t);
    ::sync();
    dirtally::ZipArchiver zip;
    t = Clock::now();
    for (const std::string& p : bigPaths) {
        zip.ArchiveName = p;
        zip.FileSpec = "file_id.diz\r";
        zip.Delete();
        zip.FileSpec = scratch + "\r";
        if (zip.Add(0) != 0) {
            std::fprintf(stderr, "replace failed in %s\n", p.c_str());
            return 3;
        }
    }
    const double ours = secondsSince(t);
    std::printf("replace %d archives of 1 MB: Delete+Add %.3f s, cp %.3f s, ratio %.2f\n", bigCount,
                ours, cpSeconds, ours / cpSeconds);
    return 0;
}
