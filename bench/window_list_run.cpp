// One list run through the main window, the way a user makes it, with the
// file dialog, the question and the title dialog answered in code:
//   window_list_run DIR LIST [SHOT.png]
// The list is replaced when it exists. With SHOT, the window is grabbed half
// way through the run (SHOT) and after it (SHOT with "-done" before ".png").
// Runs on any Qt platform; bench/window_run.sh uses the offscreen one.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <cstdio>
#include <string>

#include "gui/recording_launcher.h"
#include "gui/scripted_dialogs.h"
#include "platform/join_path.h"
#include "shell/form1.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_list_run DIR LIST [SHOT.png]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string list = argv[2];
    const QString shot = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    dirtally::ScriptedDialogs dialogs;
    dialogs.listFiles.push_back(list);
    dialogs.answers.push_back(false);  // "File exists, append?" No: replace
    dialogs.titles.push_back(std::string("Benchmark tree"));
    dirtally::RecordingLauncher launcher;

    // A throwaway application folder: the run's scratch files go there.
    const std::string appFolder =
        dirtally::joinPath(QDir::tempPath().toStdString(), "dirtally-bench-app");
    QDir().mkpath(QString::fromStdString(appFolder));
    dirtally::Form1 window({appFolder, &dialogs, &launcher});
    window.resize(900, 600);
    window.setDirectory(dir);
    window.show();

    if (!shot.isEmpty()) {
        window.onYield = [&](int n) {
            if (n != 10)
                return;
            window.flushPending();
            QCoreApplication::processEvents();
            window.grab().save(shot);
        };
    }
    window.Command4_Click();
    if (!shot.isEmpty()) {
        QCoreApplication::processEvents();
        QString done = shot;
        done.replace(".png", "-done.png");
        window.grab().save(done);
    }
    if (launcher.files.empty()) {
        std::fprintf(stderr, "window_list_run: no list was written\n");
        return 1;
    }
    return 0;
}
