#pragma once

// A file system for tests that passes every call to the real one except the
// calls a test chose to fail: a full disk (ENOSPC once a file holds N bytes),
// a read-only one (EROFS), a failing one (EIO), a refusal (EACCES). So the
// list run, the loader, the saver, deletion and the archive component meet
// disk faults without root and without mounting anything. Every call is
// logged, so a test can also tell what reached the disk.
//
// Any call may come from several threads at once (file_system.h), as in a
// list run whose workers read: its rules, its log and the descriptors it
// tracks are kept under a lock, never held across the real call.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/join_path.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace dirtally::testing {

class FaultyFileSystem : public FileSystem {
  public:
    enum class Call {
        Open,            // an open for reading only
        OpenForWriting,  // an open that writes or makes a file (O_TMPFILE included)
        CreateUnnamed,   // an open with O_TMPFILE alone
        Read,
        Write,  // write and the target of a kernel copy
        Close,
        Flush,
        Stat,    // stat, lstat, fstat and realpath
        Access,  // the check that the user may write
        List,    // reading a directory
        Space,   // the free-space query
        Rename,  // either name
        Remove,
        Link,  // naming an unnamed file
        SetMode,
        SetOwner,
        SetTimes,
        Attributes,  // reading extended attributes
        SetAttribute,
    };

