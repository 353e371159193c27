// The commands of Form1 that belong to the description editor and the
// utilities; connectCommands() in form1.cpp ties them to their menu items,
// buttons and pane events.

#include <QPushButton>
#include <string>
#include <vector>

#include "diz/diz_load.h"
#include "diz/diz_save.h"
#include "platform/directory.h"
#include "platform/fs.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/launcher.h"
#include "shell/form1.h"
#include "shell/form1_diz_host.h"
#include "util/file_deletion.h"
#include "util/home_page.h"
#include "util/qt/form2.h"
#include "util/qt/sound_player.h"
#include "util/resources.h"

namespace dirtally {

void Form1::File1_DblClick() {
    Form1DizHost host(*this);
    loadDescription(diz_, host);
}

// Get diz: the load, then the focus to File list whatever the load found.
void Form1::Command5_Click() {
    Form1DizHost host(*this);
    loadDescription(diz_, host);
    Command2->setFocus();
}

void Form1::Command1_Click() {
    Form1DizHost host(*this);
    saveDescription(diz_, host);
}

// Delete: one confirmation for the whole selection, then every selected file
// in pane order. A file that cannot be deleted is skipped without a word and
// the rest are still deleted; the pane, re-read at the end, shows what is
// left. Nothing else in the window changes, even when the editor holds the
// description of an archive just deleted.
void Form1::delete_Click() {
    if (!dialogs().askOkCancel(this, "Delete all files selected?"))
        return;
    // The names are taken before anything is deleted, so the pane's rows
    // stay valid throughout.
    std::vector<std::string> names;
    const std::vector<FileEntry>& items = files();
    for (int row : selectedFiles())
        names.push_back(items[static_cast<std::size_t>(row)].name);
    deleteSelectedFiles(directory(), names, fileSystem());
    rereadFilePane();
}

// View list: the last list path in the desktop's text viewer, when it names
// a file; nothing otherwise, without a word.
void Form1::Command6_Click() {
    const std::string& path = state().lastListPath;
    if (path.empty() || !fileExists(path))
        return;
    if (!launcher().openFile(path))
        dialogs().showError(this, "No program could be started to show " + path);
}

// Contents: the help text in the desktop's text viewer, when DirTally's
// resources hold one; nothing otherwise.
void Form1::contents_Click() {
    const std::string helpText = findResource(kHelpTextName);
    if (helpText.empty())
        return;
    if (!launcher().openFile(helpText))
        dialogs().showError(this, "No program could be started to show " + helpText);
}

// Email me... and Web page both open DirTally's home page in the browser.
void Form1::email_Click() {
    web_Click();
}

void Form1::web_Click() {
    const std::string url(kHomePageUrl);
    if (!launcher().openUrl(url))
        dialogs().showError(this, "No web browser could be started for " + url);
}

// About: the About box for as long as its sound plays; the window takes no
// input meanwhile, and the box closes by itself also without any audio.
void Form1::about_Click() {
    static EffectSoundPlayer sound;
    runAbout(this, sound);
}

}  // namespace dirtally
