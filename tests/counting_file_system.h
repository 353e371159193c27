#pragma once

// A file system for tests that passes every call to the real one and counts
// the archives opened for reading through it, and the directories listed,
// from any thread.

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "text/case_mapping.h"

namespace dirtally::testing {

class CountingFileSystem : public FileSystem {
  public:
    // Opens for reading of a name ending in "zip", in any case.
    int archivesOpened() const { return archivesOpened_.load(); }

    // Each open of an archive takes at least this long (a slow disk).
    void slowArchiveOpens(std::chrono::milliseconds each) { openPause_ = each; }

    int open(int dirFd, const std::string& path, int flags, mode_t mode, int& fd) override {
        if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_DIRECTORY) == 0 &&
            endsWithNoCase(path, "zip")) {
            ++archivesOpened_;
            if (const std::chrono::milliseconds each = openPause_.load(); each.count() > 0) {
                std::this_thread::sleep_for(each);
            }
        }
        return real_.open(dirFd, path, flags, mode, fd);
    }
    // The directories listed, by the walk path each was listed as, in turn.
    std::vector<std::string> listed() const EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        return listed_;
    }
    // Directories opened by a listing and not closed since.
    std::size_t directoriesOpen() const EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        return openDirectories_.size();
    }

    int close(int fd) override {
        {
            const MutexLock lock(mutex_);
            openDirectories_.erase(fd);
        }
        return real_.close(fd);
    }
    int read(int fd, char* data, std::size_t size, std::size_t& got) override {
        return real_.read(fd, data, size, got);
    }
    int readAt(int fd, char* data, std::size_t size, std::uint64_t offset,
               std::size_t& got) override {
        return real_.readAt(fd, data, size, offset, got);
    }
    int write(int fd, const char* data, std::size_t size) override {
        return real_.write(fd, data, size);
    }
    int copy(int from, std::uint64_t offset, int to, std::size_t length,
             std::size_t& copied) override {
        return real_.copy(from, offset, to, length, copied);
    }
    int flush(int fd) override { return real_.flush(fd); }
    int status(const std::string& path, struct stat& st) override { return real_.status(path, st); }
    int linkStatus(const std::string& path, struct stat& st) override {
        return real_.linkStatus(path, st);
    }
    int statusOf(int fd, struct stat& st) override { return real_.statusOf(fd, st); }
    int realPath(const std::string& path, std::string& real) override {
        return real_.realPath(path, real);
    }
    int checkWritable(const std::string& path) override { return real_.checkWritable(path); }
    int freeSpace(const std::string& dir, std::uint64_t& available, bool& readOnly) override {
        return real_.freeSpace(dir, available, readOnly);
    }
    DirListing listDirectory(int parentFd, const std::string& name, const std::string& dir,
                             int* dirFd, const std::atomic<bool>* stop) override {
        DirListing listing = real_.listDirectory(parentFd, name, dir, dirFd, stop);
        const MutexLock lock(mutex_);
        listed_.push_back(dir);
        if (dirFd != nullptr && *dirFd >= 0) {
            openDirectories_.insert(*dirFd);
        }
        return listing;
    }
    int rename(const std::string& from, const std::string& to) override {
        return real_.rename(from, to);
    }
    int remove(int dirFd, const std::string& path) override { return real_.remove(dirFd, path); }
    int linkUnnamed(int fd, const std::string& path) override {
        return real_.linkUnnamed(fd, path);
    }
    int setMode(const std::string& path, mode_t mode) override { return real_.setMode(path, mode); }
    int setModeOf(int fd, mode_t mode) override { return real_.setModeOf(fd, mode); }
    int setOwnerOf(int fd, uid_t uid, gid_t gid) override { return real_.setOwnerOf(fd, uid, gid); }
    int setTimes(const std::string& path, const timespec times[2]) override {
        return real_.setTimes(path, times);
    }
    int setTimesOf(int fd, const timespec times[2]) override { return real_.setTimesOf(fd, times); }
    int attributeNames(int fd, std::vector<std::string>& names) override {
        return real_.attributeNames(fd, names);
    }
    int attribute(int fd, const std::string& name, std::string& value) override {
        return real_.attribute(fd, name, value);
    }
    int setAttribute(int fd, const std::string& name, const std::string& value) override {
        return real_.setAttribute(fd, name, value);
    }

  private:
    std::atomic<std::chrono::milliseconds> openPause_{std::chrono::milliseconds{0}};
    FileSystem& real_ = realFileSystem();
    std::atomic<int> archivesOpened_{0};
    mutable Mutex mutex_;
    std::vector<std::string> listed_ GUARDED_BY(mutex_);
    std::set<int> openDirectories_ GUARDED_BY(mutex_);
};

}  // namespace dirtally::testing
