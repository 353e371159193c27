// The titles the desktop shows are exactly the windows' own texts: nothing
// is added to them ("/home/ann/zips — DirTally" would cut the useful part
// in a narrow title bar). Only an X server shows what the desktop gets, so
// the window program runs on a virtual one, looked at through xdotool.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "gui_fixture.h"
#include "platform/file_system.h"
#include "shell/single_instance.h"

using namespace dirtally;
using namespace dirtally::testing;

class WindowTitlesTest : public QObject {
    Q_OBJECT
  private slots:
    void titlesAreTheWindowsOwnTexts();
};

namespace {

// Runs xdotool on display; its output, trimmed, in *output.
bool xdotool(const QString& display, const QStringList& args, QString* output = nullptr) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start("xdotool", args);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit)
        return false;
    if (output)
        *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return tool.exitCode() == 0;
}

// The names of the visible windows on display.
QStringList windowNames(const QString& display) {
    QStringList names;
    QString ids;
    xdotool(display, {"search", "--onlyvisible", "--name", "."}, &ids);
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        QString name;
        if (xdotool(display, {"getwindowname", id}, &name))
            names << name;
    }
    return names;
}

}  // namespace

void WindowTitlesTest::titlesAreTheWindowsOwnTexts() {
#ifndef DIRTALLY_GUI_PATH
    QSKIP("the window program is not built");
#else
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs Xvfb and xdotool (scripts/install-deps.sh installs them)");
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x700x24", "-nolisten", "tcp"});
    QVERIFY(xvfb.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 10000);
    const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
    auto stopXvfb = qScopeGuard([&] {
        xvfb.terminate();
        xvfb.waitForFinished();
    });

    QTemporaryDir temp;
    const std::string home = temp.path().toStdString() + "/home";
    const std::string tree = home + "/zips";
    const std::string appFolder = temp.path().toStdString() + "/config/dirtally";
    makeDir(home);
    makeDir(tree);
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
        program.kill();
        program.waitForFinished();
    });
    SingleInstance probe(QString::fromStdString(appFolder));
    QVERIFY(probe.askPrimaryToRaise(15000));

    // Escape on the window is Make list, which asks for the list file in a
    // chooser titled with the folder.
    QTRY_COMPARE_WITH_TIMEOUT(windowNames(display), QStringList("DirTally"), 10000);
    QString window;
    QVERIFY(xdotool(display, {"search", "--onlyvisible", "--name", "^DirTally$"}, &window));
    QVERIFY(xdotool(display, {"windowfocus", "--sync", window}));
    QVERIFY(xdotool(display, {"key", "Escape"}));
    QTRY_COMPARE_WITH_TIMEOUT(windowNames(display).size(), 2, 10000);
    QStringList names = windowNames(display);
    names.sort();
    QCOMPARE(names, QStringList({QString::fromStdString(tree), "DirTally"}));
#endif
}

QTEST_MAIN(WindowTitlesTest)
#include "window_titles_test.moc"
