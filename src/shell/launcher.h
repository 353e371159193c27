#pragma once

// Hands files and addresses to the desktop: the list and the help text to the
// default text viewer, the home page to the browser. Behind an interface so
// tests record what would have been opened.

#include <string>

namespace dirtally {

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Opens path with the desktop's default application, given as one
    // argument and never through a shell. False when nothing could be started.
    virtual bool openFile(const std::string& path) = 0;
    virtual bool openUrl(const std::string& url) = 0;
};

// The desktop's launcher (xdg-open through Qt).
class DesktopLauncher : public Launcher {
  public:
    bool openFile(const std::string& path) override;
    bool openUrl(const std::string& url) override;
};

}  // namespace dirtally