    // Fails call on path and on every path below it with error. For Write,
    // each file first takes afterBytes bytes: a disk with that much room for
    // every new file.
    void fail(Call call, const std::string& path, int error, std::uint64_t afterBytes = 0)
        EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        rules_.push_back({call, withoutTrailingSlashes(path), error, afterBytes});
    }

    // The file system holding path reports this much space and whether it is
    // mounted read-only.
    void reportSpace(const std::string& path, std::uint64_t available, bool readOnly)
        EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        spaces_.push_back({withoutTrailingSlashes(path), available, readOnly});
    }

    // A read-only file system at path: everything that would change a file
    // below it fails with EROFS, and it says it is mounted read-only.
    void makeReadOnly(const std::string& path) {
        for (Call call :
             {Call::OpenForWriting, Call::Write, Call::Access, Call::Rename, Call::Remove,
              Call::Link, Call::SetMode, Call::SetOwner, Call::SetTimes, Call::SetAttribute}) {
            fail(call, path, EROFS);
        }
        reportSpace(path, 1 << 30, true);
    }

    // "remove /tmp/x/a.zip", one entry per call, in order; a failed one ends
    // in " -> <error>".
    std::vector<std::string> log() const EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        return log_;
    }
    // The log's entries that begin with prefix ("remove ").
    std::vector<std::string> logOf(const std::string& prefix) const EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        std::vector<std::string> out;
        for (const std::string& entry : log_) {
            if (entry.rfind(prefix, 0) == 0) {
                out.push_back(entry);
            }
        }
        return out;
    }
    // How many calls were made to fail.
    int failures() const EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        return failures_;
    }
    // Descriptors opened through this file system and not closed yet.
    std::size_t openDescriptors() const EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        return open_.size();
    }

    int open(int dirFd, const std::string& path, int flags, mode_t mode, int& fd) override {
        const std::string full = pathAt(dirFd, path);
        const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0 ||
                            (flags & O_TMPFILE) == O_TMPFILE;
        int error = check(writes ? Call::OpenForWriting : Call::Open, full);
        if (error == 0 && (flags & O_TMPFILE) == O_TMPFILE) {
            error = check(Call::CreateUnnamed, full);
        }
        if (error == 0) {
            error = real_.open(dirFd, path, flags, mode, fd);
        }
        record(writes ? "open-for-writing " : "open ", full, error);
        if (error != 0) {
            fd = -1;
            return error;
        }
        track(fd, full);
        return 0;
    }

    int close(int fd) override {
        std::string path;
        int injected = 0;
        {
            // Forgotten before the system may give the number to another
            // thread's open.
            const MutexLock lock(mutex_);
            path = trackedPath(fd);
            injected = checkHeld(Call::Close, path);
            open_.erase(fd);
        }
        // The descriptor goes whatever close says, as with the system's own.
        const int error = real_.close(fd);
        record("close ", path, injected != 0 ? injected : error);
        return injected != 0 ? injected : error;
    }

    int read(int fd, char* data, std::size_t size, std::size_t& got) override {
        got = 0;
        const std::string path = pathOf(fd);
        const int error = check(Call::Read, path);
        return logged("read ", path, error != 0 ? error : real_.read(fd, data, size, got));
    }

    int readAt(int fd, char* data, std::size_t size, std::uint64_t offset,
               std::size_t& got) override {
        got = 0;
        const std::string path = pathOf(fd);
        const int error = check(Call::Read, path);
        return logged("read ", path,
                      error != 0 ? error : real_.readAt(fd, data, size, offset, got));
    }

    int write(int fd, const char* data, std::size_t size) override {
        const std::string path = pathOf(fd);
        std::uint64_t room = size;
        const int error = writeFault(fd, path, room);
        int result = 0;
        if (room > 0) {
            result = real_.write(fd, data, static_cast<std::size_t>(room));
            if (result == 0) {
                written(fd, room);
            }
        }
        if (result == 0 && room < size) {
            result = error;
        }
        return logged("write ", path, result);
    }

    int copy(int from, std::uint64_t offset, int to, std::size_t length,
             std::size_t& copied) override {
        copied = 0;
        const std::string path = pathOf(to);
        std::uint64_t room = length;
        const int error = writeFault(to, path, room);
        if (room == 0) {
            return logged("copy ", path, error);
        }
        const int result = real_.copy(from, offset, to, static_cast<std::size_t>(room), copied);
        if (result == 0) {
            written(to, copied);
        }
        return logged("copy ", path, result);
    }

    int flush(int fd) override {
        const std::string path = pathOf(fd);
        const int error = check(Call::Flush, path);
        return logged("flush ", path, error != 0 ? error : real_.flush(fd));
    }

    int status(const std::string& path, struct stat& st) override {
        const int error = check(Call::Stat, path);
        return logged("stat ", path, error != 0 ? error : real_.status(path, st));
    }
    int linkStatus(const std::string& path, struct stat& st) override {
        const int error = check(Call::Stat, path);
        return logged("lstat ", path, error != 0 ? error : real_.linkStatus(path, st));
    }
    int statusOf(int fd, struct stat& st) override {
        const std::string path = pathOf(fd);
        const int error = check(Call::Stat, path);
        return logged("fstat ", path, error != 0 ? error : real_.statusOf(fd, st));
    }
    int realPath(const std::string& path, std::string& real) override {
        const int error = check(Call::Stat, path);
        return logged("realpath ", path, error != 0 ? error : real_.realPath(path, real));
    }
    int checkWritable(const std::string& path) override {
        const int error = check(Call::Access, path);
        return logged("access ", path, error != 0 ? error : real_.checkWritable(path));
    }
    int freeSpace(const std::string& dir, std::uint64_t& available, bool& readOnly) override {
        const std::string path = withoutTrailingSlashes(dir);
        if (const int error = check(Call::Space, path); error) {
            return logged("space ", path, error);
        }
        if (reportedSpace(path, available, readOnly)) {
            return logged("space ", path, 0);
        }
        return logged("space ", path, real_.freeSpace(dir, available, readOnly));
    }
    DirListing listDirectory(int parentFd, const std::string& name, const std::string& dir,
                             int* dirFd, const std::atomic<bool>* stop) override {
        const std::string path = withoutTrailingSlashes(dir);
        if (const int error = check(Call::List, path); error) {
            record("list ", path, error);
            if (dirFd != nullptr) {
                *dirFd = -1;
            }
            DirListing refused;
            refused.status = Status::error(
                std::string("cannot read the directory: ") + std::strerror(error), dir);
            return refused;
        }
        DirListing listing = real_.listDirectory(parentFd, name, dir, dirFd, stop);
        record("list ", path, 0);
        if (dirFd != nullptr && *dirFd >= 0) {
            track(*dirFd, path);
        }
        return listing;
    }

    int rename(const std::string& from, const std::string& to) override {
        int error = check(Call::Rename, from);
        if (error == 0) {
            error = check(Call::Rename, to);
        }
        return logged("rename ", from + " " + to, error != 0 ? error : real_.rename(from, to));
    }
    int remove(int dirFd, const std::string& path) override {
        const std::string full = pathAt(dirFd, path);
        const int error = check(Call::Remove, full);
        return logged("remove ", full, error != 0 ? error : real_.remove(dirFd, path));
    }
    int linkUnnamed(int fd, const std::string& path) override {
        const int error = check(Call::Link, path);
        const int result = error != 0 ? error : real_.linkUnnamed(fd, path);
        if (result == 0) {
            const MutexLock lock(mutex_);
            open_[fd].path = path;
        }
        return logged("link ", path, result);
    }

    int setMode(const std::string& path, mode_t mode) override {
        const int error = check(Call::SetMode, path);
        return logged("set-mode ", path, error != 0 ? error : real_.setMode(path, mode));
    }
    int setModeOf(int fd, mode_t mode) override {
        const std::string path = pathOf(fd);
        const int error = check(Call::SetMode, path);
        return logged("set-mode ", path, error != 0 ? error : real_.setModeOf(fd, mode));
    }
    int setOwnerOf(int fd, uid_t uid, gid_t gid) override {
        const std::string path = pathOf(fd);
        const int error = check(Call::SetOwner, path);
        return logged("set-owner ", path, error != 0 ? error : real_.setOwnerOf(fd, uid, gid));
    }
    int setTimes(const std::string& path, const timespec times[2]) override {
        const int error = check(Call::SetTimes, path);
        return logged("set-times ", path, error != 0 ? error : real_.setTimes(path, times));
    }
    int setTimesOf(int fd, const timespec times[2]) override {
        const std::string path = pathOf(fd);
        const int error = check(Call::SetTimes, path);
        return logged("set-times ", path, error != 0 ? error : real_.setTimesOf(fd, times));
    }
    int attributeNames(int fd, std::vector<std::string>& names) override {
        const std::string path = pathOf(fd);
        const int error = check(Call::Attributes, path);
        return logged("attributes ", path, error != 0 ? error : real_.attributeNames(fd, names));
    }
    int attribute(int fd, const std::string& name, std::string& value) override {
        const std::string path = pathOf(fd);
        const int error = check(Call::Attributes, path);
        return logged("attributes ", path, error != 0 ? error : real_.attribute(fd, name, value));
    }
    int setAttribute(int fd, const std::string& name, const std::string& value) override {
        const std::string path = pathOf(fd);
        const int error = check(Call::SetAttribute, path);
        return logged("set-attribute ", path,
                      error != 0 ? error : real_.setAttribute(fd, name, value));
    }

  private:
    struct Rule {
        Call call;
        std::string path;
        int error;
        std::uint64_t afterBytes;
    };
    struct Space {
        std::string path;
        std::uint64_t available;
        bool readOnly;
    };
    struct Tracked {
        std::string path;
        std::uint64_t written = 0;
    };

    static bool isBelow(const std::string& path, const std::string& top) {
        if (path.size() < top.size() || path.compare(0, top.size(), top) != 0) {
            return false;
        }
        return path.size() == top.size() || top == "/" || path[top.size()] == '/';
    }

    const Rule* ruleFor(Call call, const std::string& path) const REQUIRES(mutex_) {
        const std::string plain = withoutTrailingSlashes(path);
        for (const Rule& rule : rules_) {
            if (rule.call == call && isBelow(plain, rule.path)) {
                return &rule;
            }
        }
        return nullptr;
    }

    int check(Call call, const std::string& path) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        return checkHeld(call, path);
    }
    int checkHeld(Call call, const std::string& path) REQUIRES(mutex_) {
        const Rule* rule = ruleFor(call, path);
        if (rule == nullptr) {
            return 0;
        }
        ++failures_;
        return rule->error;
    }

    // How much of a write of room bytes to fd the disk takes (room is cut
    // to it), and the error for the rest.
    int writeFault(int fd, const std::string& path, std::uint64_t& room) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        const Rule* rule = ruleFor(Call::Write, path);
        if (rule == nullptr) {
            return 0;
        }
        const std::uint64_t used = open_.count(fd) ? open_[fd].written : 0;
        const std::uint64_t left = rule->afterBytes > used ? rule->afterBytes - used : 0;
        if (room > left) {
            room = left;
            ++failures_;
        }
        return rule->error;
    }

    void written(int fd, std::uint64_t bytes) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        if (auto it = open_.find(fd); it != open_.end()) {
            it->second.written += bytes;
        }
    }

    // The space reportSpace gave for the file system holding path.
    bool reportedSpace(const std::string& path, std::uint64_t& available, bool& readOnly) const
        EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        for (auto it = spaces_.rbegin(); it != spaces_.rend(); ++it) {
            if (isBelow(path, it->path)) {
                available = it->available;
                readOnly = it->readOnly;
                return true;
            }
        }
        return false;
    }

    void track(int fd, const std::string& path) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        open_[fd] = {path, 0};
    }

    std::string pathOf(int fd) const EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        return trackedPath(fd);
    }
    std::string trackedPath(int fd) const REQUIRES(mutex_) {
        if (auto it = open_.find(fd); it != open_.end()) {
            return it->second.path;
        }
        return "fd:" + std::to_string(fd);
    }

    std::string pathAt(int dirFd, const std::string& path) const {
        if (dirFd == AT_FDCWD || (!path.empty() && path.front() == '/')) {
            return path;
        }
        return joinPath(pathOf(dirFd), path);
    }

    void record(const char* what, const std::string& path, int error) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        log_.push_back(what + path +
                       (error != 0 ? std::string(" -> ") + std::strerror(error) : ""));
    }

    int logged(const char* what, const std::string& path, int error) {
        record(what, path, error);
        return error;
    }

    FileSystem& real_ = realFileSystem();
    mutable Mutex mutex_;
    std::vector<Rule> rules_ GUARDED_BY(mutex_);
    std::vector<Space> spaces_ GUARDED_BY(mutex_);
    std::map<int, Tracked> open_ GUARDED_BY(mutex_);
    std::vector<std::string> log_ GUARDED_BY(mutex_);
    int failures_ GUARDED_BY(mutex_) = 0;
};

}  // namespace dirtally::testing
