// How DirTally meets the desktop at start: the window fits the screen at any
// scale and comes back where it was, and a folder named on the command line
// (or handed over to the running window) is where it opens.

#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "gui_fixture.h"
#include "platform/file_system.h"
#include "shell/command_line.h"
#include "shell/single_instance.h"
#include "shell/window_state.h"

using namespace dirtally;
using namespace dirtally::testing;

class DesktopStartTest : public QObject {
    Q_OBJECT
  private slots:
    void sizesAreFittedIntoTheScreensArea_data();
    void sizesAreFittedIntoTheScreensArea();
    void firstWindowFitsTheScreenAndShrinksToHalfOfASmallOne();
    void sizePositionAndMaximisedStateComeBack();
    void damagedStateFilesAreIgnored();
    void folderArguments_data();
    void folderArguments();
    void folderOnTheCommandLineIsWhereTheWindowOpens();
    void folderIsHandedOverToTheRunningWindow();
};

void DesktopStartTest::sizesAreFittedIntoTheScreensArea_data() {
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<bool>("centre");
    QTest::addColumn<QRect>("fitted");
    // 200 % on 1920x1080 less a 24-pixel panel: 960x528 in the window's units.
    const QRect scaled(0, 0, 960, 528);
    QTest::newRow("first window at 200 %")
        << QRect(0, 0, 900, 600) << scaled << true << QRect(22, 0, 900, 488);
    QTest::newRow("first window that fits is centred")
        << QRect(0, 0, 900, 600) << QRect(0, 0, 1920, 1080) << true << QRect(502, 220, 900, 600);
    QTest::newRow("kept place inside the area stays")
        << QRect(100, 50, 800, 500) << QRect(0, 0, 1920, 1080) << false << QRect(100, 50, 800, 500);
    QTest::newRow("kept place half off the right edge moves in")
        << QRect(1700, 900, 800, 500) << QRect(0, 0, 1920, 1080) << false
        << QRect(1104, 540, 800, 500);
    QTest::newRow("kept place on a screen gone is centred")
        << QRect(3000, 100, 800, 500) << QRect(0, 0, 1920, 1080) << false
        << QRect(552, 270, 800, 500);
    QTest::newRow("area with an offset (a panel on the left)")
        << QRect(0, 0, 900, 600) << QRect(48, 0, 1232, 1024) << true << QRect(206, 192, 900, 600);
    QTest::newRow("never below the minimum")
        << QRect(10, 10, 100, 80) << QRect(0, 0, 1920, 1080) << false << QRect(10, 10, 300, 200);
    QTest::newRow("area smaller than the minimum")
        << QRect(0, 0, 900, 600) << QRect(0, 0, 250, 150) << true << QRect(0, 0, 250, 150);
}

void DesktopStartTest::sizesAreFittedIntoTheScreensArea() {
    QFETCH(QRect, wanted);
    QFETCH(QRect, area);
    QFETCH(bool, centre);
    QFETCH(QRect, fitted);
    QCOMPARE(fitIntoArea(wanted, area, QSize(300, 200), centre), fitted);
}

// The first window, with nothing kept, is no larger than the screen's
// available area (the offscreen screen is 800x600, smaller than the
// default size), and the window can be made as small as half of a
// 1280-pixel screen.
void DesktopStartTest::firstWindowFitsTheScreenAndShrinksToHalfOfASmallOne() {
    WindowRig rig;
    Form1& w = rig.open();
    const QRect area = w.screen()->availableGeometry();
    QVERIFY2(area.width() < 900 || area.height() < 600, "the screen takes the default size");
    QVERIFY2(w.width() + kFrameAllowance.width() <= area.width() &&
                 w.height() + kFrameAllowance.height() <= area.height(),
             qPrintable(QString("%1x%2 in %3x%4")
                            .arg(w.width())
                            .arg(w.height())
                            .arg(area.width())
                            .arg(area.height())));
    QVERIFY(area.contains(QRect(w.pos(), w.size())));
    const QSize least = w.minimumSizeHint();
    QVERIFY2(least.width() <= 640 && least.height() <= 400,
             qPrintable(QString("%1x%2").arg(least.width()).arg(least.height())));
    w.show();
    w.resize(640, 400);
    QCOMPARE(w.size(), QSize(640, 400));
}

