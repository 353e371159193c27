// SIGTERM, SIGHUP and SIGINT close DirTally the way Exit does: the settings
// written, the scratch and backup files removed, a running list aborted and
// its file closed.

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest>
#include <filesystem>

#include "../zip_fixture.h"
#include "gui_fixture.h"
#include "platform/file_system.h"
#include "shell/single_instance.h"
#include "shell/termination_signals.h"

using namespace dirtally;
using namespace dirtally::testing;

// Each in-process test connects TerminationSignals::received to Form1::closeForSignal, raises the
// signal from inside a running operation through onYield, and then checks the aborted work and the
// shutdown. The last test instead signals a separately started program.
class TerminationSignalsTest : public QObject {
    Q_OBJECT
  private slots:
    void signalDuringAListRunClosesTheWindow_data();
    void signalDuringAListRunClosesTheWindow();
    void signalDuringASaveAbortsIt();
    void signalClosesTheProgram_data();
    void signalClosesTheProgram();
};

namespace {

// Shared by both _data functions: one row per signal, so each of those tests runs three times with
// signalNumber set to SIGTERM, SIGHUP or SIGINT.
void addSignalRows() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

// Whether this process holds a descriptor open on path.
bool holdsOpen(const std::string& path) {
    // Each entry in /proc/self/fd is a symlink to the file its descriptor refers to, so this
    // matches path against what the kernel reports. The match is lexical, so path must be written
    // in that same absolute form.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With the error_code overload, a descriptor that closes during the scan makes
        // read_symlink return an empty path and not throw; that entry simply does not match.
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error) == path)
            return true;
    }
    return false;
}

}  // namespace

void TerminationSignalsTest::signalDuringAListRunClosesTheWindow_data() {
    addSignalRows();
}

void TerminationSignalsTest::signalDuringAListRunClosesTheWindow() {
    QFETCH(int, signalNumber);
    WindowRig rig;
    // Six directories, d0 to d5, each holding four files; d5 is the one an aborted list is later
    // expected to lack.
    for (int d = 0; d < 6; ++d) {
        for (int f = 0; f < 4; ++f)
            writeBytes(rig.root + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                       "x");
    }
    // The settings line points the panes at the tree; the check after shutdown expects the
    // rewritten line to still start with this root.
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    // A scratch file in the application folder, which shutdown must remove.
    writeBytes(rig.appFolder + "/file_id.diz", "scratch");
    const std::string list = rig.temp.file("list.txt");
    // Scripted answers for the run: the chooser returns the list path, and the title "Run" later
    // shows up in the list as "Run  -  ".
    rig.dialogs.listFiles.push_back(list);
    rig.dialogs.titles.push_back(std::string("Run"));
    Form1& w = rig.open();
    w.show();
    TerminationSignals termination;
    QVERIFY(termination.installed());
    connect(&termination, &TerminationSignals::received, &w, &Form1::closeForSignal);

    bool listWasOpen = false;
    // Called at each pause of the run; only pause 5 acts. It first records that the list file is
    // open, so the later closed check cannot pass just because the file was never opened.
    w.onYield = [&](int n) {
        if (n != 5)
            return;
        listWasOpen = holdsOpen(list);
        ::raise(signalNumber);
        // The notifier reports the signal at the run's next pause.
        QTRY_VERIFY(w.closingForSignal());
    };
    // The whole list run happens inside this call, so every check below sees the state after the
    // abort.
    w.Command4_Click();

    QVERIFY(listWasOpen);
    // The descriptor seen at pause 5 is gone, so the abort closed the list file.
    QVERIFY(!holdsOpen(list));
    QCOMPARE(termination.lastSignal(), signalNumber);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.state().busy);
    QVERIFY(!w.state().listRunning);
    // Aborted: the list holds the title and not every directory.
    const std::string written = readBytes(list);
    QVERIFY(written.find("Run  -  ") != std::string::npos);
    // On failure QVERIFY2 prints the whole list, showing how far the run got.
    QVERIFY2(written.find("/d5") == std::string::npos, written.c_str());
    // The finished list is not passed to the launcher for viewing.
    QVERIFY(rig.launcher.files.empty());  // nobody is left to read it
    // Shut-down ran: the settings line names where the panes were, the
    // scratch file is gone.
    const std::string settings = readBytes(rig.settingsPath());
    // rfind(root, 0) == 0 is a starts-with test.
    QVERIFY2(settings.rfind(rig.root, 0) == 0 && settings.ends_with("\r\n"), settings.c_str());
    QVERIFY(!fileExists(rig.appFolder + "/file_id.diz"));
}

