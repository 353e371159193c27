/*
 * Checks mountPoints, mountPointOf and mediumIdentity against the running system. The list starts
 * with the root and leaves out pseudo file systems, and mountPointOf returns the deepest mount
 * holding a path. The tests that need a mount use TmpfsMount and skip without root; one nests a
 * second tmpfs under a name with a space, then detaches it to see the lookup fall back to the
 * outer mount.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/mounts.h"

namespace dirtally {
namespace {

using testing::TmpfsMount;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(Mounts, RootFirstAndNoPseudoFileSystems) {
    const std::vector<std::string> points = mountPoints();
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front(), "/");
    for (const char* pseudo : {"/proc", "/sys", "/dev/pts", "/sys/fs/cgroup"}) {
        EXPECT_FALSE(contains(points, pseudo)) << pseudo;
    }
    // "/proc" is left out of mountPoints, yet mountPointOf still answers with it, so the lookup
    // sees the mounts that the list hides.
    EXPECT_EQ(mountPointOf("/"), "/");
    EXPECT_EQ(mountPointOf("/proc/self"), "/proc");
}

TEST(Mounts, FindsTheMountHoldingAPath) {
    TmpfsMount mount("size=1m");
    if (!mount.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // A mount point with a space shows escaped in mountinfo.
    const std::string inner = mount.path() + "/my drive";
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    ASSERT_EQ(::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k"), 0);
    ASSERT_EQ(::mkdir((inner + "/sub").c_str(), 0755), 0);

    EXPECT_EQ(mountPointOf(mount.path()), mount.path());
    EXPECT_EQ(mountPointOf(inner + "/sub"), inner);
    // Neither "missing" nor "list.txt" exists; the lookup still resolves to the nearest mount
    // above them.
    EXPECT_EQ(mountPointOf(inner + "/sub/missing/list.txt"), inner);
    const std::vector<std::string> points = mountPoints();
    EXPECT_TRUE(contains(points, mount.path()));
    EXPECT_TRUE(contains(points, inner));
    // The root is pinned first, so only the entries after it are expected in sorted order.
    EXPECT_TRUE(std::is_sorted(points.begin() + 1, points.end()));
    ::umount2(inner.c_str(), MNT_DETACH);
    EXPECT_EQ(mountPointOf(inner + "/sub"), mount.path());
}

// A file system of no device (memory, network) holds no medium that could
// be changed: the device number tells it all.
TEST(Mounts, AFileSystemOfNoDeviceNeedsNoMediumIdentity) {
    TmpfsMount mount("size=1m");
    if (!mount.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    struct stat st {};
    ASSERT_EQ(::stat(mount.path().c_str(), &st), 0);
    // A tmpfs must give an engaged but empty string, which is distinct from std::nullopt.
    EXPECT_EQ(mediumIdentity(st.st_dev), std::optional<std::string>(""));
}

}  // namespace
}  // namespace dirtally
