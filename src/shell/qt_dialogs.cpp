#include "shell/qt_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "shell/form4.h"

namespace dirtally {

std::optional<std::string> QtDialogs::chooseListFile(QWidget* parent, const std::string& startDir) {
    const QString dir = QString::fromStdString(startDir);
    QFileDialog dialog(parent, dir, dir, "*.txt (*.txt)");
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.selectFile("DirTally.txt");
    while (dialog.exec() == QDialog::Accepted) {
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return std::nullopt;
        const QString& chosen = files.front();
        const QFileInfo info(chosen);
        if (info.exists())
            return chosen.toStdString();
        // A name that does not exist yet is created only when the user agrees.
        const auto answer = QMessageBox::question(
            &dialog, dir, info.fileName() + "\nThis file does not exist.\nCreate the file?",
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes)
            return chosen.toStdString();
    }
    return std::nullopt;
}

bool QtDialogs::askYesNo(QWidget* parent, const std::string& text) {
    return QMessageBox::question(parent, "DirTally", QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

bool QtDialogs::askOkCancel(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, "DirTally", QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void QtDialogs::showError(QWidget* parent, const std::string& text) {
    QMessageBox::critical(parent, "DirTally error", QString::fromStdString(text), QMessageBox::Ok);
}

std::optional<std::string> QtDialogs::askTitle(QWidget* mainWindow) {
    Form4 dialog(mainWindow);
    mainWindow->setEnabled(false);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // The run waits, handling window events, until the dialog has enabled the
    // main window again.
    while (!mainWindow->isEnabled()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return dialog.typed();
}

}  // namespace dirtally
