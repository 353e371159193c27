// RAR 4 and RAR 5 archives, written by the test's own builder, read
// through libarchive: the description, and what goes wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/libarchive_reader.h"
#include "fixture.h"
#include "rar_builder.h"

namespace dirtally {
namespace {

using testing::RarMember;
using testing::TempDir;
using testing::writeBytes;

using testing::RarArchiveOptions;

using Builder = std::string (*)(const std::vector<RarMember>&, const RarArchiveOptions&);

struct Version {
    const char* name;
    Builder build;
};
const Version kVersions[] = {{"RAR 4", testing::rar4Archive}, {"RAR 5", testing::rar5Archive}};

ArchiveReading readRar(const TempDir& dir, const std::string& bytes) {
    writeBytes(dir.file("a.rar"), bytes);
    return readArchiveDescription(dir.file("a.rar"), ArchiveFormat::Rar);
}

RarArchiveOptions encryptedHeaders(bool encrypted) {
    RarArchiveOptions o;
    o.encryptedHeaders = encrypted;
    return o;
}

// Bytes that are no RAR stream at all, standing for data DirTally cannot
// or need not unpack: libarchive fails on them as soon as it tries.
std::string notUnpackable(std::size_t size) {
    return testing::pseudoRandomBytes(size, 11);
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
            const ArchiveReading r = readRar(dir, v.build(c.members, {}));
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
                    {}));
        EXPECT_EQ(r.result, ArchiveResult::Encrypted) << r.errorText;
        EXPECT_EQ(r.bytes, "");
    }
}

TEST(RarReader, DamagedEncryptedOrForeignArchives) {
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.name);
        const std::string whole =
            v.build({{"a.bin", testing::pseudoRandomBytes(4000)}, {"FILE_ID.DIZ", "text\r\n"}}, {});
        TempDir dir;
        ASSERT_EQ(readRar(dir, whole).result, ArchiveResult::Success);

        const ArchiveReading cut = readRar(dir, whole.substr(0, 2000));
        EXPECT_TRUE(cut.result == ArchiveResult::NotAnArchive ||
                    cut.result == ArchiveResult::DamagedData)
            << cut.result << " " << cut.errorText;

        // Headers encrypted as a whole.
        EXPECT_EQ(readRar(dir, v.build({{"FILE_ID.DIZ", "text"}}, encryptedHeaders(true))).result,
                  ArchiveResult::Encrypted);
        EXPECT_EQ(readRar(dir, testing::pseudoRandomBytes(3000)).result,
                  ArchiveResult::NotAnArchive);
        // A ZIP's bytes under a RAR name are not a RAR archive.
        EXPECT_EQ(readRar(dir, "PK\x03\x04" + testing::pseudoRandomBytes(300)).result,
                  ArchiveResult::NotAnArchive);
    }
}

// Folders and links have no data to read, and a member DirTally does not
// need is passed over, never unpacked: whether it is encrypted, packed with
// a method libarchive lacks or damaged, only the description's own data
// decides its code.
TEST(RarReader, MembersBeforeTheDescriptionArePassedOverUnread) {
    const std::string diz = "After them\r\n";
    auto folder = [](const char* name) {
        RarMember m{name, ""};
        m.directory = true;
        m.method = 3;
        return m;
    };
    auto link = [](const char* name) {
        RarMember m{name, ""};
        m.linkTarget = "target.txt";
        m.method = 3;
        return m;
    };
    auto packed = [](const char* name, bool encrypted) {
        RarMember m{name, notUnpackable(4000), encrypted};
        m.method = 3;
        m.unpackedSize = 10000;
        return m;
    };
    const struct {
        const char* what;
        std::vector<RarMember> members;
    } cases[] = {
        {"a folder", {folder("docs"), {"docs/readme.txt", "text"}, {"FILE_ID.DIZ", diz}}},
        {"a symbolic link", {link("latest"), {"FILE_ID.DIZ", diz}}},
        {"an encrypted member", {packed("A.BIN", true), {"FILE_ID.DIZ", diz}}},
        {"a member that cannot be unpacked", {packed("A.BIN", false), {"FILE_ID.DIZ", diz}}},
        {"all of them",
         {folder("docs"),
          link("latest"),
          packed("A.BIN", true),
          packed("B.BIN", false),
          {"FILE_ID.DIZ", diz}}},
    };
    for (const Version& v : kVersions) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.what);
            TempDir dir;
            const ArchiveReading r = readRar(dir, v.build(c.members, {}));
            EXPECT_EQ(r.result, ArchiveResult::Success) << r.errorText;
            EXPECT_EQ(r.bytes, diz);
        }
    }
    // The description's own encryption and method still decide.
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.name);
        TempDir dir;
        RarMember encrypted = packed("FILE_ID.DIZ", true);
        EXPECT_EQ(readRar(dir, v.build({folder("docs"), encrypted}, {})).result,
                  ArchiveResult::Encrypted);
        RarMember unreadable = packed("FILE_ID.DIZ", false);
        const ArchiveReading r = readRar(dir, v.build({packed("A.BIN", true), unreadable}, {}));
        EXPECT_TRUE(r.result == ArchiveResult::DamagedData ||
                    r.result == ArchiveResult::UnsupportedMethod)
            << r.result << " " << r.errorText;
        EXPECT_EQ(r.faultyMember, "FILE_ID.DIZ");
        EXPECT_TRUE(r.faultInDescription);
        EXPECT_TRUE(r.errorText.starts_with("FILE_ID.DIZ: ")) << r.errorText;
    }
}