// Where the window was when it closed is where it opens next: its size, its
// place and whether it was maximised, in its own file; DirTally.ini keeps
// its one line.
void DesktopStartTest::sizePositionAndMaximisedStateComeBack() {
    WindowRig rig;
    const std::string stateFile = rig.temp.file("state/dirtally/window.state");
    makeDir(rig.temp.file("state/dirtally"));
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    auto open = [&] {
        rig.window = std::make_unique<Form1>(
            Form1Environment{rig.appFolder, &rig.dialogs, &rig.launcher, nullptr, {}, stateFile});
        rig.window->Form_Load();
        return rig.window.get();
    };
    Form1* w = open();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->resize(610, 420);
    w->move(30, 40);
    w->close();
    QCOMPARE(readBytes(rig.settingsPath()), rig.root + "\r\n");
    QCOMPARE(readBytes(stateFile), std::string("x=30\ny=40\nwidth=610\nheight=420\nmaximized=0\n"));

    w = open();
    QCOMPARE(w->size(), QSize(610, 420));
    QCOMPARE(w->pos(), QPoint(30, 40));
    QVERIFY(!w->isMaximized());
    w->showMaximized();
    QTRY_VERIFY(w->isMaximized());
    w->close();
    QVERIFY2(readBytes(stateFile).find("maximized=1\n") != std::string::npos,
             readBytes(stateFile).c_str());
    QVERIFY2(readBytes(stateFile).find("width=610\nheight=420\n") != std::string::npos,
             readBytes(stateFile).c_str());

    w = open();
    QVERIFY(w->windowState() & Qt::WindowMaximized);
    w->show();
    QTRY_VERIFY(w->isMaximized());
    w->showNormal();
    QTRY_COMPARE(w->size(), QSize(610, 420));
    w->close();
}

void DesktopStartTest::damagedStateFilesAreIgnored() {
    WindowRig rig;
    const std::string stateFile = rig.temp.file("window.state");
    for (const char* damaged :
         {"", "x=1\ny=2\n", "x=1\ny=2\nwidth=0\nheight=300\n", "width=abc\nheight=300\n",
          "width=99999999999\nheight=300\n", "width=-5\nheight=300\n", "\xff\xfe\x00garbage"}) {
        writeBytes(stateFile, damaged);
        QVERIFY2(!readWindowPlacement(stateFile), damaged);
    }
    writeBytes(stateFile, "x=-20\ny=7\nwidth=500\nheight=300\nmaximized=1\nlater=ignored\n");
    const std::optional<WindowPlacement> kept = readWindowPlacement(stateFile);
    QVERIFY(kept);
    QCOMPARE(kept->geometry, QRect(-20, 7, 500, 300));
    QVERIFY(kept->maximized);
    QVERIFY(!readWindowPlacement(rig.temp.file("missing")));
}

void DesktopStartTest::folderArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("folder");
    QTest::newRow("none") << QStringList{} << "";
    QTest::newRow("absolute") << QStringList{"@/a"} << "@/a";
    QTest::newRow("relative") << QStringList{"a"} << "@/a";
    QTest::newRow("dots and slashes") << QStringList{"./a//b/../"} << "@/a";
    QTest::newRow("a file opens its folder") << QStringList{"a/f.zip"} << "@/a";
    QTest::newRow("options are passed over") << QStringList{"-x", "--y", "a"} << "@/a";
    QTest::newRow("after --, a dash is a name") << QStringList{"--", "-dash"} << "@/-dash";
    QTest::newRow("the first of several") << QStringList{"a", "@"} << "@/a";
    QTest::newRow("the root") << QStringList{"/"} << "/";
    QTest::newRow("above the root") << QStringList{"/../.."} << "/";
}

void DesktopStartTest::folderArguments() {
    QFETCH(QStringList, args);
    QFETCH(QString, folder);
    TempDir temp;
    const std::string root = temp.file("w");
    makeDir(root + "/a");
    makeDir(root + "/-dash");
    writeBytes(root + "/a/f.zip", "z");
    std::vector<std::string> owned{"dirtally"};
    for (const QString& arg : args)
        owned.push_back(QString(arg).replace("@", QString::fromStdString(root)).toStdString());
    std::vector<const char*> argv;
    for (const std::string& arg : owned)
        argv.push_back(arg.c_str());
    QCOMPARE(
        QString::fromStdString(folderArgument(static_cast<int>(argv.size()), argv.data(), root)),
        QString(folder).replace("@", QString::fromStdString(root)));
}

