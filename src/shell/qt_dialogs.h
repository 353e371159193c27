/*
 * Modal Qt boxes behind the Dialogs interface. Each public call hands the keyboard focus back to
 * the parent's window once its box closes, and askTitle spins the event loop until Form4 enables
 * the main window again.
 */
#pragma once

#include "shell/dialogs.h"

namespace dirtally {

// The real dialogs: QFileDialog, QMessageBox and the title dialog Form4.
class QtDialogs : public Dialogs {
  public:
    std::optional<std::string> chooseListFile(QWidget* parent,
                                              const std::string& startDir) override;
    // Empty when Escape or the close box ends the question without Yes or No.
    std::optional<bool> askYesNo(QWidget* parent, const std::string& text) override;
    bool askOkCancel(QWidget* parent, const std::string& text) override;
    bool askReplaceCancel(QWidget* parent, const std::string& text) override;
    void showError(QWidget* parent, const std::string& text) override;
    std::optional<std::string> askTitle(QWidget* mainWindow) override;

  private:
    static std::optional<std::string> runListFileChooser(QWidget* parent,
                                                         const std::string& startDir);
};

}  // namespace dirtally
