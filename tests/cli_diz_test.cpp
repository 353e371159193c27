/*
 * Runs the CLI's get-diz and set-diz commands on archives built in temporary folders and checks
 * exit code, standard output, standard error and the archive afterward. runCli takes the
 * arguments, a working folder, an optional hook run in the command's process before it starts
 * (redirecting standard input, capping memory or file size, setting TMPDIR) and an optional hook
 * given its pid. Failing cases compare the archive's bytes before and after, so a refused write
 * must leave it untouched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diz_fixture.h"
#include "list_fixture.h"

namespace dirtally {
namespace {

using namespace std::string_literals;

using testing::DizBench;
using testing::runCli;

// Standard input for the command taken from a file.
std::function<void()> stdinFrom(const std::string& path) {
    // The path is captured by value: the hook runs later, in the command's process, where the file
    // becomes descriptor 0.
    return [path] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::dup2(fd, 0);
    };
}

// Caps the command's memory, so a reader that never stops ends in an
// allocation failure rather than in the kernel's out-of-memory killer. The
// address sanitizer needs its address space, so it goes without.
void capMemory() {
#if !defined(__SANITIZE_ADDRESS__)
    // 512u << 20 is 512 MiB, used as both the soft and the hard limit.
    const rlimit cap{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &cap);
#endif
}

TEST(CliDiz, GetDizWritesTheMemberBytes) {
    testing::TempDir dir;
    // The member mixes CR LF, a lone LF, a NUL and bytes above 0x7F; the s suffix keeps the bytes
    // past the NUL, and get-diz must return them all unchanged.
    const std::string member = "Art \xDB\xB2\r\nno final line end\n\0x"s;
    testing::makeZip(dir.file("a.zip"), {{"x.txt", "x"}, {"FILE_ID.DIZ", member}});
    const auto r = runCli({"get-diz", dir.file("a.zip")}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, member);
    EXPECT_EQ(r.err, "");
}

TEST(CliDiz, GetDizFailuresNameTheArchiveAndCode) {
    testing::TempDir dir;
    testing::makeZip(dir.file("plain.zip"), {{"x.txt", "x"}});
    testing::fillWithGarbage(dir.file("junk.zip"));
    testing::makeZip(dir.file("crc.zip"),
                     {{"FILE_ID.DIZ", "Some description\r\n", testing::Method::Store}});
    // The member is stored uncompressed, so the flipped byte lands in its data as written.
    testing::flipDataByte(dir.file("crc.zip"), "FILE_ID.DIZ");
    ASSERT_EQ(::mkfifo(dir.file("fifo.zip").c_str(), 0644), 0);
    struct Case {
        const char* name;
        const char* code;
    } cases[] = {{"plain.zip", "(code 140)"},
                 {"junk.zip", "(code 102)"},
                 {"crc.zip", "(code 120)"},
                 {"missing.zip", "(code 101): No such file or directory\n"},
                 {"fifo.zip", "(code 101): not a regular file (a FIFO)\n"}};
    // Every case must name the archive's path and its code; the missing and FIFO cases also check
    // the reason after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runCli({"get-diz", dir.file(c.name)}, dir.path());
        // Every failure exits with 1 and prints nothing on standard output.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(dir.file(c.name)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
    }
}

TEST(CliDiz, SetDizWritesTheBytesAsGivenAndKeepsDates) {
    testing::TempDir dir;
    // Only LF and no final line end: set-diz must keep these bytes rather than convert them.
    const std::string text = "LF only\nno closing line end";
    testing::writeBytes(dir.file("desc.txt"), text);
    for (const char* n : {"a.zip", "b.zip"}) {
        testing::makeZip(dir.file(n), {{"FILE_ID.DIZ", "old\r\n"}, {"x.txt", "kept"}});
        testing::setMtime(dir.file(n), testing::kFileTime);  // 1998-01-15 12:00 UTC
    }
    // From a file, and from standard input.
    auto r = runCli({"set-diz", "--from", dir.file("desc.txt"), dir.file("a.zip")}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // b.zip gets the same text through standard input instead of --from.
    r = runCli({"set-diz", dir.file("b.zip")}, dir.path(), stdinFrom(dir.file("desc.txt")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* n : {"a.zip", "b.zip"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(DizBench::memberBytes(dir.file(n), "file_id.diz"), text);
        // Rewriting must keep the other member and leave an archive that unzip tests without
        // error.
        EXPECT_EQ(DizBench::memberBytes(dir.file(n), "x.txt"), "kept");
        EXPECT_TRUE(testing::unzipTestsClean(dir.file(n)));
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(n).c_str(), &st), 0);
        // The command ran with TZ=UTC: the day is kept, the time is today's.
        EXPECT_EQ(st.st_mtime / 86400, testing::kFileTime / 86400);
    }
    // Nothing is left in the window's application folder.
    EXPECT_FALSE(testing::pathExists(dir.file(".config/dirtally/file_id.diz")));
}

TEST(CliDiz, SetDizReportsEachFailureAndTriesEveryArchive) {
    testing::TempDir dir;
    testing::writeBytes(dir.file("desc.txt"), "New\r\n");
    testing::makeZip(dir.file("a.zip"), {{"x.txt", "x"}});
    testing::fillWithGarbage(dir.file("junk.zip"));
    testing::makeZip(dir.file("c.zip"), {{"x.txt", "x"}});
    // One call with a good archive, a missing one, a damaged one and another good one after them.
    const auto r = runCli({"set-diz", "--from", dir.file("desc.txt"), dir.file("a.zip"),
                           dir.file("missing.zip"), dir.file("junk.zip"), dir.file("c.zip")},
                          dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(dir.file("missing.zip")), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find(dir.file("junk.zip") + ": the description could not be written (code 102)"),
        std::string::npos)
        << r.err;
    // a.zip was saved, so no error line names it.
    EXPECT_EQ(r.err.find(dir.file("a.zip")), std::string::npos) << r.err;
    EXPECT_EQ(DizBench::memberBytes(dir.file("a.zip"), "file_id.diz"), "New\r\n");
    // c.zip comes after two failures and is still written.
    EXPECT_EQ(DizBench::memberBytes(dir.file("c.zip"), "file_id.diz"), "New\r\n");

    // A --from file that cannot be read fails the command and leaves a.zip as the previous call
    // wrote it.
    const auto noInput =
        runCli({"set-diz", "--from", dir.file("nothere.txt"), dir.file("a.zip")}, dir.path());
    EXPECT_EQ(noInput.exitCode, 1);
    EXPECT_NE(noInput.err.find(dir.file("nothere.txt")), std::string::npos) << noInput.err;
    EXPECT_EQ(DizBench::memberBytes(dir.file("a.zip"), "file_id.diz"), "New\r\n");
}

TEST(CliDiz, SetDizRefusesAnEmptyDescriptionUnlessAllowed) {
    testing::TempDir dir;
    testing::writeBytes(dir.file("empty.txt"), "");
    testing::makeZip(dir.file("a.zip"), {{"FILE_ID.DIZ", "old\r\n"}, {"x.txt", "kept"}});
    // Both ways of giving no text are compared against these bytes.
    const std::string before = testing::readBytes(dir.file("a.zip"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> input;
    } cases[] = {
        {"standard input at its end", {"set-diz", dir.file("a.zip")}, stdinFrom("/dev/null")},
        {"an empty file", {"set-diz", "--from", dir.file("empty.txt"), dir.file("a.zip")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = runCli(c.args, dir.path(), c.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("the description is empty"), std::string::npos) << r.err;
        EXPECT_TRUE(testing::readBytes(dir.file("a.zip")) == before) << "archive changed";
    }
    // Asked for, an empty description is written.
    const auto r =
        runCli({"set-diz", "--allow-empty", dir.file("a.zip")}, dir.path(), stdinFrom("/dev/null"));
    // With --allow-empty the member becomes zero bytes and the other member stays.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(DizBench::memberBytes(dir.file("a.zip"), "file_id.diz"), "");
    EXPECT_EQ(DizBench::memberBytes(dir.file("a.zip"), "x.txt"), "kept");
}

// Checks the boundary: kDescriptionLimit bytes are accepted, one more or an endless input refused,
// from a file or standard input alike.
TEST(CliDiz, SetDizTakesAtMostTheLargestDescriptionItCanReadBack) {
    testing::TempDir dir;
    // Exactly kDescriptionLimit bytes, seeded with 7; over.txt adds one byte to it.
    const std::string limit = testing::pseudoRandomBytes(kDescriptionLimit, 7);
    testing::writeBytes(dir.file("limit.txt"), limit);
    testing::writeBytes(dir.file("over.txt"), limit + "x");
    struct Case {
        const char* what;
        std::string from;  // --from, or standard input when empty
        std::string input;
        bool saved;
    } cases[] = {
        {"exactly 1 MiB named", dir.file("limit.txt"), "", true},
        {"exactly 1 MiB on standard input", "", dir.file("limit.txt"), true},
        {"one byte more named", dir.file("over.txt"), "", false},
        {"one byte more on standard input", "", dir.file("over.txt"), false},
        {"an endless file named", "/dev/zero", "", false},
        {"an endless standard input", "", "/dev/zero", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The archive is rebuilt for each case, so a saved case does not change what the next one
        // starts from.
        testing::makeZip(dir.file("a.zip"), {{"FILE_ID.DIZ", "old\r\n"}, {"x.txt", "kept"}});
        const std::string before = testing::readBytes(dir.file("a.zip"));
        std::vector<std::string> args = {"set-diz"};
        if (!c.from.empty()) {
            args.insert(args.end(), {"--from", c.from});
        }
        args.push_back(dir.file("a.zip"));
        // Every case runs under the memory cap; standard input is redirected only for cases that
        // name an input file.
        const auto r = runCli(args, dir.path(), [&c] {
            capMemory();
            if (!c.input.empty()) {
                stdinFrom(c.input)();
            }
        });
        if (c.saved) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // Reading it back through get-diz checks that the largest accepted text is returned
            // whole.
            const auto back = runCli({"get-diz", dir.file("a.zip")}, dir.path());
            EXPECT_EQ(back.exitCode, 0) << back.err;
            EXPECT_TRUE(back.out == limit) << back.out.size() << " bytes read back";
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("larger than 1 MiB"), std::string::npos) << r.err;
            EXPECT_TRUE(testing::readBytes(dir.file("a.zip")) == before) << "archive changed";
            // Reading stopped just past the limit (the rest is the program
            // loading its libraries).
            EXPECT_LT(r.readChars, kDescriptionLimit + (512u << 10));
        }
    }
}

TEST(CliDiz, SetDizSaysWhyAnArchiveCannotBeUsed) {
    testing::TempDir dir;
    testing::writeBytes(dir.file("desc.txt"), "New\r\n");
    testing::makeZip(dir.file("good.zip"), {{"x.txt", "x"}});
    ASSERT_EQ(::mkfifo(dir.file("fifo.zip").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.zip").c_str(), 0755), 0);
    // Two links naming each other: opening either fails with ELOOP, whose message the case
    // expects.
    ASSERT_EQ(::symlink("loop2.zip", dir.file("loop1.zip").c_str()), 0);
    ASSERT_EQ(::symlink("loop1.zip", dir.file("loop2.zip").c_str()), 0);
    {
        // Binding a Unix socket leaves a socket file at the path; closing the descriptor does not
        // remove it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir.file("socket.zip");
        // The path and its terminating NUL must fit in sun_path.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    struct Case {
        std::string archive;
        const char* reason;
    } cases[] = {
        {dir.file("fifo.zip"), "not a regular file (a FIFO)"},
        {dir.file("socket.zip"), "not a regular file (a socket)"},
        {dir.file("folder.zip"), "not a regular file (a folder)"},
        {"/dev/null", "not a regular file (a device)"},
        {dir.file("loop1.zip"), "Too many levels of symbolic links"},
        {dir.file("missing.zip"), "No such file or directory"},
    };
    // All bad archives go into one call, good.zip last, so each must get its own reason line and
    // good.zip must still be saved.
    std::vector<std::string> args = {"set-diz", "--from", dir.file("desc.txt")};
    for (const Case& c : cases) {
        args.push_back(c.archive);
    }
    args.push_back(dir.file("good.zip"));
    const auto r = runCli(args, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    for (const Case& c : cases) {
        EXPECT_NE(r.err.find(c.archive + ": cannot open the archive: " + c.reason + "\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(DizBench::memberBytes(dir.file("good.zip"), "file_id.diz"), "New\r\n");
}

// Each of 64 runs is killed after a growing delay, with TMPDIR pointed at a folder of its own so
// leftovers can be counted.
TEST(CliDiz, KilledSetDizLeavesNothingInTheTemporaryFolder) {
    testing::TempDir dir;
    testing::TempDir tmp;  // the command's own TMPDIR
    testing::writeBytes(dir.file("desc.txt"), "New\r\n");
    // Big enough that a save takes a while, so the kills below land before,
    // during and after it.
    testing::makeZip(dir.file("a.zip"), {{"FILE_ID.DIZ", "old\r\n"},
                                         {"payload.bin", testing::pseudoRandomBytes(8 << 20),
                                          testing::Method::Store}});
    int killed = 0;
    // Delays go from 0 to 63 * 250 = 15750 microseconds.
    for (int i = 0; i < 64; ++i) {
        const auto r = runCli(
            {"set-diz", "--from", dir.file("desc.txt"), dir.file("a.zip")}, dir.path(),
            [&tmp] { ::setenv("TMPDIR", tmp.path().c_str(), 1); },
            [i](pid_t pid) {
                std::this_thread::sleep_for(std::chrono::microseconds(i * 250));
                ::kill(pid, SIGKILL);
            });
        // Only runs that ended by the signal count; a run that finished before the kill exits
        // normally.
        killed += r.exitCode == 128 + SIGKILL ? 1 : 0;
    }
    EXPECT_GT(killed, 0);
    std::vector<std::string> left;
    // Every entry left in the command's TMPDIR counts, whatever its name.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << killed << " of 64 runs killed";
    // However the runs ended, a.zip must still be a valid archive.
    EXPECT_TRUE(testing::unzipTestsClean(dir.file("a.zip")));
}

TEST(CliDiz, SetDizTheDiskRefusesSaysSo) {
    testing::TempDir dir;
    testing::writeBytes(dir.file("desc.txt"), "New\r\n");
    const std::string archive = dir.file("a.zip");
    // The 600 KiB payload makes the rewritten archive larger than the 64 KiB limit set below.
    testing::makeZip(
        archive, {{"FILE_ID.DIZ", "old\r\n"},
                  {"payload.bin", testing::pseudoRandomBytes(600 << 10), testing::Method::Store}});
    const std::string before = testing::readBytes(archive);
    // A file size limit makes the disk refuse the new archive, as a full one
    // would, without root and without mounting one.
    testing::TempDir out;
    // The command runs from a separate empty folder, and dir is checked afterward for leftover
    // files.
    const auto r = runCli({"set-diz", "--from", dir.file("desc.txt"), archive}, out.path(), [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    EXPECT_EQ(r.exitCode, 1);
    // The whole of standard error is compared: one line, prefixed with the program name, ending in
    // the system's reason.
    EXPECT_EQ(r.err, "dirtally-cli: " + archive +
                         ": the description could not be written (code 130): File too large\n");
    EXPECT_TRUE(testing::readBytes(archive) == before) << "archive changed";
    // Only the original two files remain: no partial archive is left beside it.
    EXPECT_EQ(testing::folderNames(dir.path()), (std::vector<std::string>{"a.zip", "desc.txt"}));
}

// Two archives one after the other: libzip reads the first, Info-ZIP, Python
// and bsdtar the second. set-diz refuses it, unchanged, and saves a sound
// archive given with it.
TEST(CliDiz, SetDizRefusesArchivesOtherReadersReadOtherwise) {
    testing::TempDir dir;
    testing::writeBytes(dir.file("desc.txt"), "New\r\n");
    const std::string joined = dir.file("joined.zip");
    // The first archive holds a.txt and the description, the second b.txt and c.txt; the file is
    // their bytes end to end.
    const std::string bytes =
        testing::craftZip({{"a.txt", "alpha"}, {"FILE_ID.DIZ", "old\r\n"}}).bytes +
        testing::craftZip({{"b.txt", "bravo"}, {"c.txt", "charlie"}}).bytes;
    testing::writeBytes(joined, bytes);
    testing::makeZip(dir.file("sound.zip"), {{"FILE_ID.DIZ", "old\r\n"}, {"x.txt", "kept"}});
    const auto r = runCli(
        {"set-diz", "--from", dir.file("desc.txt"), joined, dir.file("sound.zip")}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dirtally-cli: " + joined +
                         ": the description could not be written (code 102): not a ZIP archive, "
                         "damaged, or read differently by other programs\n");
    // The joined file must be byte for byte what was written.
    EXPECT_TRUE(testing::readBytes(joined) == bytes) << "archive changed";
    // The refusal does not stop sound.zip, named after it, from being saved.
    EXPECT_EQ(DizBench::memberBytes(dir.file("sound.zip"), "file_id.diz"), "New\r\n");
    EXPECT_EQ(testing::folderNames(dir.path()),
              (std::vector<std::string>{"desc.txt", "joined.zip", "sound.zip"}));
}

}  // namespace
}  // namespace dirtally
