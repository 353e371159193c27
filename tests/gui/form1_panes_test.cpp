// Start-up, shut-down and the browsing panes of the main window.

#include <sys/stat.h>

#include <QAction>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "gui_fixture.h"
#include "platform/file_system.h"
#include "shell/panel.h"

using namespace dirtally;
using namespace dirtally::testing;

class Form1PanesTest : public QObject {
    Q_OBJECT
  private slots:
    void startFolderFromTheSettingsFile_data();
    void startFolderFromTheSettingsFile();
    void settingsRoundTripAndShutdownCleanup();
    void viewListProbeAndLastListPath();
    void directoryChangeClearsTheEditorAndSaveDiz();
    void directoryPaneShowsTheChainAndItsSubdirectories();
    void fileClickTakesTheLastSelectedFile();
};

// Each row names whether a settings file is written, what it holds and whether the window should
// open in the directory it names. Any row with false in the last column expects the default
// folder.
void Form1PanesTest::startFolderFromTheSettingsFile_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("content");  // "%d" stands for an existing directory
    QTest::addColumn<bool>("opensThere");

    QTest::newRow("missing") << false << "" << false;
    QTest::newRow("one line") << true << "%d\r\n" << true;
    QTest::newRow("no line end") << true << "%d" << true;
    // Only the first CRLF-ended line is read. The later lines, one of them a path that does not
    // exist, do not change the start folder.
    QTest::newRow("extra lines ignored") << true << "%d\r\n/nowhere\r\nmore" << true;
    QTest::newRow("empty") << true << "" << false;
    // "%d/gone" is never created, so the line names a missing directory and the window falls back.
    QTest::newRow("removed directory") << true << "%d/gone\r\n" << false;
    // "tree" does exist, but only inside the temporary directory. A path that is not absolute is
    // not taken as the start folder.
    QTest::newRow("relative path") << true << "tree\r\n" << false;
    // A lone LF stays inside the line, so this line names no directory.
    QTest::newRow("LF line ends") << true << "%d\n/other\n" << false;
}

// The start folder is checked in three places: the window's directory, the state's current file
// path, and the full path stored as bytes under Qt::UserRole on the directory pane's current item.
// All three must agree, whichever folder was chosen.
void Form1PanesTest::startFolderFromTheSettingsFile() {
    QFETCH(bool, present);
    QFETCH(QString, content);
    QFETCH(bool, opensThere);
    WindowRig rig;
    const std::string start = rig.root + "/Zips/New";  // case is kept
    makeDir(start);
    // In the "missing" row no settings file is written at all. In every other row, every "%d" is
    // replaced with the real directory before the bytes are written.
    if (present)
        writeBytes(rig.settingsPath(),
                   content.replace("%d", QString::fromStdString(start)).toStdString());

    Form1& w = rig.open();
    const std::string expected = opensThere ? start : defaultFolder();
    QCOMPARE(w.directory(), expected);
    QCOMPARE(w.state().currentFilePath, expected);
    QCOMPARE(w.Dir1->currentItem()->data(0, Qt::UserRole).toByteArray().toStdString(), expected);
}

