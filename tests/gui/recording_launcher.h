/*
 * Test launcher that appends each requested file path and URL to a public list, reports success,
 * and never starts a program.
 */
#pragma once

#include <string>
#include <vector>

#include "shell/launcher.h"

namespace dirtally {

// Records every request and starts nothing.
class RecordingLauncher : public Launcher {
  public:
    bool openFile(const std::string& path) override {
        files.push_back(path);
        return true;
    }
    bool openUrl(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
    std::vector<std::string> files;
    std::vector<std::string> urls;
};

}  // namespace dirtally
