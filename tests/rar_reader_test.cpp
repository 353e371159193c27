// RAR 4 and RAR 5 archives, written by the test's own builder, read
// through libarchive: the description, and what goes wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "platform/libarchive_reader.h"
#include "rar_builder.h"

namespace dirtally {
namespace {

using testing::RarMember;
using testing::TempDir;
using testing::writeBytes;

using Builder = std::string (*)(const std::vector<RarMember>&, bool);

struct Version {
    const char* name;
    Builder build;
};
const Version kVersions[] = {{"RAR 4", testing::rar4Archive}, {"RAR 5", testing::rar5Archive}};

ArchiveReading readRar(const TempDir& dir, const std::string& bytes) {
    writeBytes(dir.file("a.rar"), bytes);
    return readArchiveDescription(dir.file("a.rar"), ArchiveFormat::Rar);
}

TEST(RarReader, TheRootDescriptionOrDescSdi) {
    const std::string diz = "RAR TOOL\r\n\xb0\xb1 v1\r\n";
    const struct {
        const char* what;
        std::vector<RarMember> members;
        std::int16_t result;
        std::string bytes;
    } cases[] = {
        {"root member after others",
         {{"docs/FILE_ID.DIZ", "not this"},
          {"a.bin", testing::pseudoRandomBytes(5000)},
          {"file_id.diz", diz}},
         ArchiveResult::Success,
         diz},
        {"DESC.SDI alone", {{"DESC.SDI", "sdi"}, {"a.bin", "x"}}, ArchiveResult::Success, "sdi"},
        {"FILE_ID.DIZ over DESC.SDI",
         {{"DESC.SDI", "sdi"}, {"FILE_ID.DIZ", diz}},
         ArchiveResult::Success,
         diz},
        {"above the root", {{"../FILE_ID.DIZ", diz}}, ArchiveResult::NothingToDo, ""},
        {"none", {{"readme.txt", "text"}}, ArchiveResult::NothingToDo, ""},
        {"empty description", {{"FILE_ID.DIZ", ""}}, ArchiveResult::Success, ""},
        {"over 1 MiB",
         {{"FILE_ID.DIZ", std::string(kDescriptionLimit + 1, 'x')}},
         ArchiveResult::TooLarge,
         ""},
    };
    for (const Version& v : kVersions) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.what);
            TempDir dir;
            const ArchiveReading r = readRar(dir, v.build(c.members, false));
            EXPECT_EQ(r.result, c.result) << r.errorText;
            EXPECT_TRUE(r.bytes == c.bytes);
        }
    }
    // A member marked encrypted (libarchive 3.6 says so for RAR 4 only;
    // DirTally reads a RAR 5 archive's headers for it).
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.name);
        TempDir dir;
        const ArchiveReading r = readRar(
            dir,
            v.build({{"a.bin", "plain"}, {"FILE_ID.DIZ", testing::pseudoRandomBytes(32), true}},
                    false));
        EXPECT_EQ(r.result, ArchiveResult::Encrypted) << r.errorText;
        EXPECT_EQ(r.bytes, "");
    }
}

TEST(RarReader, DamagedEncryptedOrForeignArchives) {
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.name);
        const std::string whole = v.build(
            {{"a.bin", testing::pseudoRandomBytes(4000)}, {"FILE_ID.DIZ", "text\r\n"}}, false);
        TempDir dir;
        ASSERT_EQ(readRar(dir, whole).result, ArchiveResult::Success);

        const ArchiveReading cut = readRar(dir, whole.substr(0, 2000));
        EXPECT_TRUE(cut.result == ArchiveResult::NotAnArchive ||
                    cut.result == ArchiveResult::DamagedData)
            << cut.result << " " << cut.errorText;

        // Headers encrypted as a whole.
        EXPECT_EQ(readRar(dir, v.build({{"FILE_ID.DIZ", "text"}}, true)).result,
                  ArchiveResult::Encrypted);
        EXPECT_EQ(readRar(dir, testing::pseudoRandomBytes(3000)).result,
                  ArchiveResult::NotAnArchive);
        // A ZIP's bytes under a RAR name are not a RAR archive.
        EXPECT_EQ(readRar(dir, "PK\x03\x04" + testing::pseudoRandomBytes(300)).result,
                  ArchiveResult::NotAnArchive);
    }
}

}  // namespace
}  // namespace dirtally
