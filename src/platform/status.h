#pragma once

#include <string>
#include <utility>

namespace dirtally {

// The one error convention of DirTally: a status value carrying what failed,
// on which file, and why. No exceptions cross a module border.
class Status {
  public:
    Status() = default;  // success
    static Status ok() { return Status(); }
    static Status error(std::string message, std::string path = {}) {
        Status s;
        s.failed_ = true;
        s.message_ = std::move(message);
        s.path_ = std::move(path);
        return s;
    }

    bool isOk() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    // "path: message", or the message alone when no file is involved.
    std::string toString() const { return path_.empty() ? message_ : path_ + ": " + message_; }

  private:
    bool failed_ = false;
    std::string message_;
    std::string path_;
};

}  // namespace dirtally
