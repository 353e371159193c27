// DirTally's window program. Start-up refuses a program file in "/", hands
// over to a running instance, then loads and shows the main window.

#include <QApplication>
#include <QString>

#include "platform/fs.h"
#include "platform/qt/launcher.h"
#include "platform/qt/single_instance.h"
#include "shell/form1.h"
#include "shell/qt_dialogs.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("DirTally");
    QApplication::setApplicationDisplayName("DirTally");

    dirtally::QtDialogs dialogs;
    dirtally::DesktopLauncher launcher;

    // Neither refusal runs the shut-down steps: the settings file, the scratch
    // file and any backup belong to a window that never loaded here.
    if (dirtally::refuseRootFolder(QCoreApplication::applicationDirPath().toStdString(), dialogs))
        return 1;

    const std::string appFolder = dirtally::applicationFolder();
    dirtally::SingleInstance instance(QString::fromStdString(appFolder));
    if (!instance.becomePrimary()) {
        return instance.askPrimaryToRaise() ? 0 : 2;
    }

    dirtally::Form1 window({appFolder, &dialogs, &launcher});
    instance.setRaiseHandler([&window] { return window.restoreAndRaise(); });
    window.Form_Load();
    window.show();
    return QApplication::exec();
}