// Shut-down has three jobs. It rewrites the settings file with the current directory. It deletes
// the scratch description in the application folder. It deletes list backups, but only in the
// directory that is current at close.
void Form1PanesTest::settingsRoundTripAndShutdownCleanup() {
    WindowRig rig;
    const std::string first = rig.root + "/First";
    const std::string last = rig.root + "/Last Dir";
    makeDir(first);
    writeBytes(rig.settingsPath(), first + "\r\nextra line\r\n");
    // Two spellings of the backup name, one of them read-only, are both expected to go.
    writeBytes(last + "/DirTally.BAK", "old list");
    writeBytes(last + "/dirtally.bak", "older list");
    writeBytes(last + "/keep.txt", "x");
    // The same backup name in the start directory must survive, because that directory is no
    // longer current when the window closes.
    writeBytes(first + "/dirtally.bak", "not the last directory's");
    const std::string scratch = rig.appFolder + "/file_id.diz";
    // The scratch file is made read-only, so the window must delete it even without write
    // permission on the file itself.
    writeBytes(scratch, "scratch");
    ::chmod(scratch.c_str(), 0444);
    ::chmod((last + "/dirtally.bak").c_str(), 0444);

    Form1& w = rig.open();
    QCOMPARE(w.directory(), first);
    w.setDirectory(last);
    w.close();

    QCOMPARE(readBytes(rig.settingsPath()), last + "\r\n");
    QVERIFY(!fileExists(scratch));
    QVERIFY(!fileExists(last + "/DirTally.BAK"));
    QVERIFY(!fileExists(last + "/dirtally.bak"));
    QVERIFY(fileExists(last + "/keep.txt"));
    QVERIFY(fileExists(first + "/dirtally.bak"));

    // Shut-down runs once, however often the window is closed.
    writeBytes(rig.settingsPath(), first + "\r\n");
    w.close();
    QCOMPARE(readBytes(rig.settingsPath()), first + "\r\n");

    // The next start opens where the last one closed.
    Form1 again({rig.appFolder, &rig.dialogs, &rig.launcher});
    // The settings are written after construction and before Form_Load. This shows they are read
    // at load time, not in the constructor.
    writeBytes(rig.settingsPath(), last + "\r\n");
    again.Form_Load();
    QCOMPARE(again.directory(), last);
}

void Form1PanesTest::viewListProbeAndLastListPath() {
    WindowRig rig;
    const std::string withList = rig.root + "/lists";
    const std::string twoLists = rig.root + "/two";
    const std::string without = rig.root + "/plain";
    writeBytes(withList + "/DirTally.txt", "list");
    writeBytes(twoLists + "/dirtally.txt", "second in listing order");
    writeBytes(twoLists + "/DIRTALLY.TXT", "first in listing order");
    writeBytes(without + "/a.zip", "x");
    writeBytes(rig.settingsPath(), withList + "\r\n");

    Form1& w = rig.open();
    // The View List button follows whether the current directory holds a list. lastListPath keeps
    // the last list found, even after moving to a directory without one.
    QVERIFY(w.Command6->isEnabled());
    QCOMPARE(w.state().lastListPath, withList + "/DirTally.txt");

    w.setDirectory(without);
    QVERIFY(!w.Command6->isEnabled());
    QCOMPARE(w.state().lastListPath, withList + "/DirTally.txt");
    // The menu item opens the last list even with the button disabled.
    w.viewl->trigger();
    // The recording launcher keeps every path it was asked to open, so exactly one entry means one
    // open.
    QCOMPARE(rig.launcher.files, std::vector<std::string>{withList + "/DirTally.txt"});

    w.setDirectory(twoLists);
    QVERIFY(w.Command6->isEnabled());
    QCOMPARE(w.state().lastListPath, twoLists + "/DIRTALLY.TXT");

    // A last list that has gone away opens nothing, without a word.
    QVERIFY(removeFile(twoLists + "/DIRTALLY.TXT"));
    // After the file is removed, the click adds nothing to the launcher. No error is recorded in
    // the scripted dialogs either.
    w.Command6->click();
    QCOMPARE(rig.launcher.files.size(), std::size_t{1});
    QVERIFY(rig.dialogs.errors.empty());
}

