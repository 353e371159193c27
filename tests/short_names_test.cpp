#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"
#include "text/short_names.h"

namespace dirtally {
namespace {

using testing::TempDir;
using testing::writeBytes;
using Names = std::vector<std::string>;

TEST(ShortNames, AliasesLikeAFatVolume) {
    TempDir tmp;  // not vfat: every name is made here
    struct Case {
        Names names;  // in listing order
        Names want;
    } cases[] = {
        {{"readme.txt"}, {"README.TXT"}},
        {{"Long File Name.html"}, {"LONGFI~1.HTM"}},
        {{"a.b.c"}, {"AB~1.C"}},
        {{"Long File Name.html", "Long File Names.html"}, {"LONGFI~1.HTM", "LONGFI~2.HTM"}},
        // Clean names are reserved first, even when they come later.
        {{"Long File Name.html", "longfi~1.htm"}, {"LONGFI~2.HTM", "LONGFI~1.HTM"}},
        {{"abc", "ABCDEFGH", "ABCDEFGHI", "x.html", "toolong.text"},
         {"ABC", "ABCDEFGH", "ABCDEF~1", "X~1.HTM", "TOOLON~1.TEX"}},
        {{"{a}!#$%&'()-@^_`~.x"}, {"{A}!#$~1.X"}},  // every allowed sign kept
        {{"a+b.txt", "two  spaces", "ab.", ".profile"},
         {"A_B~1.TXT", "TWOSPA~1", "AB~1", "PROFIL~1"}},
        // One "_" per character, for multi-byte UTF-8 and for stray bytes alike.
        {{"\xC3\xA9t\xC3\xA9.txt", "\xE9t\xE9.txt",
          "\xC3\xBC"
          "ber.tar.gz"},
         {"_T_~1.TXT", "_T_~2.TXT", "_BERTA~1.GZ"}},
        {{"a.b", "A.B"}, {"A.B", "A.B"}},  // both clean: the file system has both names
        {{"", "x"}, {"", "X"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortNames(tmp.path(), c.names), c.want) << c.names.front();
    }
}

TEST(ShortNames, NumberedTailGrowsIntoTheBase) {
    TempDir tmp;
    Names names;
    for (int i = 0; i < 11; ++i) {
        names.push_back("longname " + std::to_string(i) + ".txt");
    }
    const Names got = shortNames(tmp.path(), names);
    ASSERT_EQ(got.size(), names.size());
    EXPECT_EQ(got[0], "LONGNA~1.TXT");
    EXPECT_EQ(got[8], "LONGNA~9.TXT");
    EXPECT_EQ(got[9], "LONGN~10.TXT");
    EXPECT_EQ(got[10], "LONGN~11.TXT");
}

TEST(ShortNames, BasesSharingTheirFirstFiveCharactersShareNumbersFromTen) {
    TempDir tmp;
    Names names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("abcdefgh " + std::to_string(i) + ".txt");  // ABCDEF~1..~9, ABCDE~10
    }
    for (int i = 0; i < 10; ++i) {
        names.push_back("abcdexyz " + std::to_string(i) + ".txt");  // ABCDEX~1..~9, ABCDE~11
    }
    const Names got = shortNames(tmp.path(), names);
    ASSERT_EQ(got.size(), names.size());
    EXPECT_EQ(got[9], "ABCDE~10.TXT");
    EXPECT_EQ(got[10], "ABCDEX~1.TXT");
    EXPECT_EQ(got[18], "ABCDEX~9.TXT");
    EXPECT_EQ(got[19], "ABCDE~11.TXT");
}

// On vfat the names the file system stored win, even where DirTally would
// have numbered differently (the kernel numbers in creation order).
TEST(ShortNames, VfatGivesTheStoredNames) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "loop-mounting a vfat image needs root";
    }
    TempDir tmp;
    const std::string image = tmp.file("fat.img");
    const std::string dir = tmp.file("mnt");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string make = "truncate -s 2M '" + image + "' && mkfs.vfat '" + image +
                             "' >/dev/null 2>&1 && mount -o loop,utf8 '" + image + "' '" + dir +
                             "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "no vfat or loop devices here";
    }
    writeBytes(dir + "/Long File Zzz.html", "x");
    writeBytes(dir + "/Long File Aaa.html", "x");
    writeBytes(dir + "/README.TXT", "x");
    const Names got = shortNames(
        dir, {"Long File Aaa.html", "Long File Zzz.html", "README.TXT", "absent name.txt"});
    ::umount2(dir.c_str(), MNT_DETACH);
    EXPECT_EQ(got, (Names{"LONGFI~2.HTM", "LONGFI~1.HTM", "README.TXT", "ABSENT~1.TXT"}));
}

}  // namespace
}  // namespace dirtally
