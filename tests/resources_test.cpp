/*
 * Checks how resource files are located: the folder of the running test program, the ordered list
 * of folders searched (the program's own folder, then <prefix>/share/dirtally beside its bin
 * folder), and findResource's choice of the first file, not folder, of a given name along that
 * list.
 */
#include "util/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"

namespace dirtally {
namespace {

namespace fs = std::filesystem;

TEST(Resources, ExecutableFolderHoldsThisProgram) {
    const std::string folder = executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::exists(fs::path(folder) / "dirtally_tests"));
}

TEST(Resources, NextToTheProgramFirstThenTheInstalledDataFolder) {
    testing::TempDir prefix;
    const fs::path bin = fs::path(prefix.path()) / "bin";
    const fs::path data = fs::path(prefix.path()) / "share" / "dirtally";
    fs::create_directories(bin);
    fs::create_directories(data);
    const std::string name = "dirtally-resource-test.txt";

    // The trailing "/" is passed on purpose: the first entry is expected without it, and the
    // second is bin/../share/dirtally in normal form.
    const std::vector<std::string> folders = resourceFolders(bin.string() + "/");
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders[0], bin.string());
    EXPECT_EQ(folders[1], data.string());

    EXPECT_EQ(findResource(name, bin.string()), "");
    // A directory of that name is not the resource.
    fs::create_directory(bin / name);
    EXPECT_EQ(findResource(name, bin.string()), "");

    std::ofstream(data / name) << "installed";
    EXPECT_EQ(findResource(name, bin.string()), (data / name).string());

    // The empty folder has to go before a file of that name can be written; once the file is
    // there, the copy beside the program wins over the installed one.
    fs::remove(bin / name);
    std::ofstream(bin / name) << "beside";
    EXPECT_EQ(findResource(name, bin.string()), (bin / name).string());
}

TEST(Resources, InstalledProgramSearchesItsDataFolderOnce) {
    // <prefix>/bin/../share/dirtally is the build-time data folder itself.
    const fs::path datadir = fs::path(DIRTALLY_DATADIR).lexically_normal();
    const fs::path bin = datadir.parent_path().parent_path() / "bin";
    // Exactly two entries are expected: bin's share/dirtally and the build-time data folder are
    // the same folder here, and it must not be listed twice.
    EXPECT_EQ(resourceFolders(bin.string()),
              (std::vector<std::string>{bin.string(), datadir.string()}));
}

}  // namespace
}  // namespace dirtally
