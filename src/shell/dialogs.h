#pragma once

// Every question, refusal and chooser the window shows goes through Dialogs,
// so tests answer them without a modal loop. The window's QtDialogs shows
// the real ones.

#include <optional>
#include <string>

class QWidget;

namespace dirtally {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The list file chooser: starts in startDir (also its title), filter
    // "*.txt", suggested name "DirTally.txt", asks before a file that does not
    // exist yet is created. nullopt when cancelled.
    virtual std::optional<std::string> chooseListFile(QWidget* parent,
                                                      const std::string& startDir) = 0;
    // A question with Yes and No (title "DirTally"): true for Yes, false for
    // No. Escape and the close box choose neither: nullopt.
    virtual std::optional<bool> askYesNo(QWidget* parent, const std::string& text) = 0;
    // A question with OK and Cancel and the exclamation icon (title
    // "DirTally"); true for OK. Closing the box counts as Cancel.
    virtual bool askOkCancel(QWidget* parent, const std::string& text) = 0;
    // A question with Replace and Cancel and the question icon (title
    // "DirTally"); true for Replace. Cancel is the default, and Escape and the
    // close box count as Cancel.
    virtual bool askReplaceCancel(QWidget* parent, const std::string& text) = 0;
    // A refusal with the stop icon and OK (title "DirTally error").
    virtual void showError(QWidget* parent, const std::string& text) = 0;
    // The title dialog Form4 over mainWindow: the text typed on Ok (possibly
    // empty), nullopt on Skip. The main window is disabled while it is up.
    virtual std::optional<std::string> askTitle(QWidget* mainWindow) = 0;
};

}  // namespace dirtally
