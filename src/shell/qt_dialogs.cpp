#include "shell/qt_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include "shell/form4.h"

namespace dirtally {

std::optional<std::string> QtDialogs::chooseListFile(QWidget* parent, const std::string& startDir) {
    const QString dir = QString::fromStdString(startDir);
    // The list's format follows its type: the run reads it from the name's
    // extension, which the name box takes from the chosen type.
    static const QStringList kTypes = {"Text list (*.txt)", "Web page (*.html)", "JSON (*.json)"};
    static const QStringList kSuffixes = {"txt", "html", "json"};
    QFileDialog dialog(parent, dir, dir);
    dialog.setNameFilters(kTypes);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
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
