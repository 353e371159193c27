// The close box of the main window while the title box is up, on the built
// program under a virtual X server with a window manager: only there does
// the close box reach a window that the title box has disabled. The run is
// called off (the list keeps what it held), the title box goes with the
// window, and the program ends as after Exit.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "gui_fixture.h"
#include "platform/file_system.h"
#include "shell/single_instance.h"

using namespace dirtally;
using namespace dirtally::testing;

class WindowCloseTest : public QObject {
    Q_OBJECT
  private slots:
    void closeBoxDuringTheTitleCallsTheRunOffAndEndsTheProgram();
};

namespace {

// Runs program with args on display; its output, trimmed, in *output.
bool runTool(const QString& display, const QString& program, const QStringList& args,
             QString* output = nullptr) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start(program, args);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit)
        return false;
    if (output)
        *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return tool.exitCode() == 0;
}

// The visible window named exactly name, or empty.
QString windowNamed(const QString& display, const QString& name) {
    QString ids;
    runTool(display, "xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"}, &ids);
    return ids.split('\n', Qt::SkipEmptyParts).value(0);
}

// The name of the window that has the keyboard.
QString activeWindowName(const QString& display) {
    QString name;
    runTool(display, "xdotool", {"getactivewindow", "getwindowname"}, &name);
    return name;
}

// Where the window manager draws the close box of window: the right end of
// its title bar (the frame extents say how tall that is).
QPoint closeBoxOf(const QString& display, const QString& window) {
    QString info;
    QString extents;
    runTool(display, "xwininfo", {"-id", window}, &info);
    runTool(display, "xprop", {"-id", window, "_NET_FRAME_EXTENTS"}, &extents);
    auto field = [&info](const QString& label) {
        for (const QString& line : info.split('\n')) {
            if (line.trimmed().startsWith(label))
                return line.section(':', 1).trimmed().toInt();
        }
        return -1;
    };
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const QStringList sides = extents.section('=', 1).split(',');
    const int right = sides.value(1).trimmed().toInt();
    const int top = sides.value(2).trimmed().toInt();
    const int x = field("Absolute upper-left X:");
    const int y = field("Absolute upper-left Y:");
    const int width = field("Width:");
    if (x < 0 || y < 0 || width <= 0 || top <= 0)
        return {-1, -1};
    return {x + width + right - top / 2 - 1, y - top / 2};
}

}  // namespace

void WindowCloseTest::closeBoxDuringTheTitleCallsTheRunOffAndEndsTheProgram() {
#ifndef DIRTALLY_GUI_PATH
    QSKIP("the window program is not built");
#else
    for (const char* tool : {"Xvfb", "xdotool", "openbox", "xwininfo", "xprop"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(
                "needs Xvfb, xdotool, openbox, xwininfo and xprop "
                "(scripts/install-deps.sh installs them)");
    }
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x700x24", "-nolisten", "tcp"});
    QVERIFY(xvfb.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 10000);
    const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
    auto stopXvfb = qScopeGuard([&] {
        xvfb.terminate();
        xvfb.waitForFinished();
    });
    QProcess windowManager;
    QProcessEnvironment wmEnv = QProcessEnvironment::systemEnvironment();
    wmEnv.insert("DISPLAY", display);
    windowManager.setProcessEnvironment(wmEnv);
    windowManager.start("openbox", {"--sm-disable"});
    QVERIFY(windowManager.waitForStarted());
    auto stopWindowManager = qScopeGuard([&] {
        windowManager.terminate();
        windowManager.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(
        runTool(display, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}) &&
            [&] {
                QString out;
                runTool(display, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
                return out.contains("window id");
            }(),
        10000);

    QTemporaryDir temp;
    const std::string home = temp.path().toStdString() + "/home";
    const std::string tree = home + "/zips";
    const std::string appFolder = temp.path().toStdString() + "/config/dirtally";
    makeDir(home);
    writeBytes(tree + "/a.txt", "a");
    writeBytes(tree + "/sub/b.txt", "b");
    // The list the chooser suggests exists: the run appends to it.
    const std::string list = tree + "/DirTally.txt";
    writeBytes(list, "earlier content\r\n");
    QDir().mkpath(QString::fromStdString(appFolder));
    writeBytes(appFolder + "/DirTally.ini", tree + "\r\n");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", temp.path() + "/config");
    env.insert("HOME", QString::fromStdString(home));
    program.setProcessEnvironment(env);
    program.setProgram(DIRTALLY_GUI_PATH);
    program.start();
    QVERIFY(program.waitForStarted());
    auto stopProgram = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    });
    SingleInstance probe(QString::fromStdString(appFolder));
    QVERIFY(probe.askPrimaryToRaise(15000));

    // Escape: Make list, whose chooser suggests DirTally.txt; Enter takes
    // it, Enter answers "File exists, append?" with Yes; the title box opens.
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = windowNamed(display, "DirTally")).isEmpty(), 10000);
    QVERIFY(runTool(display, "xdotool", {"windowactivate", "--sync", window}));
    QVERIFY(runTool(display, "xdotool", {"key", "Escape"}));
    QTRY_COMPARE_WITH_TIMEOUT(activeWindowName(display), QString::fromStdString(tree), 10000);
    QVERIFY(runTool(display, "xdotool", {"key", "Return"}));
    // The question is a window of its own named DirTally, not the main one.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QString active;
            runTool(display, "xdotool", {"getactivewindow"}, &active);
            return active != window && activeWindowName(display) == "DirTally";
        }(),
        10000);
    QVERIFY(runTool(display, "xdotool", {"key", "Return"}));
    QTRY_COMPARE_WITH_TIMEOUT(activeWindowName(display), "Title", 10000);

    // The main window's close box, clicked as a user does.
    const QPoint closeBox = closeBoxOf(display, window);
    QVERIFY(closeBox.x() >= 0);
    QVERIFY(runTool(
        display, "xdotool",
        {"mousemove", QString::number(closeBox.x()), QString::number(closeBox.y()), "click", "1"}));

    // The program ends by itself, leaving no window behind.
    if (!program.waitForFinished(15000)) {
        const QString left = windowNamed(display, "Title");
        QFAIL(left.isEmpty() ? "the program runs on with no window"
                             : "the title box is left alone on the screen");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(windowNamed(display, "Title").isEmpty());
    // Nothing was written into the list; shut-down wrote the settings.
    QCOMPARE(readBytes(list), "earlier content\r\n");
    QCOMPARE(readBytes(appFolder + "/DirTally.ini"), tree + "\r\n");
#endif
}

QTEST_MAIN(WindowCloseTest)
#include "window_close_test.moc"