void TerminationSignalsTest::signalDuringASaveAbortsIt() {
    WindowRig rig;
    // Four archives, each with a single FILE_ID.DIZ reading "old\r\n".
    const std::vector<std::string> names = {"a.zip", "b.zip", "c.zip", "d.zip"};
    for (const std::string& name : names)
        makeZip(rig.root + "/" + name, {{"FILE_ID.DIZ", "old\r\n"}});
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    Form1& w = rig.open();
    w.show();
    // Double-clicking row 0 loads a.zip's description. The text is then replaced and all four rows
    // selected, so the save targets every archive.
    w.setSelectedFiles({0});
    w.File1_DblClick();
    w.Text1->setPlainText("new");
    w.setSelectedFiles({0, 1, 2, 3});
    TerminationSignals termination;
    QVERIFY(termination.installed());
    connect(&termination, &TerminationSignals::received, &w, &Form1::closeForSignal);

    bool raised = false;
    // The raised flag limits the signal to the first pause of the save; later pauses just return.
    w.onYield = [&](int) {
        if (raised)
            return;
        raised = true;
        ::raise(SIGTERM);
        QTRY_VERIFY(w.closingForSignal());
    };
    w.Command1_Click();
    QVERIFY(raised);

    QVERIFY(!w.isVisible());
    QVERIFY(!w.state().busy);
    QVERIFY(!w.state().saveRunning);
    // Aborted: every archive whole, the last ones never reached.
    int saved = 0;
    for (const std::string& name : names) {
        const auto members = readZip(rig.root + "/" + name);
        // Each archive must still read back with exactly one member, so an archive left
        // half-written by the abort fails here.
        QVERIFY2(members && members->size() == 1, name.c_str());
        const std::string& text = members->front().bytes;
        QVERIFY2(text == "old\r\n" || text == "new\r\n", text.c_str());
        // A saved archive holds the new text with "\r\n" appended.
        saved += text == "new\r\n" ? 1 : 0;
    }
    // Fewer than four saved shows the save stopped early; d.zip, the last, must be untouched.
    QVERIFY(saved < 4);
    QCOMPARE(readZip(rig.root + "/d.zip")->front().bytes, "old\r\n");
    // The settings file still holds exactly the bytes written before the window opened.
    QCOMPARE(readBytes(rig.settingsPath()), rig.root + "\r\n");
    QVERIFY(!fileExists(rig.appFolder + "/file_id.diz"));
}

void TerminationSignalsTest::signalClosesTheProgram_data() {
    addSignalRows();
}

void TerminationSignalsTest::signalClosesTheProgram() {
#ifndef DIRTALLY_GUI_PATH
    QSKIP("the window program is not built");
#else
    QFETCH(int, signalNumber);
    QTemporaryDir temp;
    const std::string home = temp.path().toStdString() + "/home";
    const std::string tree = home + "/zips";
    const std::string appFolder = temp.path().toStdString() + "/config/dirtally";
    makeDir(home);
    makeDir(tree);
    QDir().mkpath(QString::fromStdString(appFolder));
    // Lines after the first are dropped when the settings are written.
    writeBytes(appFolder + "/DirTally.ini", tree + "\r\nleft from an old version\r\n");
    // Both the scratch file and the backup in the tree must be gone after the signal-driven
    // shutdown.
    writeBytes(appFolder + "/file_id.diz", "scratch");
    writeBytes(tree + "/dirtally.bak", "backup");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Configuration and home both live inside the temporary folder, and the offscreen platform
    // lets the program run without a display.
    env.insert("XDG_CONFIG_HOME", temp.path() + "/config");
    env.insert("HOME", QString::fromStdString(home));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.setProgram(DIRTALLY_GUI_PATH);
    program.start();
    QVERIFY(program.waitForStarted());
    // Up once its window answers a second start.
    SingleInstance probe(QString::fromStdString(appFolder));
    QVERIFY(probe.askPrimaryToRaise(15000));

    // The signal is sent to the child's process id, not to this test process.
    QVERIFY(::kill(static_cast<pid_t>(program.processId()), signalNumber) == 0);
    // On timeout the child is killed, so no stray program outlives the failed test.
    if (!program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished();
        QFAIL("the program did not end after the signal");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // The program ends normally with 128 plus the signal number: SIGTERM (15) gives 143, SIGHUP
    // (1) gives 129 and SIGINT (2) gives 130.
    QCOMPARE(program.exitCode(), 128 + signalNumber);
    // The settings keep only the first line; the "left from an old version" line written earlier
    // is gone.
    QCOMPARE(readBytes(appFolder + "/DirTally.ini"), tree + "\r\n");
    QVERIFY(!fileExists(appFolder + "/file_id.diz"));
    QVERIFY(!fileExists(tree + "/dirtally.bak"));
#endif
}

QTEST_MAIN(TerminationSignalsTest)
#include "termination_signals_test.moc"
