// Directory reading against find(1): walks a tree of 1,000 directories with
// 100 files each through readDirectory (one enumeration, sizes, dates and
// listing order per directory) and with `find DIR -printf '%s %TD %p\n'`,
// side by side, and prints the ratio of the best wall times.
//
// Usage: read_directory_bench [TREE]   (without TREE a tree is made in /tmp)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fixture.h"
#include "platform/directory.h"
#include "platform/join_path.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t bytes = 0;
};

void walk(const std::string& dir, Totals& totals) {
    const dirtally::DirListing listing = dirtally::readDirectory(dir);
    ++totals.dirs;
    for (const dirtally::FileEntry& f : listing.files) {
        ++totals.files;
        totals.bytes += f.size;
    }
    for (const dirtally::SubDir& d : listing.dirs) {
        walk(dirtally::joinPath(dir, d.name), totals);
    }
}

void makeTree(const std::string& root, int dirs, int filesPerDir) {
    for (int d = 0; d < dirs; ++d) {
        const std::string dir = root + "/dir" + std::to_string(d % 10) + "/sub" + std::to_string(d);
        std::filesystem::create_directories(dir);
        for (int f = 0; f < filesPerDir; ++f) {
            const std::string path = dir + "/File " + std::to_string(f * 7919 % 1000) + ".zip";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::write(fd, "x", 1);
                ::close(fd);
            }
        }
    }
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::optional<dirtally::testing::TempDir> made;
    if (argc > 1) {
        root = argv[1];
    } else {
        root = made.emplace().path();
        std::printf("making 1,000 directories x 100 files in %s\n", root.c_str());
        makeTree(root, 1000, 100);
    }

    const std::string findCommand = "find '" + root + "' -printf '%s %TD %p\\n' > /dev/null";
    Totals totals;
    walk(root, totals);  // warm the caches for both
    if (std::system(findCommand.c_str()) != 0) {
        std::fprintf(stderr, "find failed\n");
        return 1;
    }

    double bestOurs = 1e9;
    double bestFind = 1e9;
    for (int round = 0; round < 5; ++round) {
        Totals t;
        auto start = Clock::now();
        walk(root, t);
        bestOurs = std::min(bestOurs, seconds(Clock::now() - start));
        start = Clock::now();
        (void)std::system(findCommand.c_str());
        bestFind = std::min(bestFind, seconds(Clock::now() - start));
    }
    std::printf("%llu files in %llu directories\n", static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.dirs));
    std::printf("readDirectory walk: %.3f s   find -printf: %.3f s   ratio %.2f (target <= 2)\n",
                bestOurs, bestFind, bestOurs / bestFind);
    return 0;
}
