#pragma once

// What every test and benchmark builds on: temporary folders, whole files
// read and written, pseudo-random bytes, shell commands, a child process
// without root's privileges, and small tmpfs mounts. Header only, and free of
// any test framework, so the benchmarks use it too. Failures to set up throw.

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace dirtally::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/dirtally-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken its own permissions away.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the folder and any missing folders above it; one that exists is
// left as it is.
inline void makeDir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

// Writes the file anew, making the folders it needs.
inline void writeBytes(const std::string& path, const std::string& bytes) {
    const std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        makeDir(path.substr(0, slash));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// True when anything (a file, a folder, a link, even a dangling one) is there.
inline bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A fixed pseudo-random sequence for each seed: bytes that deflate cannot
// shrink.
inline std::string pseudoRandomBytes(std::size_t size, std::uint32_t seed = 12345) {
    std::string s(size, '\0');
    std::uint32_t x = seed ? seed : 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

// Runs a command through the shell; its exit status (-1 when it did not exit).
inline int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The user nobody, whom permission bits bind (root ignores them).
inline constexpr uid_t kNobody = 65534;

// Makes this process nobody, with nobody's group and no supplementary
// groups (root's would still open files of group root). For a child process.
inline bool dropPrivileges() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Runs check in a child process as nobody when the tests run as root, as the
// user itself otherwise, and returns its exit code; -1 when that cannot be
// done.
inline int runUnprivileged(const std::function<int()>& check) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (::geteuid() == 0 && !dropPrivileges()) {
            ::_exit(99);
        }
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tmpfs mounted on a folder of its own for one test (options such as
// "size=64k") and unmounted after it, whatever the test left in it. Needs
// root: check mounted() and skip when it is false.
class TmpfsMount {
  public:
    explicit TmpfsMount(const std::string& options) {
        if (::geteuid() == 0) {
            mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        }
    }
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // Makes the mount read-only after files were put in it.
    bool remountReadOnly() {
        return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace dirtally::testing
