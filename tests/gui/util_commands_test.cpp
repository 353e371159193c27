// Delete, View list, Contents, Email me, Web page and About in the main
// window, with scripted dialogs and a launcher that records what it was
// given.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "../faulty_file_system.h"
#include "gui_fixture.h"
#include "shell/panel.h"
#include "util/home_page.h"
#include "util/wav_info.h"

using namespace dirtally;
using namespace dirtally::testing;

namespace fs = std::filesystem;

// Exercises the main window's utility commands through menu actions and click handlers. Scripted
// dialogs supply the answers, a recording launcher captures what would open, and a faulty file
// system forces delete failures.
class UtilCommandsTest : public QObject {
    Q_OBJECT
  private slots:
    void deleteCancelledTouchesNothing();
    void deleteWithNothingSelectedAsksAndRereadsThePane();
    void deleteRemovesSelectedFilesSkippingFailuresAndKeepsTheWindow();
    void statusPanelSaysHowManyFilesADeleteRemoved();
    void viewListFromTheMenuWhileTheButtonIsDisabled();
    void viewListWithoutAFileDoesNothing();
    void contentsOpensTheHelpText();
    void emailAndWebOpenTheHomePage();
    void aViewerOrBrowserThatCannotStartIsReported();
    void aboutClosesByItselfWithNoAudioDevice();
    void closingTheWindowDuringAboutEndsItCleanly();
};

