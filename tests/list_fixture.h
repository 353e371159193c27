#pragma once

// Helpers for list tests: files with a fixed date, small MP3 files with a
// tag, a host that records what a list run shows and can press Abort, and a
// runner for the real dirtally-cli.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "listmaker/list_run.h"
#include "zip_fixture.h"

namespace dirtally::testing {

// 15 January 1998, 12:00 UTC: "01-15-98" in the list when TZ is UTC.
inline constexpr std::time_t kFileTime = 884865600;

inline void setMtime(const std::string& path, std::time_t t) {
    timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Writes a file and gives it kFileTime (or t).
inline void writeFile(const std::string& path, const std::string& bytes,
                      std::time_t t = kFileTime) {
    writeBytes(path, bytes);
    setMtime(path, t);
}

// An ID3v2.3 tag with artist and title, followed by a few MPEG-1 Layer III
// frames (128 kbit/s, 44.1 kHz, silent).
inline std::string mp3WithTag(const std::string& artist, const std::string& title) {
    auto frame = [](const std::string& id, const std::string& text) {
        std::string f = id;
        const std::uint32_t size = static_cast<std::uint32_t>(text.size() + 1);
        f += static_cast<char>((size >> 24) & 0xFF);
        f += static_cast<char>((size >> 16) & 0xFF);
        f += static_cast<char>((size >> 8) & 0xFF);
        f += static_cast<char>(size & 0xFF);
        f += std::string(2, '\0');  // flags
        f += '\0';                  // ISO-8859-1
        f += text;
        return f;
    };
    std::string frames = frame("TPE1", artist) + frame("TIT2", title);
    const std::uint32_t size = static_cast<std::uint32_t>(frames.size());
    std::string tag = "ID3";
    tag += '\x03';
    tag += '\0';
    tag += '\0';
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag += static_cast<char>((size >> shift) & 0x7F);
    }
    tag += frames;
    std::string audio;
    for (int i = 0; i < 8; ++i) {
        audio += std::string("\xFF\xFB\x90\x00", 4);
        audio += std::string(417 - 4, '\0');
    }
    return tag + audio;
}

// A host for list runs in tests: scripted answers, every event recorded, and
// an abort pressed from a chosen yield.
class RecordingHost : public ListRunHost {
  public:
    explicit RecordingHost(ListRunContext& ctx) : ctx_(ctx) {}

    std::optional<std::string> chosenFile;
    AppendAnswer appendAnswer = AppendAnswer::Append;
    bool replaceAnswer = true;
    std::optional<std::string> title;
    // Called at each yield with the number of yields so far (from 1); true
    // presses Abort.
    std::function<bool(int)> abortAt;

    std::vector<std::string> errors;
    std::vector<std::string> walkPaths;    // enteringFolder, in order
    std::vector<std::string> directories;  // folderEntered, then walkEnded, in order
    std::vector<std::string> unreadable;
    std::vector<std::string> unreadableShortcuts;
    std::vector<std::string> unreadableDescriptionFiles;  // "path: why"
    std::vector<std::string> cacheWarnings;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> folderCounts;  // done, known
    std::vector<std::string> viewerOpened;
    std::string editorText;  // runEnded's text
    int yields = 0;
    int appendQuestions = 0;
    std::vector<std::string> replaceQuestions;  // the backups named, in order
    int runsStarted = 0;
    int runsEnded = 0;
    int abortsPressed = 0;

    std::optional<std::string> askListFile(const std::string&) override { return chosenFile; }
    AppendAnswer confirmAppend(const std::string&) override {
        ++appendQuestions;
        return appendAnswer;
    }
    bool confirmReplace(const std::string&, const std::string& backupPath) override {
        replaceQuestions.push_back(backupPath);
        return replaceAnswer;
    }
    std::optional<std::string> askTitle() override { return title; }
    void showError(const std::string& message) override { errors.push_back(message); }
    void yield() override {
        ++yields;
        if (abortAt && abortAt(yields)) {
            abortListRun(ctx_, *this);
        }
    }
    void openViewer(const std::string& path) override { viewerOpened.push_back(path); }

    void runStarted(const std::string&) override { ++runsStarted; }
    void runAborted() override { ++abortsPressed; }
    void enteringFolder(const std::string& walkPath) override { walkPaths.push_back(walkPath); }
    void folderEntered(const std::string& dir, const DirListing&, bool) override {
        directories.push_back(dir);
    }
    void fileReached(int, const std::string&) override {}
    void fileListed(int) override {}
    void folderListed() override {}
    void progress(int) override {}
    void foldersProgress(std::uint64_t done, std::uint64_t known) override {
        folderCounts.emplace_back(done, known);
    }
    void directoryUnreadable(const std::string& dir, const Status&) override {
        unreadable.push_back(dir);
    }
    void shortcutUnreadable(const std::string& path, const Status& why) override {
        unreadableShortcuts.push_back(path);
        EXPECT_EQ(why.path(), path);
        EXPECT_FALSE(why.message().empty());
    }
    void descriptionFileUnreadable(const std::string& path, const Status& why) override {
        unreadableDescriptionFiles.push_back(why.toString());
        EXPECT_EQ(why.path(), path);
    }
    void cacheWarning(const std::string& text) override { cacheWarnings.push_back(text); }
    void walkEnded(const std::string& startDir, const DirListing&, bool) override {
        directories.push_back(startDir);
    }
    void runEnded(const std::string& doneText) override {
        ++runsEnded;
        editorText = doneText;
    }

