// A list run driven through the main window, with scripted dialogs.

#include <unistd.h>

#include <cerrno>

#include <QAction>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <filesystem>

#include "../faulty_file_system.h"
#include "../zip_fixture.h"
#include "gui_fixture.h"
#include "shell/form4.h"
#include "shell/panel.h"
#include "shell/qt_dialogs.h"

using namespace dirtally;
using namespace dirtally::testing;

class Form1ListRunTest : public QObject {
    Q_OBJECT
  private slots:
    void runWritesTheListAndRestoresTheWindow();
    void listFormatFollowsTheChosenTypeAndTicksAddToTheText();
    void runningStateWhileTheWalkYields();
    void cancelledChooserStartsNoRun();
    void existingListIsAppendedOrReplaced();
    void abortAtAChosenYield_data();
    void abortAtAChosenYield();
    void walkMovesThePanesWithTheirSideEffects();
    void readOnlyDriveIsRefused();
    void walkEndedByAFullDiskShowsTheReason();
    void directoryGoneDuringTheWalkIsReported();
    void shortcutsWithoutATargetAreCountedUnderDone();
    void unreadableDescriptionFilesAreNamedUnderDone();
    void missingTagModuleIsShownInTheStatusPanel();
    void aFileOfTheFilePaneIsNotLoadedDuringARun();
    void closingTheWindowWhileTheTitleIsAskedCallsTheRunOff();
    void anExistingWebPageIsReplacedOnlyAfterAQuestion();
    void progressCountsTheFoldersAndIsResetAtTheEnd_data();
    void progressCountsTheFoldersAndIsResetAtTheEnd();
    void notesAndTheStatusAreReadableWhole();
};