// Each volume of a set is read alone. A member going on in the next volume
// is the last of its volume and cannot be unpacked there; one going on from
// the previous volume cannot be either. Neither hides a description, nor
// makes a volume without one damaged.
TEST(RarReader, EachVolumeOfASetIsReadAlone) {
    const std::string diz = "First volume\r\n";
    const std::string a = notUnpackable(3000);
    auto part = [&](int n, bool before, bool after) {
        RarMember m{"A.BIN", a.substr(static_cast<std::size_t>(n) * 1000, 1000)};
        m.method = 3;
        m.unpackedSize = 30000;
        m.continuedFromPreviousVolume = before;
        m.continuedInNextVolume = after;
        return m;
    };
    auto volume = [](unsigned number, bool more) {
        RarArchiveOptions o;
        o.volume = true;
        o.volumeNumber = number;
        o.moreVolumes = more;
        return o;
    };
    const struct {
        const char* what;
        std::vector<RarMember> members;
        RarArchiveOptions options;
        std::int16_t result;
        std::string bytes;
    } cases[] = {
        {"first volume, the description after a member",
         {{"README.TXT", "read me"}, {"FILE_ID.DIZ", diz}, part(0, false, true)},
         volume(0, true),
         ArchiveResult::Success,
         diz},
        {"first volume without the description",
         {{"README.TXT", "read me"}, part(0, false, true)},
         volume(0, true),
         ArchiveResult::NothingToDo,
         ""},
        {"a middle volume", {part(1, true, true)}, volume(1, true), ArchiveResult::NothingToDo, ""},
        {"the last volume",
         {part(2, true, false), {"C.TXT", "c"}},
         volume(2, false),
         ArchiveResult::NothingToDo,
         ""},
    };
    for (const Version& v : kVersions) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.what);
            TempDir dir;
            const ArchiveReading r = readRar(dir, v.build(c.members, c.options));
            EXPECT_EQ(r.result, c.result) << r.errorText;
            EXPECT_EQ(r.bytes, c.bytes);
        }
    }
    // A description split across volumes is never taken in part.
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.name);
        TempDir dir;
        RarMember split{"FILE_ID.DIZ", std::string(1000, 'x')};
        split.unpackedSize = 3000;
        split.continuedInNextVolume = true;
        const ArchiveReading r = readRar(dir, v.build({split}, volume(0, true)));
        EXPECT_EQ(r.result, ArchiveResult::DamagedData) << r.errorText;
        EXPECT_EQ(r.bytes, "");
    }
}

// Where a member before the description stops the reading (in a solid
// archive, where passing over it unpacks it), that member is named, not
// the description.
TEST(RarReader, AFailureBeforeTheDescriptionNamesTheMember) {
    TempDir dir;
    RarMember bad{"A.BIN", notUnpackable(4000)};
    bad.method = 3;
    bad.unpackedSize = 10000;
    RarArchiveOptions solid;
    solid.solid = true;
    const ArchiveReading r =
        readRar(dir, testing::rar5Archive({bad, {"FILE_ID.DIZ", "never reached"}}, solid));
    EXPECT_TRUE(r.result == ArchiveResult::DamagedData ||
                r.result == ArchiveResult::UnsupportedMethod)
        << r.result << " " << r.errorText;
    EXPECT_EQ(r.faultyMember, "A.BIN");
    EXPECT_FALSE(r.faultInDescription);
    EXPECT_TRUE(r.errorText.starts_with("A.BIN: ")) << r.errorText;
    EXPECT_EQ(r.errorText.find("description"), std::string::npos) << r.errorText;
}

}  // namespace
}  // namespace dirtally
