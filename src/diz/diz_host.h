#pragma once

// What the description editor needs from its front end: the window, the
// command line or a test. Loading and saving talk to the outside only through
// DizHost, and let pending events run only through DizHost::yield, so a test
// can press Abort or change the folder at any chosen pause. Whether a save
// runs, and whether it was aborted, is in MainState, never in a control.

#include <string>
#include <utility>

#include "listmaker/main_state.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace dirtally {

class ZipArchiver;

class DizHost {
  public:
    virtual ~DizHost() = default;

    // The editor. Its text is handled as the description's bytes; the window
    // shows them in code page 437 and encodes typed text back.
    virtual std::string editorText() = 0;
    virtual void setEditorText(const std::string& bytes) = 0;
    virtual void focusEditor() = 0;
    // Keyboard focus to the "File &list" button.
    virtual void focusFileListButton() = 0;

    // The button "Save &diz" and the menu item "&Save diz..." together, as a
    // load leaves them.
    virtual void setSaveDizEnabled(bool enabled) = 0;
    // The menu item alone: a save disables it and leaves it so.
    virtual void setSaveDizMenuEnabled(bool enabled) = 0;
    // A save started, and one ended; the save button reads "&Abort" while
    // saveAbortable(state) holds. The abort of a save ends it at once (its
    // current archive still unwinds), and the save ends again when it returns.
    virtual void saveStarted() = 0;
    virtual void saveEnded() = 0;
    // What a save locks: the editor, "&Make list", "&Get diz", "&View list",
    // the file pane and the menus "&File" and "&Options".
    virtual void setSaveLockedControlsEnabled(bool enabled) = 0;
    virtual void setBusyPointer(bool busy) = 0;

    // The file pane.
    virtual std::string fileFolder() = 0;
    virtual int fileCount() = 0;
    virtual std::string fileName(int index) = 0;
    virtual bool isFileSelected(int index) = 0;
    virtual void setFileSelected(int index, bool selected) = 0;
    virtual void deselectAllFiles() = 0;

    virtual void setProgress(int completion) = 0;  // progress panel, 0-100

    // Lets pending window events run; an abort click arrives here.
    virtual void yield() = 0;

    // A failure the editor text cannot carry: the scratch file could not be
    // written, or an archive's steps ended the save.
    virtual void reportError(const Status& error) = 0;
};

// The description the last successful load put into the editor: the text it
// showed and the member's bytes. A save of that text, unedited, writes these
// bytes back, so a description whose line ends the editor had to change
// (LF only, no closing CR LF) is not altered by merely saving it.
struct LoadedDescription {
    bool valid = false;
    std::string shown;
    std::string bytes;
};

// Everything loading and saving need besides their host. The window keeps one
// for its lifetime. The archive component is given the same file system.
struct DizContext {
    DizContext(MainState& mainState, ZipArchiver& zip, std::string folder,
               FileSystem& fileSystem = realFileSystem())
        : state(mainState), archiver(zip), fs(fileSystem), scratchFolder(std::move(folder)) {}

    MainState& state;
    ZipArchiver& archiver;
    FileSystem& fs;
    // The archive component's target folder, which holds the scratch file
    // "file_id.diz" (the application folder for the window).
    std::string scratchFolder;
    LoadedDescription loaded;
    // Counts loads; a load that finds a newer one ran during one of its
    // pauses leaves the editor to it.
    int loadGeneration = 0;
};

}  // namespace dirtally