namespace {

const QString kDone = "\n                 -Done-";

// Three directories with two files each.
void makeTree(const std::string& root) {
    // Builds the root and two subfolders, each holding a 1-byte and a 2-byte file: 3 folders, 6
    // files and 3 × (1 + 2) = 9 bytes in all, with "2 files, 3 bytes" per folder, which are the
    // totals the format test looks for.
    for (const char* dir : {"", "/sub1", "/sub2"}) {
        writeBytes(root + dir + "/one.txt", "1");
        writeBytes(root + dir + "/two.txt", "22");
    }
}

// The window in its idle state, as every run must leave it.
void verifyIdle(Form1& w) {
    // Each check matches one the running-state test makes while busy, so together they prove the
    // run put back everything it changed.
    QCOMPARE(w.Command4->text(), "&Make list");
    QVERIFY(!w.Command1->isEnabled());
    QVERIFY(w.Command5->isEnabled());
    QVERIFY(w.Command6->isEnabled());
    QVERIFY(w.Text1->isEnabled());
    QVERIFY(w.File1->isEnabled());
    QVERIFY(!w.sdiz->isEnabled());
    QVERIFY(w.options->menuAction()->isEnabled());
    QVERIFY(w.file->menuAction()->isEnabled());
    QVERIFY(w.help->menuAction()->isEnabled());
    QVERIFY(w.mlist->isEnabled());
    // The busy flag is cleared and the list path emptied, so a following run starts from nothing.
    QVERIFY(!w.state().busy);
    QVERIFY(w.state().listFilePath.empty());
    // No override cursor may be left on the stack: every cursor the run pushes must have been
    // popped, however the run ended.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

}  // namespace

// A list file named .html or .json gets that format and opens in the
// desktop's viewer for it; the text list's ticks start off and change it.
void Form1ListRunTest::listFormatFollowsTheChosenTypeAndTicksAddToTheText() {
    WindowRig rig;
    makeTree(rig.root);
    // The settings file's one line is the start directory; the run tests later expect
    // w.directory() to equal the root.
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    Form1& w = rig.open();
    w.show();
    QVERIFY(!w.utf8->isChecked() && !w.totals->isChecked());

    const std::string page = rig.temp.file("list.html");
    const std::string data = rig.temp.file("list.json");
    const std::string text = rig.temp.file("list.txt");
    // Each Command4 click takes the next list file and title from these queues, so the three runs
    // below write page, data and text in that order.
    for (const std::string& list : {page, data, text}) {
        rig.dialogs.listFiles.push_back(list);
        rig.dialogs.titles.push_back(std::string("CD"));
    }
    w.Command4->click();
    w.Command4->click();
    // Both ticks are turned on only after the HTML and JSON runs, so they can affect only the text
    // list.
    w.totals->trigger();
    w.utf8->trigger();
    QVERIFY(w.utf8->isChecked() && w.totals->isChecked());
    w.Command4->click();

    // The launcher records each finished list in the order the runs wrote them.
    QCOMPARE(rig.launcher.files, (std::vector<std::string>{page, data, text}));
    const std::string html = readBytes(page);
    // rfind with position 0 is a starts-with test: the page must begin with the doctype.
    QVERIFY2(html.rfind("<!DOCTYPE html>", 0) == 0, html.substr(0, 80).c_str());
    // The page's embedded data holds the 3, 6, 9 totals even though the totals tick was off for
    // that run.
    QVERIFY(html.find("\"total\":[3,6,9]}") != std::string::npos);
    const std::string json = readBytes(data);
    QVERIFY2(json.rfind("{\"type\":\"list\",", 0) == 0, json.substr(0, 80).c_str());
    QVERIFY(json.find("{\"type\":\"total\",\"folders\":3,\"files\":6,\"bytes\":9}\n") !=
            std::string::npos);
    const std::string list = readBytes(text);
    // One folder's subtotal from makeTree, in CRLF lines; it is present only because totals is now
    // ticked.
    QVERIFY2(list.find("\r\n2 files, 3 bytes\r\n") != std::string::npos, list.c_str());
    QVERIFY2(list.ends_with("\r\nTotal: 3 folders, 6 files, 9 bytes\r\n"), list.c_str());
    verifyIdle(w);
}

void Form1ListRunTest::runWritesTheListAndRestoresTheWindow() {
    WindowRig rig;
    makeTree(rig.root);
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    // A space in the name and a subfolder of the temp area, so the path is taken as given.
    const std::string list = rig.temp.file("out/My List.txt");
    makeDir(rig.temp.file("out"));
    rig.dialogs.listFiles.push_back(list);
    rig.dialogs.titles.push_back(std::string("Shareware CD 3"));
    Form1& w = rig.open();
    w.show();

    w.Command4->click();

    // The chooser was opened once, starting in the current directory.
    QCOMPARE(rig.dialogs.chooserStarts, std::vector<std::string>{rig.root});
    QVERIFY(rig.dialogs.questions.empty());  // a new file: nothing to ask
    QCOMPARE(rig.dialogs.titleRequests, 1);
    const std::string text = readBytes(list);
    // A text list starts with CRLF, then the title and a "  -  " separator.
    QVERIFY2(text.rfind("\r\nShareware CD 3  -  ", 0) == 0, text.c_str());
    QVERIFY(text.find("\r\n" + rig.root + "/sub1\r\n") != std::string::npos);
    // File names appear in capitals in the text list: two.txt is written as TWO.TXT.
    QVERIFY(text.find("TWO.TXT") != std::string::npos);

    QCOMPARE(w.Text1->toPlainText(), kDone);
    QCOMPARE(w.windowTitle(), "DirTally");
    QCOMPARE(w.directory(), rig.root);
    QCOMPARE(w.SSPanel1->text(), "");
    QCOMPARE(rig.launcher.files, std::vector<std::string>{list});
    QCOMPARE(w.state().lastListPath, list);
    verifyIdle(w);

    // The next run asks for a list file again.
    rig.dialogs.listFiles.push_back(std::nullopt);
    // The menu's Make list also starts a run, and it opens the chooser again rather than reusing
    // the last list path.
    w.mlist->trigger();
    QCOMPARE(rig.dialogs.chooserStarts.size(), std::size_t{2});
}

void Form1ListRunTest::runningStateWhileTheWalkYields() {
    WindowRig rig;
    makeTree(rig.root);
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    rig.dialogs.listFiles.push_back(rig.temp.file("list.txt"));
    Form1& w = rig.open();
    w.show();
    w.Text1->setPlainText("old text");

    int checked = 0;
    // onYield is called at each yield of the walk with its number; only the first call checks,
    // since every call would see the same state.
    w.onYield = [&](int) {
        if (checked++ > 0)
            return;
        QCOMPARE(w.Command4->text(), "&Abort");
        QVERIFY(!w.Command1->isEnabled());
        QVERIFY(!w.Command5->isEnabled());
        QVERIFY(!w.Command6->isEnabled());
        QVERIFY(!w.Text1->isEnabled());
        // The editor text set above was cleared when the run began.
        QCOMPARE(w.Text1->toPlainText(), "");
        // The file pane stays enabled during a run; the file pane test checks that it still loads
        // nothing.
        QVERIFY(w.File1->isEnabled());
        QVERIFY(!w.sdiz->isEnabled());
        QVERIFY(!w.options->menuAction()->isEnabled());
        QVERIFY(!w.file->menuAction()->isEnabled());
        QVERIFY(!w.nosub->isEnabled());
        QVERIFY(w.help->menuAction()->isEnabled());
        QVERIFY(w.state().busy);
        QVERIFY(QApplication::overrideCursor() != nullptr);
        // Popups are refused while the run is busy.
        QVERIFY(!w.popupFileMenu(QPoint(1, 1)));
        QVERIFY(!w.file->isVisible());
    };
    // Calling the slot directly runs the whole walk before it returns, so the hook has already
    // fired by the next line.
    w.Command4_Click();
    QVERIFY(checked > 0);
    verifyIdle(w);
}

void Form1ListRunTest::cancelledChooserStartsNoRun() {
    WindowRig rig;
    // No tree is made: the cancelled chooser means nothing is walked.
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    Form1& w = rig.open();
    w.show();
    // The window must be active for the key click below to reach File1.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // A stale last list path that the cancel must clear.
    w.state().lastListPath = "/somewhere/DirTally.txt";
    rig.dialogs.listFiles.push_back(std::nullopt);

    // Escape on the idle window is Make list.
    QTest::keyClick(w.File1, Qt::Key_Escape);
    QCOMPARE(rig.dialogs.chooserStarts.size(), std::size_t{1});
    QCOMPARE(rig.dialogs.titleRequests, 0);
    // Cancelling the chooser is not an error and asks no title.
    QVERIFY(rig.dialogs.errors.empty());
    QVERIFY(w.state().lastListPath.empty());
    QVERIFY(rig.launcher.files.empty());
    QCOMPARE(w.Command4->text(), "&Make list");
}

void Form1ListRunTest::existingListIsAppendedOrReplaced() {
    WindowRig rig;
    writeBytes(rig.root + "/a.txt", "a");
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string out = rig.temp.file("out");
    const std::string list = out + "/dirtally.txt";
    // An existing list and an older backup beside it, so both the append and the replace path can
    // be seen.
    writeBytes(list, "earlier content\r\n");
    writeBytes(out + "/dirtally.bak", "older backup");
    Form1& w = rig.open();

    // Yes: appended after the old content.
    rig.dialogs.listFiles.push_back(list);
    // true answers "File exists, append?" with Yes.
    rig.dialogs.answers.push_back(true);
    w.Command4_Click();
    QCOMPARE(rig.dialogs.questions, std::vector<std::string>{"File exists, append?"});
    const std::string appended = readBytes(list);
    // The old content comes first, then a blank line, because the appended list itself starts with
    // CRLF.
    QVERIFY(appended.rfind("earlier content\r\n\r\n", 0) == 0);
    QVERIFY(appended.find("A.TXT") != std::string::npos);

    // No: the list becomes the backup, replacing the older one.
    rig.dialogs.listFiles.push_back(list);
    // false answers No: the existing list is moved to the .bak, replacing the older backup.
    rig.dialogs.answers.push_back(false);
    w.Command4_Click();
    QCOMPARE(readBytes(out + "/dirtally.bak"), appended);
    const std::string fresh = readBytes(list);
    // The new list starts as every list does, with none of the old content.
    QVERIFY(fresh.rfind("\r\n", 0) == 0);
    QVERIFY(fresh.find("earlier content") == std::string::npos);

    // Neither (Escape or the close box): no run, the list and its backup as
    // they were, and the window idle as before.
    const std::size_t viewed = rig.launcher.files.size();
    // Text typed in the editor must survive a run that never starts.
    w.setEditorPlainText("typed");
    rig.dialogs.listFiles.push_back(list);
    rig.dialogs.answers.push_back(std::nullopt);
    w.Command4_Click();
    // Three questions were asked in all, one per run, while only the first two runs asked a title.
    QCOMPARE(rig.dialogs.questions.size(), std::size_t{3});
    QCOMPARE(readBytes(list), fresh);
    QCOMPARE(readBytes(out + "/dirtally.bak"), appended);
    QCOMPARE(rig.dialogs.titleRequests, 2);
    QCOMPARE(rig.launcher.files.size(), viewed);
    QCOMPARE(w.Text1->toPlainText(), "typed");
    verifyIdle(w);
}

void Form1ListRunTest::abortAtAChosenYield_data() {
    // how picks the way the run is stopped, and atYield the yield at which the hook stops it.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("atYield");
    QTest::newRow("button, first directory") << "button" << 1;
    QTest::newRow("button, middle of a directory") << "button" << 5;
    QTest::newRow("Escape") << "escape" << 3;
    QTest::newRow("window closed") << "close" << 4;
}

void Form1ListRunTest::abortAtAChosenYield() {
    QFETCH(QString, how);
    QFETCH(int, atYield);
    WindowRig rig;
    // Five folders d0 to d4 of five one-byte files each, so yield 5 falls inside a folder's files.
    for (int d = 0; d < 5; ++d) {
        for (int f = 0; f < 5; ++f)
            writeBytes(rig.root + "/d" + std::to_string(d) + "/f" + std::to_string(f), "x");
    }
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string list = rig.temp.file("list.txt");
    rig.dialogs.listFiles.push_back(list);
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    int abortedAt = 0;
    w.onYield = [&](int n) {
        if (n != atYield)
            return;
        abortedAt = n;
        if (how == "button") {
            w.Command4->click();
        } else if (how == "escape") {
            QTest::keyClick(&w, Qt::Key_Escape);
        } else {
            w.close();
        }
        // After close the window is gone, so only the button and Escape cases check the caption
        // and focus.
        if (how != "close") {
            // The abort itself only flips the caption and moves the focus.
            QCOMPARE(w.Command4->text(), "&Make list");
            QCOMPARE(QApplication::focusWidget(), w.Command2);
            // A press during the unwinding starts nothing.
            w.Command4->click();
        }
    };
    w.Command4_Click();

    QCOMPARE(abortedAt, atYield);
    // Nothing was listed after the abort: the walk only unwinds.
    QVERIFY2(w.yieldCount() < 31, qPrintable(QString::number(w.yieldCount())));
    QCOMPARE(rig.dialogs.chooserStarts.size(), std::size_t{1});
    QCOMPARE(w.Text1->toPlainText(), kDone);
    QCOMPARE(w.directory(), rig.root);
    // An aborted run still ends with its list shown in the viewer and -Done- in the editor.
    QCOMPARE(rig.launcher.files, std::vector<std::string>{list});
    const std::string written = readBytes(list);
    // d4, the last folder, never got its heading into the list.
    QVERIFY(written.find(rig.root + "/d4\r\n") == std::string::npos);
    // Aborted at the first yield, not one file line was written.
    if (atYield == 1)
        QVERIFY(written.find("F0") == std::string::npos);
    verifyIdle(w);
}

void Form1ListRunTest::walkMovesThePanesWithTheirSideEffects() {
    WindowRig rig;
    // A list file inside the walked tree, in folder a.
    writeBytes(rig.root + "/a/DirTally.txt", "a list inside the tree");
    writeBytes(rig.root + "/b/file.txt", "b");
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string list = rig.temp.file("list.txt");
    rig.dialogs.listFiles.push_back(list);
    Form1& w = rig.open();

    std::vector<std::string> seen;
    // Records each new directory the panes show at a yield, skipping repeats of the one before.
    w.onYield = [&](int) {
        if (seen.empty() || seen.back() != w.directory())
            seen.push_back(w.directory());
    };
    w.Command4_Click();

    // Every directory of the walk passed through the panes.
    QVERIFY(std::find(seen.begin(), seen.end(), rig.root + "/a") != seen.end());
    QVERIFY(std::find(seen.begin(), seen.end(), rig.root + "/b") != seen.end());
    // The list found on the way stays the last list path: the start directory
    // has none of its own.
    QCOMPARE(w.state().lastListPath, rig.root + "/a/DirTally.txt");
    QCOMPARE(w.directory(), rig.root);
}

void Form1ListRunTest::readOnlyDriveIsRefused() {
    WindowRig rig;
    writeBytes(rig.root + "/a.txt", "a");
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string cd = rig.temp.file("cd");
    makeDir(cd);
    FaultyFileSystem disk;
    // The chosen folder is made read-only only through the faulty file system, which the rig hands
    // to the window before open.
    disk.makeReadOnly(cd);
    rig.fileSystem = &disk;
    Form1& w = rig.open();

    rig.dialogs.listFiles.push_back(cd + "/DirTally.txt");
    w.Command4_Click();
    // The only error shown is this one, and the run stops before asking for a title.
    QCOMPARE(rig.dialogs.errors, std::vector<std::string>{"Read-only drive, pick another"});
    QCOMPARE(rig.dialogs.titleRequests, 0);
    QVERIFY(w.state().listFilePath.empty());
    QVERIFY(w.state().lastListPath.empty());
    QVERIFY(rig.launcher.files.empty());
    // No list file was created on the read-only drive.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(cd + "/DirTally.txt")));
}

void Form1ListRunTest::walkEndedByAFullDiskShowsTheReason() {
    WindowRig rig;
    // More entries than one buffer of the list holds.
    for (int d = 0; d < 20; ++d) {
        for (int f = 0; f < 40; ++f) {
            writeBytes(rig.root + "/dir" + std::to_string(d) + "/a_rather_long_file_name_" +
                           std::to_string(f) + ".txt",
                       "x");
        }
    }
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string small = rig.temp.file("small");
    makeDir(small);
    FaultyFileSystem disk;
    // Writes under small fail with ENOSPC, as a full disk would report.
    disk.fail(FaultyFileSystem::Call::Write, small, ENOSPC, 16 * 1024);
    rig.fileSystem = &disk;
    const std::string list = small + "/DirTally.txt";
    rig.dialogs.listFiles.push_back(list);
    Form1& w = rig.open();

    w.Command4_Click();
    const QString shown = w.Text1->toPlainText();
    // The reason shows as a note under -Done-: the list path, what failed and the system's text
    // for ENOSPC.
    QCOMPARE(shown, kDone + "\n" + QString::fromStdString(list) +
                        ": cannot write the list file: No space left on device");
    verifyIdle(w);
}

void Form1ListRunTest::directoryGoneDuringTheWalkIsReported() {
    WindowRig rig;
    writeBytes(rig.root + "/d0/a.txt", "a");
    writeBytes(rig.root + "/d1/b.txt", "b");
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string list = rig.temp.file("list.txt");
    rig.dialogs.listFiles.push_back(list);
    Form1& w = rig.open();
    // The root's listing is read after its first yield; d1 goes away at d0's.
    w.onYield = [&](int n) {
        if (n == 2)
            QDir(QString::fromStdString(rig.root + "/d1")).removeRecursively();
    };
    // The root is read first, then d0; d1 is removed at yield 2, before the walk reaches it.
    w.Command4_Click();

    // The note names the folder and why.
    const QString text = w.Text1->toPlainText();
    const QString note = QString::fromStdString("\n" + rig.root + "/d1: ");
    QVERIFY2(text.startsWith(kDone + note), qPrintable(text));
    QVERIFY2(text.endsWith("; it is listed without files."), qPrintable(text));
    // Two newlines, the one in kDone and the one before the note, so exactly one note was added.
    QCOMPARE(text.count('\n'), 2);
    const std::string written = readBytes(list);
    // The missing folder still gets its heading, but none of its files.
    QVERIFY(written.find("\r\n" + rig.root + "/d1\r\n") != std::string::npos);
    QVERIFY(written.find("B.TXT") == std::string::npos);
}

void Form1ListRunTest::progressCountsTheFoldersAndIsResetAtTheEnd_data() {
    // A row with 0 never matches a yield number, since the first yield is 1, so that run
    // completes.
    QTest::addColumn<int>("abortAt");
    QTest::newRow("complete") << 0;
    QTest::newRow("aborted") << 9;
}

// The progress panel counts the run's folders, done of those known, and is
// empty again when the run ends, however it ends.
void Form1ListRunTest::progressCountsTheFoldersAndIsResetAtTheEnd() {
    QFETCH(int, abortAt);
    WindowRig rig;
    for (int d = 0; d < 4; ++d) {
        for (int f = 0; f < 2; ++f)
            writeBytes(rig.root + "/d" + std::to_string(d) + "/f" + std::to_string(f), "x");
    }
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    rig.dialogs.listFiles.push_back(rig.temp.file("list.txt"));
    Form1& w = rig.open();
    w.show();

    QStringList shown;
    int most = 0;
    w.onYield = [&](int n) {
        // Pending display updates are applied first, so the panel shows the state at this yield.
        w.flushPending();
        if (shown.isEmpty() || shown.back() != w.SSPanel3->text())
            shown << w.SSPanel3->text();
        if (w.SSPanel3->value() > 0)
            QCOMPARE(w.SSPanel3->maximum(), 5);  // the start and its four folders
        most = std::max(most, w.SSPanel3->value());
        if (n == abortAt)
            w.Command4->click();
    };
    w.Command4_Click();

    // The counts of the start and of the first two folders must be seen in either case.
    QVERIFY2(shown.contains("1/5") && shown.contains("3/5"), qPrintable(shown.join(" ")));
    if (abortAt == 0)
        QVERIFY2(shown.contains("4/5"), qPrintable(shown.join(" ")));
    else
        QVERIFY2(!shown.contains("4/5"), qPrintable(shown.join(" ")));
    QVERIFY(most >= 3);
    // Empty, not "0%" nor where the run stopped.
    QCOMPARE(w.SSPanel3->text(), QString());
    // A value below the minimum is QProgressBar's reset state, which draws no text.
    QVERIFY(w.SSPanel3->value() < w.SSPanel3->minimum());
    verifyIdle(w);

    // The archive being read: its name in the status panel, with how far
    // its description is read while the component reports it.
    w.fileReached(0, "BIG.ZIP");
    w.progress(40);
    w.flushPending();
    QCOMPARE(w.SSPanel1->text(), QString("big.zip  (40 %)"));
    // Progress 0 removes the percent and leaves the name.
    w.progress(0);
    w.flushPending();
    QCOMPARE(w.SSPanel1->text(), QString("big.zip"));
}

// The notes under "-Done-" wrap at the editor box's edge, and the status
// panel shows a text too long for it cut with "…" and whole on hover;
// a description shown afterwards is drawn unwrapped again.
void Form1ListRunTest::notesAndTheStatusAreReadableWhole() {
    WindowRig rig;
    // A folder with a 90-letter name, so the note naming it is longer than 100 characters.
    const std::string gone = rig.root + "/" + std::string(90, 'g');
    writeBytes(rig.root + "/a/a.txt", "a");
    writeBytes(gone + "/b.txt", "b");
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    rig.dialogs.listFiles.push_back(rig.temp.file("list.txt"));
    Form1& w = rig.open();
    // A fixed size, so the editor is narrower than the note and the note has to wrap.
    w.resize(640, 480);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.onYield = [&](int n) {
        // The long folder goes at yield 2, before the walk reaches it, which produces the long
        // note.
        if (n == 2)
            QDir(QString::fromStdString(gone)).removeRecursively();
    };
    w.Command4_Click();
    // The hook refers to locals of this test; clearing it keeps later yields from running it.
    w.onYield = nullptr;

    const QString text = w.Text1->toPlainText();
    QVERIFY2(text.contains(QString::fromStdString(gone)), qPrintable(text));
    QCOMPARE(w.Text1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    const QTextBlock note = w.Text1->document()->lastBlock();
    QVERIFY(note.text().size() > 100);
    // The note block is laid out on more than one line, so it wraps at the box's width.
    QVERIFY2(note.layout()->lineCount() > 1, "the note is not wrapped");

    const QString status = "the description cache could not be used: " + QString(200, 'w') + " end";
    w.SSPanel1->setText(status);
    // The cast calls QLabel's own text(), which gives what is drawn; the panel's text() gives the
    // whole text.
    const QString drawn = static_cast<QLabel*>(w.SSPanel1)->text();
    // The drawn text is shorter than the full text and ends in an ellipsis.
    QVERIFY2(drawn.endsWith(QChar(0x2026)) && drawn.size() < status.size(), qPrintable(drawn));
    // The full text is the tooltip, and the panel still returns it whole.
    QCOMPARE(w.SSPanel1->toolTip(), status);
    QCOMPARE(w.SSPanel1->text(), status);
    w.SSPanel1->setText("short");
    QCOMPARE(static_cast<QLabel*>(w.SSPanel1)->text(), QString("short"));
    // A text that fits is drawn whole and clears the tooltip.
    QCOMPARE(w.SSPanel1->toolTip(), QString());

    // Showing a directory again puts the editor back to no wrapping.
    w.setDirectory(rig.root + "/a");
    QCOMPARE(w.Text1->lineWrapMode(), QPlainTextEdit::NoWrap);
}

void Form1ListRunTest::shortcutsWithoutATargetAreCountedUnderDone() {
    WindowRig rig;
    // A.url has no [InternetShortcut] header and c.url has no URL line; only d.url's target
    // appears in the list, and the note counts two unreadable ones.
    writeBytes(rig.root + "/a.url", "https://translationproject.org/team/\n");
    writeBytes(rig.root + "/b.txt", "b");
    writeBytes(rig.root + "/d0/c.url", "[InternetShortcut]\r\n");
    writeBytes(rig.root + "/d0/d.url", "[InternetShortcut]\nURL=http://d/\n");
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string list = rig.temp.file("list.txt");
    Form1& w = rig.open();
    rig.dialogs.listFiles.push_back(list);
    w.Command4_Click();

    QCOMPARE(w.Text1->toPlainText(),
             kDone + "\n2 shortcuts could not be read and are listed without a target.");
    const std::string written = readBytes(list);
    QVERIFY(written.find("B.TXT") != std::string::npos);
    QVERIFY(written.find("http://d/") != std::string::npos);
    QVERIFY(rig.dialogs.errors.empty());
    verifyIdle(w);

    // One shortcut alone.
    QDir(QString::fromStdString(rig.root + "/d0")).removeRecursively();
    rig.dialogs.listFiles.push_back(list);
    // The list now exists, and false answers the append question with No, so the run replaces it.
    rig.dialogs.answers.push_back(false);
    w.Command4_Click();
    QCOMPARE(w.Text1->toPlainText(),
             kDone + "\n1 shortcut could not be read and is listed without a target.");
}

// The one test here that reads a tag: the module is looked for once in a
// process, and this test names one that is not there.
void Form1ListRunTest::missingTagModuleIsShownInTheStatusPanel() {
    WindowRig rig;
    writeBytes(rig.root + "/song.mp3", "not MPEG");
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string module = rig.temp.file("gone/dirtally-mp3tags.so");
    ::setenv("DIRTALLY_MP3TAGS_MODULE", module.c_str(), 1);
    const std::string list = rig.temp.file("list.txt");
    Form1& w = rig.open();
    // The MP3 tag option is turned on so the run tries to read the tag.
    w.state().options.mp3Tags = true;
    rig.dialogs.listFiles.push_back(list);
    w.Command4_Click();
    ::unsetenv("DIRTALLY_MP3TAGS_MODULE");

    const std::string status = w.SSPanel1->text().toStdString();
    // The status panel names the module path, followed by the reason the load failed.
    QVERIFY2(status.rfind("cannot load the MP3 tag module " + module + ": ", 0) == 0,
             status.c_str());
    QCOMPARE(w.Text1->toPlainText(), kDone);
    const std::string written = readBytes(list);
    // The song is still listed even though its tag could not be read.
    QVERIFY2(written.find("\r\nSong.mp3 ") != std::string::npos, written.c_str());
    QVERIFY(rig.dialogs.errors.empty());
    verifyIdle(w);
}

void Form1ListRunTest::unreadableDescriptionFilesAreNamedUnderDone() {
    WindowRig rig;
    writeBytes(rig.root + "/DESCRIPT.ION", "b.txt from descript.ion\r\n");
    writeBytes(rig.root + "/b.txt", "b");
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    FaultyFileSystem disk;
    // Reads of DESCRIPT.ION fail with EIO, while its directory entry is still there.
    disk.fail(FaultyFileSystem::Call::Read, rig.root + "/DESCRIPT.ION", EIO);
    rig.fileSystem = &disk;
    const std::string list = rig.temp.file("list.txt");
    Form1& w = rig.open();
    // Description files are used only when this option is on.
    w.state().options.descriptionFiles = true;
    rig.dialogs.listFiles.push_back(list);
    w.Command4_Click();

    QCOMPARE(w.Text1->toPlainText(),
             kDone + "\n" + QString::fromStdString(rig.root) +
                 "/DESCRIPT.ION: cannot read the description file: Input/output error; it "
                 "describes nothing.");
    QVERIFY(readBytes(list).find("B.TXT") != std::string::npos);
    // The failed description is not used for b.txt, and it is reported as a note, not an error
    // dialog.
    QVERIFY(readBytes(list).find("descript.ion") == std::string::npos);
    QVERIFY(rig.dialogs.errors.empty());
    verifyIdle(w);
}

namespace {

// Whether this process holds a descriptor open on path.
bool holdsOpen(const std::string& path) {
    // Each entry of /proc/self/fd is a link to what that descriptor has open; path must be written
    // the same way to match.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // With the error_code overload, an entry that cannot be read gives an empty path and no
        // throw.
        if (std::filesystem::read_symlink(fd.path(), error) == path)
            return true;
    }
    return false;
}

// Scripted dialogs with the real title box.
class RealTitleBox : public ScriptedDialogs {
  public:
    // Still counts the request like the scripted dialogs do, but shows the real title box, which
    // the test can then find and close the window over.
    std::optional<std::string> askTitle(QWidget* mainWindow) override {
        ++titleRequests;
        return real_.askTitle(mainWindow);
    }

  private:
    QtDialogs real_;
};

}  // namespace

// The file pane stays usable during a run, but a double click or Enter on
// one of its files loads nothing into the run: not while it walks, nor while
// an aborted walk unwinds.
void Form1ListRunTest::aFileOfTheFilePaneIsNotLoadedDuringARun() {
    WindowRig rig;
    // The zip holds a FILE_ID.DIZ, so if the file were loaded its text would show in the editor.
    makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", "Described\r\n"}});
    makeTree(rig.root);
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    rig.dialogs.listFiles.push_back(rig.temp.file("list.txt"));
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    int tries = 0;
    w.onYield = [&](int) {
        // The hook acts only on the first two yields that have the root's file list showing.
        if (tries >= 2 || w.directory() != rig.root || w.files().empty())
            return;
        ++tries;
        // The second try presses Abort first, so the same clicks are also tried while the walk
        // unwinds.
        if (tries == 2)
            w.Command4->click();  // Abort: the walk now unwinds
        // a.zip is expected in the pane's first row.
        const QModelIndex zip = w.File1->model()->index(0, 0);
        QCOMPARE(zip.data().toString(), "a.zip");
        const QPoint at = w.File1->visualRect(zip).center();
        QTest::mouseClick(w.File1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w.File1->viewport(), Qt::LeftButton, {}, at);
        w.File1->setCurrentIndex(zip);
        QTest::keyClick(w.File1, Qt::Key_Return);
        // A click, a double click and Enter on the zip all leave the run's editor empty.
        QCOMPARE(w.Text1->toPlainText(), "");
    };
    w.Command4_Click();
    w.onYield = nullptr;
    // Both tries took place.
    QCOMPARE(tries, 2);
    QCOMPARE(w.Text1->toPlainText(), kDone);
    verifyIdle(w);
}

// The close box while the title box is up calls the run off: nothing more is
// written, the list file is closed, the title box closes with the window and
// the program can end, as after Exit.
void Form1ListRunTest::closingTheWindowWhileTheTitleIsAskedCallsTheRunOff() {
    WindowRig rig;
    makeTree(rig.root);
    // The settings name another folder, so the settings written at shut-down below can only have
    // come from the close.
    writeBytes(rig.settingsPath(), rig.temp.file("elsewhere") + "\r\n");
    makeDir(rig.temp.file("elsewhere"));
    const std::string list = rig.temp.file("list.txt");
    writeBytes(list, "earlier content\r\n");
    RealTitleBox dialogs;
    dialogs.listFiles.push_back(list);
    dialogs.answers.push_back(true);  // append
    // Built directly instead of with rig.open, so the window uses the dialogs with the real title
    // box.
    Form1 w(Form1Environment{rig.appFolder, &dialogs, &rig.launcher});
    w.Form_Load();
    w.setDirectory(rig.root);
    w.show();

    QPointer<Form4> box;
    bool boxSeen = false;
    bool closed = false;
    bool listOpenWhileAsked = false;
    bool boxLeftUp = false;
    // The title box runs its own event loop inside the click, so a timer is what finds the box and
    // closes the window.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        // On the tick after the close, a box still showing is recorded and dismissed with
        // Command2, so the test does not hang.
        if (closed) {
            poll.stop();
            if (box && box->isVisible()) {
                boxLeftUp = true;
                box->Command2_Click();  // lets the run go on
            }
            return;
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<Form4*>(top); form && form->isVisible())
                box = form;
        }
        if (!box)
            return;
        boxSeen = true;
        // The list file is already open while the title is being asked.
        listOpenWhileAsked = holdsOpen(list);
        closed = true;
        w.close();  // what the close box does
    });
    poll.start();
    w.Command4->click();
    // Runs the event loop until the timer has stopped.
    QTRY_VERIFY(!poll.isActive());

    QVERIFY(boxSeen);
    QVERIFY(listOpenWhileAsked);
    QVERIFY(!boxLeftUp);
    QVERIFY(!w.isVisible());
    // The run was called off before writing anything, so only the earlier content is left.
    QCOMPARE(readBytes(list), "earlier content\r\n");
    QVERIFY(!holdsOpen(list));
    QVERIFY(rig.launcher.files.empty());
    QVERIFY(!w.state().listRunning && !w.state().busy);
    QVERIFY(w.state().listFilePath.empty());
    // Shut-down ran as for Exit.
    QCOMPARE(readBytes(rig.settingsPath()), rig.root + "\r\n");
}