void Form1PanesTest::directoryChangeClearsTheEditorAndSaveDiz() {
    WindowRig rig;
    makeDir(rig.root + "/a");
    makeDir(rig.root + "/b");
    writeBytes(rig.settingsPath(), rig.root + "/a\r\n");
    Form1& w = rig.open();

    w.Text1->setPlainText("unsaved description");
    w.setSaveDizEnabled(true);
    QVERIFY(w.Command1->isEnabled() && w.sdiz->isEnabled());
    w.setDirectory(rig.root + "/b");
    QCOMPARE(w.Text1->toPlainText(), "");
    QVERIFY(!w.Command1->isEnabled());
    QVERIFY(!w.sdiz->isEnabled());

    // Refresh re-reads the file pane and clears the editor too.
    writeBytes(rig.root + "/b/new.zip", "x");
    w.Text1->setPlainText("text");
    w.refresh->trigger();
    QCOMPARE(w.files().size(), std::size_t{1});
    QCOMPARE(w.Text1->toPlainText(), "");

    // A directory that vanished sends the panes to the default folder.
    w.setDirectory(rig.root + "/gone");
    QCOMPARE(w.directory(), defaultFolder());
}

void Form1PanesTest::directoryPaneShowsTheChainAndItsSubdirectories() {
    WindowRig rig;
    const std::string here = rig.root + "/Music";
    // Three subdirectories are made. The hidden one must not be listed. "alpha" comes before
    // "Beta", so the order ignores case: in plain byte order 'B' (66) would sort before 'a' (97).
    makeDir(here + "/Beta");
    makeDir(here + "/alpha");
    makeDir(here + "/.hidden");
    writeBytes(rig.settingsPath(), here + "\r\n");
    Form1& w = rig.open();

    // From "/" down to the current directory, one level per item.
    QTreeWidgetItem* item = w.Dir1->topLevelItem(0);
    QCOMPARE(w.Dir1->topLevelItemCount(), 1);
    QCOMPARE(item->text(0), "/");
    QStringList chain;
    // The walk always takes child(0). This works only if each ancestor item's first child is the
    // next level of the chain. It stops at the current item or at an item with no children.
    while (item->childCount() > 0 && item != w.Dir1->currentItem()) {
        item = item->child(0);
        chain << item->text(0);
    }
    QCOMPARE(item, w.Dir1->currentItem());
    // The item texts, joined with "/" after a leading "/", must rebuild the current directory
    // exactly.
    QCOMPARE(QString::fromStdString(here), "/" + chain.join('/'));
    QCOMPARE(item->childCount(), 2);
    QCOMPARE(item->child(0)->text(0), "alpha");
    QCOMPARE(item->child(1)->text(0), "Beta");

    // Activating a sub-directory enters it; activating a parent goes up.
    emit w.Dir1->itemActivated(item->child(1), 0);
    QCOMPARE(w.directory(), here + "/Beta");
    QTreeWidgetItem* parent = w.Dir1->currentItem()->parent();
    emit w.Dir1->itemActivated(parent, 0);
    QCOMPARE(w.directory(), here);
}

void Form1PanesTest::fileClickTakesTheLastSelectedFile() {
    WindowRig rig;
    const std::string here = rig.root + "/zips";
    // The file names mix case, so the pane's order is a.zip, B.zip, c.ZIP, d.zip. That gives index
    // 2 to c.ZIP.
    for (const char* name : {"a.zip", "B.zip", "c.ZIP", "d.zip"})
        writeBytes(here + "/" + name, "x");
    writeBytes(rig.settingsPath(), here + "\r\n");
    Form1& w = rig.open();
    QCOMPARE(w.files().size(), std::size_t{4});

    // The order given is {0, 2, 1}, yet the panel shows c.ZIP, which is index 2. The file taken is
    // the highest selected row, not the last index in the call. selectedFiles() comes back in
    // ascending order.
    w.setSelectedFiles({0, 2, 1});
    QCOMPARE(w.SSPanel1->text(), "c.ZIP");
    QCOMPARE(w.state().currentFilePath, here + "/c.ZIP");
    QCOMPARE(w.selectedFiles(), (std::vector<int>{0, 1, 2}));

    // Nothing selected: the directory with an empty name.
    w.setSelectedFiles({});
    QCOMPARE(w.SSPanel1->text(), "");
    QCOMPARE(w.state().currentFilePath, here + "/");
}

QTEST_MAIN(Form1PanesTest)
#include "form1_panes_test.moc"