  private:
    ListRunContext& ctx_;
};

struct CliResult {
    int exitCode = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
    std::uint64_t readChars = 0;  // bytes the program read (rchar)
};

// Runs dirtally-cli with args in the C locale and UTC, stdout and stderr
// captured through files in scratch. beforeExec runs in the child (e.g. to
// drop privileges); onStarted in the parent with the child's pid. program is
// the build's dirtally-cli unless given.
inline CliResult runCli(const std::vector<std::string>& args, const std::string& scratch,
                        const std::function<void()>& beforeExec = {},
                        const std::function<void(pid_t)>& onStarted = {},
                        const std::string& program = DIRTALLY_CLI_PATH) {
    const std::string outPath = scratch + "/.cli-out";
    const std::string errPath = scratch + "/.cli-err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("LC_ALL", "C", 1);
        ::setenv("TZ", "UTC", 1);
        ::setenv("XDG_CONFIG_HOME", (scratch + "/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch + "/.cache").c_str(), 1);
        if (beforeExec) {
            beforeExec();
        }
        std::vector<char*> argv;
        std::string cli = program;
        argv.push_back(cli.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(cli.c_str(), argv.data());
        ::_exit(127);
    }
    if (onStarted) {
        onStarted(pid);
    }
    CliResult r;
    // Read the child's I/O count while it is a zombie, before reaping it.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value) {
            if (key == "rchar:") {
                r.readChars = value;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readBytes(outPath);
    r.err = readBytes(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return r;
}

// A chain of directories named "d", depth levels below root, built with *at
// calls because its paths outgrow PATH_MAX. onLevel(fd, level) may add files
// to each level (1 to depth) through its descriptor.
inline void makeDeepChain(const std::string& root, int depth,
                          const std::function<void(int fd, int level)>& onLevel = {}) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= depth && fd >= 0; ++level) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd >= 0 && onLevel) {
            onLevel(fd, level);
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

// Writes a file through the descriptor of its directory, with kFileTime.
inline void writeFileAt(int dirFd, const std::string& name, const std::string& bytes) {
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    if (::write(fd, bytes.data(), bytes.size()) < 0) {
        ::close(fd);
        return;
    }
    const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
    ::futimens(fd, times);
    ::close(fd);
}

// Removes a chain made by makeDeepChain with *at calls, from the top: each
// step moves the level below up beside the chain's top, so no path grows.
inline void removeDeepChain(const std::string& root) {
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        return;
    }
    for (;;) {
        const int d = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0) {
            break;
        }
        const bool deeper = ::renameat(d, "d", top, "d.next") == 0;
        // Whatever else the level holds: files only.
        if (DIR* stream = ::fdopendir(::dup(d))) {
            while (const dirent* entry = ::readdir(stream)) {
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
                    ::unlinkat(d, entry->d_name, 0);
                }
            }
            ::closedir(stream);
        }
        ::close(d);
        ::unlinkat(top, "d", AT_REMOVEDIR);
        if (!deeper || ::renameat(top, "d.next", top, "d") != 0) {
            break;
        }
    }
    ::close(top);
}

// The number of descriptors this process has open.
inline int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Exit codes of runCliAsNobody's own failures.
inline constexpr int kCannotDropPrivileges = 126;
inline constexpr int kProgramOutOfReach = 125;

// Runs dirtally-cli as nobody (uid 65534) when the tests run as root, who
// reads everything; as the user itself otherwise. The program runs from a
// copy in a temporary folder: the build may sit where nobody cannot enter,
// such as root's home. kProgramOutOfReach when nobody cannot reach even the
// temporary folder.
inline CliResult runCliAsNobody(const std::vector<std::string>& args, const std::string& scratch) {
    if (::geteuid() != 0) {
        return runCli(args, scratch);
    }
    TempDir bin;
    ::chmod(bin.path().c_str(), 0755);
    const std::string program = bin.file("dirtally-cli");
    std::error_code ec;
    std::filesystem::copy_file(DIRTALLY_CLI_PATH, program, ec);
    ::chmod(program.c_str(), 0755);
    auto asNobody = [&program] {
        if (!dropPrivileges()) {
            ::_exit(kCannotDropPrivileges);
        }
        if (::access(program.c_str(), X_OK) != 0) {
            ::_exit(kProgramOutOfReach);
        }
    };
    return runCli(args, scratch, asNobody, {}, program);
}

// The title line's date for today in UTC, as the C locale writes it.
inline std::string todayUtc() {
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    return std::string(kMonths[t.tm_mon]) + " " + std::to_string(t.tm_mday) + ", " +
           std::to_string(t.tm_year + 1900);
}

}  // namespace dirtally::testing
