// The commands of Form1 that belong to the description editor and the
// utilities. Each menu item, button and pane event is already connected to
// its slot here; a module fills its own bodies.

#include "platform/fs.h"
#include "platform/qt/launcher.h"
#include "shell/form1.h"

namespace dirtally {

void Form1::File1_DblClick() {}

void Form1::Command5_Click() {
    File1_DblClick();
}

void Form1::Command1_Click() {}

void Form1::delete_Click() {}

// View list: the last list path in the desktop's text viewer, when it names
// a file; nothing otherwise, without a word.
void Form1::Command6_Click() {
    const std::string& path = state().lastListPath;
    if (path.empty() || !fileExists(path))
        return;
    launcher().openFile(path);
}

void Form1::contents_Click() {}

void Form1::email_Click() {}

void Form1::web_Click() {}

void Form1::about_Click() {}

}  // namespace dirtally
