#pragma once

// Small helpers shared by the window tests: a temporary tree built in code
// and a main window wired to scripted dialogs and a recording launcher.

#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "../fixture.h"
#include "recording_launcher.h"
#include "scripted_dialogs.h"
#include "shell/form1.h"

namespace dirtally::testing {

// Turns a hang into a failure that names it: aborts the test when what it
// guards is still running after the given time. For waits that must end by
// themselves; the time is far beyond what they take, so it bounds no speed.
class HangWatchdog {
  public:
    HangWatchdog(std::chrono::milliseconds after, const char* what) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [what, after] {
            qFatal("%s: still going after %lld ms", what, static_cast<long long>(after.count()));
        });
        timer_.start(after);
    }

  private:
    QTimer timer_;
};

// A window over its own application folder, with every dialog scripted.
struct WindowRig {
    TempDir temp;
    std::string root;  // a scratch tree for the test
    std::string appFolder;
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;
    FileSystem* fileSystem = nullptr;  // the real one unless a test gives its own
    std::unique_ptr<Form1> window;

    WindowRig() {
        root = temp.file("tree");
        appFolder = temp.file("config/dirtally");
        makeDir(root);
        makeDir(appFolder);
    }

    Form1& open() {
        window =
            std::make_unique<Form1>(Form1Environment{appFolder, &dialogs, &launcher, fileSystem});
        window->Form_Load();
        return *window;
    }

    std::string settingsPath() const { return appFolder + "/DirTally.ini"; }
};

}  // namespace dirtally::testing
