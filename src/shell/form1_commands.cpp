// The commands of Form1 that belong to the description editor and the
// utilities; connectCommands() in form1.cpp ties them to their menu items,
// buttons and pane events.

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <string>
#include <vector>

#include "diz/diz_load.h"
#include "diz/diz_save.h"
#include "diz/editor_text.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "shell/dialogs.h"
#include "shell/form1.h"
#include "shell/form1_diz_host.h"
#include "shell/form2.h"
#include "shell/launcher.h"
#include "shell/panel.h"
#include "shell/sound_player.h"
#include "util/file_deletion.h"
#include "util/home_page.h"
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

namespace {

// "“€” (U+20AC)": the character and its number, which tells apart the
// characters that look alike or show nothing.
QString describeCharacter(char32_t cp) {
    const QString number = QString::number(static_cast<uint>(cp), 16).toUpper();
    return QString("\u201C%1\u201D (U+%2)")
        .arg(QString::fromUcs4(&cp, 1), number.rightJustified(4, '0'));
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a save did, for the status panel: "saved into 5 of 6 archives; 1
// refused: why". Empty when the save started nothing or has reported its
// failure already. An add the abort stopped is no refusal: that archive is
// left as it was, with those the save did not reach.
std::string saveSummary(const SaveOutcome& outcome) {
    if (!outcome.started)
        return {};
    if (outcome.readOnlyDrive)
        return "nothing saved: read-only drive";
    if (outcome.listed == 0)
        return outcome.failures.empty() ? "no archive selected: nothing saved" : std::string();
    const auto listed = static_cast<std::size_t>(outcome.listed);
    const auto saved = static_cast<std::size_t>(outcome.saved);
    const std::size_t refused = outcome.failures.size() - (outcome.addAborted ? 1 : 0);
    std::string text =
        "saved into " + std::to_string(saved) + " of " + plural(listed, "archive", "archives");
    if (refused > 0) {
        text += "; " + std::to_string(refused) + " refused: " + outcome.failures.front().toString();
        if (refused > 1)
            text += " (and " + std::to_string(refused - 1) + " more)";
    }
    if (const std::size_t left = listed - saved - refused; left > 0) {
        text += "; " + std::string(outcome.aborted ? "aborted, " : "") + std::to_string(left) +
                (outcome.aborted ? (left == 1 ? " left as it was" : " left as they were")
                                 : " not tried");
    }
    return text;
}

// What a delete did: "deleted 2 of 3 files; 1 could not be deleted: why".
std::string deleteSummary(std::size_t selected, const DeletionOutcome& outcome) {
    if (selected == 0)
        return "no file selected: nothing deleted";
    std::string text = "deleted " + std::to_string(outcome.deleted.size()) + " of " +
                       plural(selected, "file", "files");
    if (!outcome.failed.empty()) {
        text += "; " + std::to_string(outcome.failed.size()) +
                " could not be deleted: " + outcome.failed.front().toString();
        if (outcome.failed.size() > 1)
            text += " (and " + std::to_string(outcome.failed.size() - 1) + " more)";
    }
    if (outcome.missing > 0)
        text += "; " + std::to_string(outcome.missing) + " no longer there";
    return text;
}

}  // namespace

// Save diz. Before anything is written, a text holding characters that code
// page 437 cannot hold is named to the user, who may go back to the editor:
// they would be saved as "?" while the editor still shows them.
void Form1::Command1_Click() {
    Form1DizHost host(*this);
    if (!saveAbortable(state_)) {
        const std::vector<char32_t> lacking = editorTextUnsavable(host.editorTypedText());
        if (!lacking.empty()) {
            constexpr std::size_t kNamed = 12;
            QStringList names;
            for (std::size_t i = 0; i < lacking.size() && i < kNamed; ++i)
                names << describeCharacter(lacking[i]);
            if (lacking.size() > kNamed)
                names << QString("and %1 more").arg(lacking.size() - kNamed);
            const QString question =
                QString(
                    "Code page 437 has no %1.\nThe description would hold \"?\" in "
                    "their place.\n\nSave it anyway? Cancel goes back to the editor.")
                    .arg(names.join(", "));
            if (!dialogs().askOkCancel(this, question.toStdString())) {
                Text1->setFocus();
                return;
            }
        }
    }
    const SaveOutcome outcome = saveDescription(diz_, host);
    // The editor keeps the save's own texts; the status panel says what
    // became of the selection.
    if (const std::string summary = saveSummary(outcome); !summary.empty())
        SSPanel1->setText(QString::fromStdString(summary));
}

// Delete: one confirmation for the whole selection, then every selected file
// in pane order. A file that cannot be deleted is skipped and the rest are
// still deleted; the pane, re-read at the end, shows what is left, and the
// status panel how many went. Nothing else in the window changes, even when
// the editor holds the description of an archive just deleted.
void Form1::delete_Click() {
    if (!dialogs().askOkCancel(this, "Delete all files selected?"))
        return;
    // The names are taken before anything is deleted, so the pane's rows
    // stay valid throughout.
    std::vector<std::string> names;
    const std::vector<FileEntry>& items = files();
    for (int row : selectedFiles())
        names.push_back(items[static_cast<std::size_t>(row)].name);
    const DeletionOutcome outcome = deleteSelectedFiles(directory(), names, fileSystem());
    rereadFilePane();
    SSPanel1->setText(QString::fromStdString(deleteSummary(names.size(), outcome)));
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
    activateWindow();  // without a window manager nobody else gives it back
}

}  // namespace dirtally
