#pragma once

// A DizHost without a window: it keeps the editor text, the file pane and the
// controls' states as plain fields. The command line drives the editor's
// steps through it, and tests read what a load or save left behind.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "diz/diz_host.h"
#include "diz/diz_texts.h"

namespace dirtally {

class HeadlessDizHost : public DizHost {
  public:
    enum class Focus { Unchanged, Editor, FileListButton };

    struct PaneEntry {
        std::string name;
        bool selected = false;
    };

    std::string editor;
    bool saveDizButtonEnabled = false;
    bool saveDizMenuEnabled = false;
    bool lockedControlsEnabled = true;
    bool busyPointer = false;
    std::string caption = kSaveDizCaption;
    Focus focus = Focus::Unchanged;
    int progress = 0;
    std::string folder;
    std::vector<PaneEntry> pane;
    std::vector<Status> errors;
    int yields = 0;
    int editorSets = 0;
    // Runs at every yield, after the count is taken: a test presses Abort or
    // changes the folder here.
    std::function<void(int yieldNumber)> onYield;

    std::string editorText() override { return editor; }
    void setEditorText(const std::string& bytes) override {
        editor = bytes;
        ++editorSets;
    }
    void focusEditor() override { focus = Focus::Editor; }
    void focusFileListButton() override { focus = Focus::FileListButton; }
    void setSaveDizEnabled(bool enabled) override {
        saveDizButtonEnabled = enabled;
        saveDizMenuEnabled = enabled;
    }
    void setSaveDizMenuEnabled(bool enabled) override { saveDizMenuEnabled = enabled; }
    void saveStarted() override { caption = kAbortCaption; }
    void saveEnded() override { caption = kSaveDizCaption; }
    void setSaveLockedControlsEnabled(bool enabled) override { lockedControlsEnabled = enabled; }
    void setBusyPointer(bool busy) override { busyPointer = busy; }
    std::string fileFolder() override { return folder; }
    int fileCount() override { return static_cast<int>(pane.size()); }
    std::string fileName(int index) override { return pane.at(index).name; }
    bool isFileSelected(int index) override { return pane.at(index).selected; }
    void setFileSelected(int index, bool selected) override { pane.at(index).selected = selected; }
    void deselectAllFiles() override {
        for (PaneEntry& entry : pane) {
            entry.selected = false;
        }
    }
    void setProgress(int completion) override { progress = completion; }
    void yield() override {
        ++yields;
        if (onYield) {
            onYield(yields);
        }
    }
    void reportError(const Status& error) override { errors.push_back(error); }

    // Shows folder with these names, the ones in selected highlighted.
    void showFolder(std::string dir, const std::vector<std::string>& names,
                    const std::vector<int>& selected = {}) {
        folder = std::move(dir);
        pane.clear();
        for (const std::string& name : names) {
            pane.push_back({name, false});
        }
        for (int index : selected) {
            pane.at(index).selected = true;
        }
    }
};

}  // namespace dirtally
