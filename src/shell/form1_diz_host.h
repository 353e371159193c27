#pragma once

// The main window as the description editor's host: Text1 shows the bytes in
// code page 437, the Save diz commands, the file pane and the panels are
// Form1's own controls, and pauses go through Form1's yield.

#include "diz/diz_host.h"

namespace dirtally {

class Form1;

class Form1DizHost : public DizHost {
  public:
    explicit Form1DizHost(Form1& window) : w_(window) {}

    std::string editorText() override;
    // The editor's text as typed, in UTF-8, before it becomes bytes.
    std::string editorTypedText() const;
    void setEditorText(const std::string& bytes) override;
    void focusEditor() override;
    void focusFileListButton() override;
    void setSaveDizEnabled(bool enabled) override;
    void setSaveDizMenuEnabled(bool enabled) override;
    void saveStarted() override;
    void saveEnded() override;
    void setSaveLockedControlsEnabled(bool enabled) override;
    void setBusyPointer(bool busy) override;
    std::string fileFolder() override;
    int fileCount() override;
    std::string fileName(int index) override;
    bool isFileSelected(int index) override;
    void setFileSelected(int index, bool selected) override;
    void deselectAllFiles() override;
    void setProgress(int completion) override;
    void yield() override;
    void reportError(const Status& error) override;

  private:
    Form1& w_;
};

}  // namespace dirtally
