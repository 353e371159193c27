// One DirTally per user: a second start raises the first and ends.

#include <QProcess>
#include <QtTest>

#include "gui_fixture.h"
#include "platform/file_system.h"
#include "shell/single_instance.h"

using namespace dirtally;
using namespace dirtally::testing;

class SingleInstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void secondProcessHandsOverAndEnds();
    void minimisedWindowIsRestored();
};

#ifdef DIRTALLY_GUI_PATH
namespace {

// A DirTally process with its own home and configuration folder.
void prepare(QProcess& process, const QTemporaryDir& temp) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", temp.path() + "/config");
    env.insert("HOME", temp.path() + "/home");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProgram(DIRTALLY_GUI_PATH);
}

}  // namespace
#endif

void SingleInstanceTest::secondProcessHandsOverAndEnds() {
#ifndef DIRTALLY_GUI_PATH
    QSKIP("the window program is not built");
#else
    QTemporaryDir temp;
    QDir().mkpath(temp.path() + "/home");
    const std::string appFolder = temp.path().toStdString() + "/config/dirtally";

    QProcess first;
    prepare(first, temp);
    first.start();
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(fileExists(appFolder + "/instance.lock"), 10000);

    // The second start must touch none of the first one's files.
    writeBytes(appFolder + "/file_id.diz", "in use by the first");
    QProcess second;
    prepare(second, temp);
    second.start();
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);  // the first answered that its window is shown
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(readBytes(appFolder + "/file_id.diz"), std::string("in use by the first"));
    QVERIFY(!fileExists(appFolder + "/DirTally.ini"));

    // A crashed first instance leaves its lock behind; the next start takes
    // it over and runs as the only instance.
    first.kill();
    QVERIFY(first.waitForFinished());
    QProcess third;
    prepare(third, temp);
    third.start();
    QVERIFY(third.waitForStarted());
    QVERIFY(!third.waitForFinished(1500));
    third.kill();
    third.waitForFinished();
#endif
}

void SingleInstanceTest::minimisedWindowIsRestored() {
#ifndef DIRTALLY_GUI_PATH
    QSKIP("the window program is not built");
#else
    WindowRig rig;
    Form1& w = rig.open();
    w.showMinimized();
    QVERIFY(w.isMinimized());
    SingleInstance primary(QString::fromStdString(rig.appFolder));
    QVERIFY(primary.becomePrimary());
    primary.setRaiseHandler([&w] { return w.restoreAndRaise(); });

    // The second start finds the same application folder through the
    // environment; the primary answers from this test's event loop.
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME",
               QString::fromStdString(rig.appFolder.substr(0, rig.appFolder.rfind('/'))));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.setProgram(DIRTALLY_GUI_PATH);
    second.start();
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 15000);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!w.isMinimized());
    QVERIFY(w.isVisible());
#endif
}

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
