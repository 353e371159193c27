#pragma once

// Small helpers shared by the window tests: a temporary tree built in code
// and a main window wired to scripted dialogs and a recording launcher.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "recording_launcher.h"
#include "scripted_dialogs.h"
#include "shell/form1.h"

namespace dirtally::testing {

inline void writeFile(const std::string& path, const std::string& bytes) {
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void makeDir(const std::string& path) {
    QDir().mkpath(QString::fromStdString(path));
}

// A window over its own application folder, with every dialog scripted.
struct WindowRig {
    QTemporaryDir temp;
    std::string root;  // a scratch tree for the test
    std::string appFolder;
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;
    std::unique_ptr<Form1> window;

    WindowRig() {
        root = temp.path().toStdString() + "/tree";
        appFolder = temp.path().toStdString() + "/config/dirtally";
        makeDir(root);
        makeDir(appFolder);
    }

    Form1& open() {
        window = std::make_unique<Form1>(Form1Environment{appFolder, &dialogs, &launcher});
        window->Form_Load();
        return *window;
    }

    std::string settingsPath() const { return appFolder + "/DirTally.ini"; }
};

}  // namespace dirtally::testing