// dirtally FOLDER opens there rather than where it last closed; a name that
// is no folder falls back to the settings file's folder.
void DesktopStartTest::folderOnTheCommandLineIsWhereTheWindowOpens() {
    WindowRig rig;
    makeDir(rig.root + "/given");
    makeDir(rig.root + "/last");
    writeBytes(rig.root + "/given/DirTally.txt", "list");
    writeBytes(rig.settingsPath(), rig.root + "/last\r\n");
    for (const auto& [given, opened] : std::vector<std::pair<std::string, std::string>>{
             {rig.root + "/given", rig.root + "/given"},
             {rig.root + "/given/", rig.root + "/given"},
             {rig.root + "/none", rig.root + "/last"}}) {
        rig.window = std::make_unique<Form1>(
            Form1Environment{rig.appFolder, &rig.dialogs, &rig.launcher, nullptr, {}, {}, given});
        rig.window->Form_Load();
        QCOMPARE(QString::fromStdString(rig.window->directory()), QString::fromStdString(opened));
        rig.window.reset();
    }
    // The panes' side effects as for any directory change: the list found.
    rig.window = std::make_unique<Form1>(Form1Environment{
        rig.appFolder, &rig.dialogs, &rig.launcher, nullptr, {}, {}, rig.root + "/given"});
    rig.window->Form_Load();
    QVERIFY(rig.window->Command6->isEnabled());
    QCOMPARE(rig.window->state().lastListPath, rig.root + "/given/DirTally.txt");
}

// A second start given a folder hands it to the running window, which
// moves there (unless a run or a save is under way) and comes to the front.
void DesktopStartTest::folderIsHandedOverToTheRunningWindow() {
#ifndef DIRTALLY_GUI_PATH
    QSKIP("the window program is not built");
#else
    WindowRig rig;
    makeDir(rig.root + "/there");
    makeDir(rig.root + "/line\nfeed");
    Form1& w = rig.open();
    w.showMinimized();
    SingleInstance primary(QString::fromStdString(rig.appFolder));
    QVERIFY(primary.becomePrimary());
    primary.setRaiseHandler([&w] { return w.restoreAndRaise(); });
    primary.setOpenHandler([&w](const std::string& folder) { w.openFolder(folder); });

    auto secondStart = [&](const QStringList& args, const QString& cwd) {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME",
                   QString::fromStdString(rig.appFolder.substr(0, rig.appFolder.rfind('/'))));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(cwd);
        second.setProgram(DIRTALLY_GUI_PATH);
        second.setArguments(args);
        second.start();
        if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 15000))
            return -1;
        return second.exitCode();
    };
    // Relative to the second start's own working folder.
    QCOMPARE(secondStart({"there"}, QString::fromStdString(rig.root)), 0);
    QCOMPARE(w.directory(), rig.root + "/there");
    QVERIFY(!w.isMinimized());
    QCOMPARE(secondStart({QString::fromStdString(rig.root + "/line\nfeed")}, "/"), 0);
    QCOMPARE(w.directory(), rig.root + "/line\nfeed");
    // No folder: only raised.
    QCOMPARE(secondStart({}, "/"), 0);
    QCOMPARE(w.directory(), rig.root + "/line\nfeed");
    // While a run is under way the panes stay where the run put them.
    w.state().busy = true;
    QCOMPARE(secondStart({QString::fromStdString(rig.root)}, "/"), 0);
    QCOMPARE(w.directory(), rig.root + "/line\nfeed");
    w.state().busy = false;
    // And while a question is up (Delete's "Delete all files selected?").
    QDialog question(&w);
    question.setWindowModality(Qt::ApplicationModal);
    question.show();
    QTRY_COMPARE(QApplication::activeModalWidget(), &question);
    QCOMPARE(secondStart({QString::fromStdString(rig.root)}, "/"), 0);
    QCOMPARE(w.directory(), rig.root + "/line\nfeed");
    question.close();
    QCOMPARE(secondStart({QString::fromStdString(rig.root)}, "/"), 0);
    QCOMPARE(w.directory(), rig.root);
#endif
}

QTEST_MAIN(DesktopStartTest)
#include "desktop_start_test.moc"
