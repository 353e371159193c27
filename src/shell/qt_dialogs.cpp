#include "shell/qt_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "shell/form4.h"

namespace dirtally {

namespace {

// Gives the keyboard back to the window a dialog was shown over. A window
// manager would do it; without one the focus stays nowhere, and the
// window's shortcuts are dead until it is clicked.
void giveFocusBack(QWidget* parent) {
    if (parent == nullptr)
        return;
    QWidget* window = parent->window();
    if (window->isVisible() && window->isEnabled())
        window->activateWindow();
}

}  // namespace

std::optional<std::string> QtDialogs::chooseListFile(QWidget* parent, const std::string& startDir) {
    std::optional<std::string> chosen = runListFileChooser(parent, startDir);
    giveFocusBack(parent);
    return chosen;
}

std::optional<std::string> QtDialogs::runListFileChooser(QWidget* parent,
                                                         const std::string& startDir) {
    const QString dir = QString::fromStdString(startDir);
    // The list's format follows its type: the run reads it from the name's
    // extension, which the name box takes from the chosen type.
    static const QStringList kTypes = {"Text list (*.txt)", "Web page (*.html)", "JSON (*.json)"};
    static const QStringList kSuffixes = {"txt", "html", "json"};
    QFileDialog dialog(parent, dir, dir);
    dialog.setNameFilters(kTypes);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The chooser names a file to be written: its button reads Save. Whether
    // an existing list is appended to or replaced is the run's question.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setDefaultSuffix(kSuffixes.front());
    dialog.selectFile("DirTally.txt");
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& type) {
            const QString suffix = kSuffixes.value(kTypes.indexOf(type), kSuffixes.front());
            dialog.setDefaultSuffix(suffix);
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            if (name == nullptr || name->text().isEmpty())
                return;
            QString text = name->text();
            const QString old = QFileInfo(text).suffix().toLower();
            if (kSuffixes.contains(old) || old == "htm" || old == "jsonl")
                text.chop(old.size() + 1);
            name->setText(text + "." + suffix);
        });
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
            &dialog, "DirTally", info.fileName() + "\nThis file does not exist.\nCreate the file?",
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes)
            return chosen.toStdString();
    }
    return std::nullopt;
}

std::optional<bool> QtDialogs::askYesNo(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Question, "DirTally", QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    // Left to itself the box would take Escape and the close box for No. A
    // hidden Cancel receives them instead, so that leaving the question
    // without an answer never counts as one.
    QPushButton* neither = box.addButton(QMessageBox::Cancel);
    neither->hide();
    box.setEscapeButton(neither);
    box.exec();
    giveFocusBack(parent);
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == box.button(QMessageBox::Yes))
        return true;
    if (clicked == box.button(QMessageBox::No))
        return false;
    return std::nullopt;
}

bool QtDialogs::askOkCancel(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, "DirTally", QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    const bool ok = box.exec() == QMessageBox::Ok;
    giveFocusBack(parent);
    return ok;
}

bool QtDialogs::askReplaceCancel(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Question, "DirTally", QString::fromStdString(text),
                    QMessageBox::NoButton, parent);
    QPushButton* replace = box.addButton("&Replace", QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    giveFocusBack(parent);
    return box.clickedButton() == replace;
}

void QtDialogs::showError(QWidget* parent, const std::string& text) {
    QMessageBox::critical(parent, "DirTally error", QString::fromStdString(text), QMessageBox::Ok);
    giveFocusBack(parent);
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
    giveFocusBack(mainWindow);
    return dialog.typed();
}

}  // namespace dirtally