namespace {

// File names in the pane, in the order w.files() lists them.
QStringList paneNames(Form1& w) {
    QStringList names;
    for (const FileEntry& f : w.files())
        names << QString::fromStdString(f.name);
    return names;
}

// Row of name in the pane, or -1 when it is not listed.
int rowOf(Form1& w, const std::string& name) {
    const auto& files = w.files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

void UtilCommandsTest::deleteCancelledTouchesNothing() {
    WindowRig rig;
    writeBytes(rig.root + "/a.zip", "a");
    writeBytes(rig.root + "/b.txt", "b");
    Form1& w = rig.open();
    w.setDirectory(rig.root);
    w.setSelectedFiles({0, 1});
    // Cancel answers the confirmation, so nothing may be removed.
    rig.dialogs.okCancelAnswers = {false};

    w.deleteItem->trigger();

    QCOMPARE(rig.dialogs.okCancelQuestions, std::vector<std::string>{"Delete all files selected?"});
    QVERIFY(fs::exists(rig.root + "/a.zip"));
    QVERIFY(fs::exists(rig.root + "/b.txt"));
    // Even the selection survives a cancelled delete.
    QCOMPARE(w.selectedFiles(), (std::vector<int>{0, 1}));
}

void UtilCommandsTest::deleteWithNothingSelectedAsksAndRereadsThePane() {
    WindowRig rig;
    writeBytes(rig.root + "/a.zip", "a");
    Form1& w = rig.open();
    w.setDirectory(rig.root);
    w.setSelectedFiles({});
    w.Text1->setPlainText("kept");
    // A file that appears behind the pane's back shows up once the pane is re-read.
    writeBytes(rig.root + "/new.zip", "n");
    rig.dialogs.okCancelAnswers = {true};

    // With nothing selected the confirmation is still asked once; confirming removes nothing but
    // re-reads the pane, which brings in new.zip and leaves Text1 alone.
    w.delete_Click();

    QCOMPARE(rig.dialogs.okCancelQuestions.size(), std::size_t(1));
    QVERIFY(fs::exists(rig.root + "/a.zip"));
    QCOMPARE(paneNames(w), (QStringList{"a.zip", "new.zip"}));
    QCOMPARE(w.Text1->toPlainText(), QString("kept"));
}

void UtilCommandsTest::deleteRemovesSelectedFilesSkippingFailuresAndKeepsTheWindow() {
    WindowRig rig;
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip"})
        writeBytes(rig.root + "/" + name, name);
    // On POSIX, removing a file needs write access to its folder, not to the file, so this
    // read-only file is still expected to go.
    fs::permissions(rig.root + "/a.zip", fs::perms::owner_read);  // read-only
    Form1& w = rig.open();
    w.setDirectory(rig.root);
    w.setSelectedFiles({rowOf(w, "a.zip"), rowOf(w, "b.zip"), rowOf(w, "c.zip")});
    w.File1_Click();
    w.Text1->setPlainText("description of c.zip");
    w.setSaveDizEnabled(true);
    const std::string currentFile = w.state().currentFilePath;
    // b.zip disappears after the pane was read, so it is counted as no longer there, not as a
    // failure.
    fs::remove(rig.root + "/b.zip");  // vanished after the pane was read
    rig.dialogs.okCancelAnswers = {true};

    w.delete_Click();

    QVERIFY(!fs::exists(rig.root + "/a.zip"));
    QVERIFY(!fs::exists(rig.root + "/c.zip"));
    QVERIFY(fs::exists(rig.root + "/d.zip"));
    QCOMPARE(paneNames(w), QStringList{"d.zip"});
    // Nothing else in the window changed, though it names a deleted file;
    // the status panel says how many went.
    QCOMPARE(w.Text1->toPlainText(), QString("description of c.zip"));
    QVERIFY(w.Command1->isEnabled());
    QVERIFY(w.sdiz->isEnabled());
    QCOMPARE(w.state().currentFilePath, currentFile);
    // a.zip and c.zip went and b.zip was already gone: 2 of 3, and no error dialog.
    QCOMPARE(w.SSPanel1->text(), QString("deleted 2 of 3 files; 1 no longer there"));
    QVERIFY(rig.dialogs.errors.empty());
}

void UtilCommandsTest::statusPanelSaysHowManyFilesADeleteRemoved() {
    // Table of cases: which rows to select, which removals to refuse with EACCES, and the exact
    // status text expected.
    struct Case {
        std::vector<std::string> selected;
        std::vector<std::string> refused;  // the file system refuses to remove these
        QString status;                    // "ROOT" stands for the folder
    };
    const std::vector<Case> cases = {
        {{"a.zip"}, {}, "deleted 1 of 1 file"},
        {{"a.zip", "b.zip", "c.zip"}, {}, "deleted 3 of 3 files"},
        {{}, {}, "no file selected: nothing deleted"},
        {{"a.zip", "b.zip", "c.zip"},
         {"b.zip", "c.zip"},
         "deleted 1 of 3 files; 2 could not be deleted: ROOT/b.zip: cannot delete: Permission "
         "denied (and 1 "
         "more)"},
    };
    for (const Case& c : cases) {
        WindowRig rig;
        FaultyFileSystem faults;
        // The faulty file system is installed on the rig before the window is opened.
        rig.fileSystem = &faults;
        for (const char* name : {"a.zip", "b.zip", "c.zip"})
            writeBytes(rig.root + "/" + name, name);
        for (const std::string& name : c.refused)
            faults.fail(FaultyFileSystem::Call::Remove, rig.root + "/" + name, EACCES);
        Form1& w = rig.open();
        w.setDirectory(rig.root);
        std::vector<int> rows;
        for (const std::string& name : c.selected)
            rows.push_back(rowOf(w, name));
        w.setSelectedFiles(rows);
        rig.dialogs.okCancelAnswers = {true};
        w.deleteItem->trigger();
        QString status = c.status;
        // ROOT in the expected text becomes this rig's folder, which differs for every case.
        status.replace("ROOT", QString::fromStdString(rig.root));
        QCOMPARE(w.SSPanel1->text(), status);
    }
}

void UtilCommandsTest::viewListFromTheMenuWhileTheButtonIsDisabled() {
    WindowRig rig;
    const std::string lists = rig.root + "/my lists";
    // The folder name contains a space, so the launched path shows that no quoting is added.
    writeBytes(lists + "/dirtally.txt", "\r\nlist\r\n");
    makeDir(rig.root + "/elsewhere");
    Form1& w = rig.open();
    w.setDirectory(lists);
    QVERIFY(w.Command6->isEnabled());
    w.setDirectory(rig.root + "/elsewhere");
    // Outside the list's folder the button is disabled, yet lastListPath still remembers the list.
    QVERIFY(!w.Command6->isEnabled());
    QCOMPARE(w.state().lastListPath, lists + "/dirtally.txt");

    // The menu item opens the remembered list even though the button is off.
    w.viewl->trigger();

    // One argument, spaces and all, no quoting.
    QCOMPARE(rig.launcher.files, std::vector<std::string>{lists + "/dirtally.txt"});
    QVERIFY(rig.launcher.urls.empty());
}

void UtilCommandsTest::viewListWithoutAFileDoesNothing() {
    WindowRig rig;
    Form1& w = rig.open();
    w.state().lastListPath.clear();
    // An empty path, then a path to a missing file: neither launches anything or reports an error.
    w.Command6_Click();
    w.state().lastListPath = rig.root + "/gone/dirtally.txt";
    w.Command6_Click();
    QVERIFY(rig.launcher.files.empty());
    QVERIFY(rig.dialogs.errors.empty());
}

void UtilCommandsTest::contentsOpensTheHelpText() {
    // Run from the build tree, the help text sits next to this program;
    // run from an installed prefix (the install test does that), it is the
    // one in <prefix>/share/dirtally.
    const QByteArray installed = qgetenv("DIRTALLY_EXPECT_HELP");
    // DIRTALLY_EXPECT_HELP, when set, names the help file; otherwise it is Contents.txt next to
    // this test program.
    const std::string expected =
        installed.isEmpty() ? QCoreApplication::applicationDirPath().toStdString() + "/Contents.txt"
                            : installed.toStdString();
    // Fails early if the help text is not where it is expected, before any window is made.
    QVERIFY(QFile::exists(QString::fromStdString(expected)));
    WindowRig rig;
    Form1& w = rig.open();

    w.contents->trigger();

    QCOMPARE(rig.launcher.files, std::vector<std::string>{expected});
}

void UtilCommandsTest::emailAndWebOpenTheHomePage() {
    WindowRig rig;
    Form1& w = rig.open();
    w.email->trigger();
    w.web->trigger();
    const std::string home(kHomePageUrl);
    // Both menu items open the same home page URL, in that order, and no file.
    QCOMPARE(rig.launcher.urls, (std::vector<std::string>{home, home}));
    QVERIFY(rig.launcher.files.empty());
}

void UtilCommandsTest::aViewerOrBrowserThatCannotStartIsReported() {
    // Refuses every request, so each command must take its error path.
    struct NoLauncher : Launcher {
        bool openFile(const std::string&) override { return false; }
        bool openUrl(const std::string&) override { return false; }
    } none;
    WindowRig rig;
    writeBytes(rig.root + "/dirtally.txt", "list");
    // Built directly with the refusing launcher in place of rig.open(), so Form_Load is called by
    // hand.
    Form1 w(Form1Environment{rig.appFolder, &rig.dialogs, &none});
    w.Form_Load();
    w.state().lastListPath = rig.root + "/dirtally.txt";

    w.viewl->trigger();
    w.contents->trigger();
    w.web->trigger();

    // One error each for the list, the help text and the home page, each message ending with what
    // could not be opened.
    QCOMPARE(rig.dialogs.errors.size(), std::size_t(3));
    QVERIFY(QString::fromStdString(rig.dialogs.errors[0]).endsWith("/dirtally.txt"));
    QVERIFY(QString::fromStdString(rig.dialogs.errors[1]).endsWith("/Contents.txt"));
    QVERIFY(QString::fromStdString(rig.dialogs.errors[2])
                .endsWith(QString::fromUtf8(kHomePageUrl.data(), int(kHomePageUrl.size()))));
}

void UtilCommandsTest::aboutClosesByItselfWithNoAudioDevice() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    bool boxShown = false;
    // Fires 300 ms into About and records whether a visible Form2 top-level widget exists.
    QTimer::singleShot(300, &w, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "Form2" && top->isVisible())
                boxShown = true;
        }
    });
    {
        // Without audio the box closes by itself; a box that stays is a hang.
        const HangWatchdog watchdog(4 * kLongestSoundWait, "About");
        // The action returns only once the box has closed; the watchdog fails the test if it never
        // does.
        w.about->trigger();
    }

    QVERIFY(boxShown);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QVERIFY(!(top->objectName() == "Form2" && top->isVisible()));
    }
    // The main window stays up after About.
    QVERIFY(w.isVisible());
}

void UtilCommandsTest::closingTheWindowDuringAboutEndsItCleanly() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    // The close box is not user input: it reaches the window during About.
    QTimer::singleShot(300, &w, [&] { w.close(); });
    // About must end when its main window closes under it.
    w.about->trigger();
    QVERIFY(!w.isVisible());
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QVERIFY(!(top->objectName() == "Form2" && top->isVisible()));
    }
    // The settings file exists afterwards, so closing during About still ran the shutdown that
    // writes it.
    QVERIFY(QFile::exists(QString::fromStdString(rig.settingsPath())));
}

int main(int argc, char** argv) {
    // Whatever audio the machine has, these tests run without it.
    qputenv("PULSE_SERVER", "unix:/nonexistent/dirtally-test");
    // The PULSE_SERVER setting above comes before the QApplication and the tests are created.
    QApplication app(argc, argv);
    UtilCommandsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "util_commands_test.moc"