// A web page is one document: an existing one is replaced only after a
// question that names the backup it becomes; Cancel leaves the page and an
// earlier backup as they are.
void Form1ListRunTest::anExistingWebPageIsReplacedOnlyAfterAQuestion() {
    WindowRig rig;
    makeTree(rig.root);
    writeBytes(rig.settingsPath(), rig.root + "\r\n");
    const std::string page = rig.temp.file("list.html");
    // The backup path the question must name.
    const std::string backup = backupPathOf(page);
    writeBytes(page, "FIRST PAGE");
    Form1& w = rig.open();

    struct Step {
        bool replace;
        const char* pageBefore;
        bool backupThere;
    };
    // The steps: refuse with no backup, replace, then, with a backup now there, refuse and replace
    // again; an empty pageBefore means the content is not checked.
    for (const Step& step : {Step{false, "FIRST PAGE", false}, Step{true, "FIRST PAGE", false},
                             Step{false, "", true}, Step{true, "", true}}) {
        const std::string before = readBytes(page);
        const std::string backupBefore = fileExists(backup) ? readBytes(backup) : "";
        rig.dialogs.questions.clear();
        rig.dialogs.replaceQuestions.clear();
        rig.dialogs.listFiles.push_back(page);
        rig.dialogs.replaceAnswers.push_back(step.replace);
        const int titles = rig.dialogs.titleRequests;
        w.Command4_Click();

        QCOMPARE(rig.dialogs.replaceQuestions.size(), std::size_t{1});
        // A web page is never appended to, so only the replace question is asked.
        QVERIFY(rig.dialogs.questions.empty());  // never "File exists, append?"
        const std::string& asked = rig.dialogs.replaceQuestions.front();
        // The question starts with the page path on a line of its own.
        QVERIFY2(asked.rfind(page + "\n", 0) == 0, asked.c_str());
        QVERIFY2(asked.find("kept as " + backup) != std::string::npos, asked.c_str());
        // The question mentions replacing the backup exactly when one already exists.
        QCOMPARE(asked.find("in place of the backup") != std::string::npos, step.backupThere);
        if (*step.pageBefore != '\0')
            QCOMPARE(before, step.pageBefore);
        if (step.replace) {
            // Replacing moves the old page to the backup and writes a new page, after a title.
            QCOMPARE(readBytes(backup), before);
            QVERIFY(readBytes(page).rfind("<!DOCTYPE html>", 0) == 0);
            QCOMPARE(rig.dialogs.titleRequests, titles + 1);
        } else {
            // Refusing changes neither file, asks no title and leaves the window with no list
            // path.
            QCOMPARE(readBytes(page), before);
            QCOMPARE(fileExists(backup) ? readBytes(backup) : "", backupBefore);
            QCOMPARE(rig.dialogs.titleRequests, titles);
            QVERIFY(w.state().listFilePath.empty());
            QCOMPARE(w.Command4->text(), "&Make list");
            // The refused step skips the idle check; only the list path and the caption were
            // checked.
            continue;
        }
        verifyIdle(w);
    }
    // Only the two replacing runs opened the page in the viewer.
    QCOMPARE(rig.launcher.files, (std::vector<std::string>{page, page}));
}

// Creates the application object and runs the test slots in the order they are declared.
QTEST_MAIN(Form1ListRunTest)
#include "form1_list_run_test.moc"
