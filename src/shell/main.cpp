// DirTally's window program. It is entered through the About box Form2,
// whose loading loads the main window: start-up refuses a program file in
// "/", hands over to a running instance, then the main window is loaded and
// shown. Nothing is shown before the main window.

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QString>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cache/description_cache.h"
#include "platform/file_system.h"
#include "platform/join_path.h"
#include "shell/command_line.h"
#include "shell/form1.h"
#include "shell/form2.h"
#include "shell/launcher.h"
#include "shell/logo.h"
#include "shell/qt_dialogs.h"
#include "shell/single_instance.h"
#include "shell/sound_player.h"
#include "shell/startup.h"
#include "shell/termination_signals.h"
#include "shell/window_state.h"

int main(int argc, char** argv) {
    if (const auto status = dirtally::answerInfoOptions(argc, argv, std::cout)) {
        return *status;
    }

    QApplication app(argc, argv);
    // No application display name: the desktop would append it to every
    // window title ("Title — DirTally"), and titles are exactly their texts.
    QApplication::setApplicationName("DirTally");
    QApplication::setWindowIcon(dirtally::logoIcon());

    dirtally::QtDialogs dialogs;
    dirtally::DesktopLauncher launcher;

    // Neither refusal runs the shut-down steps: the settings file, the scratch
    // file and any backup belong to a window that never loaded here.
    if (dirtally::refuseRootFolder(QCoreApplication::applicationDirPath().toStdString(), dialogs))
        return 1;

    const std::string appFolder = dirtally::applicationFolder();
    dirtally::SingleInstance instance(QString::fromStdString(appFolder));
    // What Qt left of the arguments: a folder to open, perhaps.
    std::string cwd = QDir::currentPath().toStdString();
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;  // the bytes as they are, whatever the locale
        std::free(here);
    }
    const std::string folder = dirtally::folderArgument(argc, argv, cwd);
    if (!instance.becomePrimary()) {
        const bool shown =
            folder.empty() ? instance.askPrimaryToRaise() : instance.askPrimaryToOpen(folder);
        return shown ? 0 : 2;
    }

    // A termination signal closes the window as Exit does. One that comes
    // before the window is loaded waits for the event loop.
    dirtally::TerminationSignals termination;

    dirtally::EffectSoundPlayer sound;
    dirtally::Form2 entry(sound);
    std::unique_ptr<dirtally::Form1> window;
    entry.Form_Load(nullptr, [&]() -> QWidget* {
        window = std::make_unique<dirtally::Form1>(dirtally::Form1Environment{
            appFolder, &dialogs, &launcher, nullptr, dirtally::DescriptionCache::defaultPath(),
            dirtally::joinPath(dirtally::stateFolder(), dirtally::kWindowStateName), folder});
        instance.setRaiseHandler([&window] { return window->restoreAndRaise(); });
        instance.setOpenHandler(
            [&window](const std::string& handed) { window->openFolder(handed); });
        QObject::connect(&termination, &dirtally::TerminationSignals::received, window.get(),
                         &dirtally::Form1::closeForSignal);
        window->Form_Load();
        return window.get();
    });
    const int status = QApplication::exec();
    // Ended by a signal: the shell's usual status for it.
    return termination.lastSignal() != 0 ? 128 + termination.lastSignal() : status;
}
