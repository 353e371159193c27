// Loading and saving descriptions through the main window, offscreen.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <tuple>

#include "../archive_fixture.h"
#include "../zip_fixture.h"
#include "gui_fixture.h"
#include "shell/panel.h"

using namespace dirtally;
using namespace std::string_literals;
using namespace dirtally::testing;

// Each slot builds its own WindowRig, so no files or window state pass from one slot to the next.
class DizWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void loadShowsTheBytesInCodePage437();
    void loadOutcomesSetTheSaveDizCommands();
    void loadOutcomeTable_data();
    void loadOutcomeTable();
    void emptyEditorSaveDoesNothing();
    void getDizMovesTheFocusToFileList();
    void byteModeFillsTheEditorStepByStep();
    void uneditedDescriptionsGoBackByteForByte();
    void editedTextIsSavedWithOneClosingLineEnd();
    void charactersOutsideCodePage437AreNamedBeforeSaving();
    void nulShowsAsAMarkOfTheEditorFontAndSavesAsNul();
    void saveLocksTheWindowAndAbortStopsIt();
    void descriptionOverOneMiBIsRefused();
    void otherFormatsAreLoadedAndPassedOverBySaves();
    void escapeDuringASaveAbortsItAndStartsNoList();
    void nothingStartsOtherWorkWhileAnAbortedSaveUnwinds_data();
    void nothingStartsOtherWorkWhileAnAbortedSaveUnwinds();
    void enterOnAFileLoadsItsDescription();
    void statusPanelSaysWhatASaveDid_data();
    void statusPanelSaysWhatASaveDid();
};

namespace {

// Code page 437 art with CR LF line ends.
const std::string kArt =
    "\xC9\xCD\xCD\xBB\r\n\xBA\x01\x02\xBA caf\x82 \xB0\xB1\xB2\xDB\r\n\xC8\xCD\xCD\xBC\r\n";
// The editor's form of kArt: CR LF shown as a line feed, and the final line end dropped.
const QString kArtShown = QString::fromUtf8(
    "\u2554\u2550\u2550\u2557\n\u2551\u263A\u263B\u2551 caf\u00E9 \u2591\u2592\u2593\u2588\n"
    "\u255A\u2550\u2550\u255D");

std::string memberOf(const std::string& archive) {
    auto members = readZip(archive);
    if (!members)
        return "<unreadable>";
    for (const ReadMember& m : *members) {
        if (m.name == "file_id.diz" || m.name == "FILE_ID.DIZ")
            return m.bytes;
    }
    return "<none>";
}

// -1 when the name is not in the file pane.
int rowOf(Form1& w, const std::string& name) {
    for (std::size_t i = 0; i < w.files().size(); ++i) {
        if (w.files()[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

// Opens the window on the rig's tree and selects the named files.
Form1& openOn(WindowRig& rig, const std::vector<std::string>& selected) {
    Form1& w = rig.open();
    // Points the panes at the rig's tree so the archives made there are listed.
    w.setDirectory(rig.root);
    std::vector<int> rows;
    for (const std::string& name : selected)
        rows.push_back(rowOf(w, name));
    w.setSelectedFiles(rows);
    return w;
}

}  // namespace

void DizWindowTest::loadShowsTheBytesInCodePage437() {
    WindowRig rig;
    makeZip(rig.root + "/ART.ZIP", {{"FILE_ID.DIZ", kArt}, {"x.txt", "x"}});
    Form1& w = openOn(rig, {"ART.ZIP"});
    // A double click on the selected file loads its description.
    w.File1_DblClick();
    QCOMPARE(w.Text1->toPlainText(), kArtShown);
    QCOMPARE(w.state().currentFilePath, rig.root + "/ART.ZIP");
    // The member's raw bytes are also written, unchanged, to file_id.diz in the application
    // folder.
    QCOMPARE(readBytes(rig.appFolder + "/file_id.diz"), kArt);
    // The progress panel is empty after the load, not "0%".
    QCOMPARE(w.SSPanel3->text(), QString());
}

void DizWindowTest::loadOutcomesSetTheSaveDizCommands() {
    WindowRig rig;
    makeZip(rig.root + "/good.zip", {{"FILE_ID.DIZ", "Good\r\n"}});
    makeZip(rig.root + "/crc.zip", {{"FILE_ID.DIZ", "Damaged text\r\n", Method::Store}});
    // The member is stored, not deflated, so flipping one data byte leaves the archive readable
    // but fails its CRC.
    flipDataByte(rig.root + "/crc.zip", "FILE_ID.DIZ");
    Form1& w = openOn(rig, {"good.zip"});
    // Save stays disabled until a description is loaded.
    QVERIFY(!w.Command1->isEnabled());
    // The gdiz menu action loads just as a double click does.
    w.gdiz->trigger();
    QCOMPARE(w.Text1->toPlainText(), QString("Good"));
    QVERIFY(w.Command1->isEnabled());
    QVERIFY(w.sdiz->isEnabled());

    w.setSelectedFiles({rowOf(w, "crc.zip")});
    w.File1_DblClick();
    // A CRC failure puts the error text in the editor and disables both save commands.
    QCOMPARE(w.Text1->toPlainText(), QString("          ** CRC Error ** 120"));
    QVERIFY(!w.Command1->isEnabled());
    QVERIFY(!w.sdiz->isEnabled());
}

void DizWindowTest::loadOutcomeTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<int>("saveDiz");  // 1 enabled, 0 disabled, -1 unchanged
    QTest::addColumn<bool>("editorFocus");
    QTest::newRow("no zip ending") << "notes.txt"
                                   << "" << -1 << false;
    QTest::newRow("no description (140)") << "plain.zip"
                                          << "" << -1 << true;
    QTest::newRow("not an archive (102)") << "junk.zip"
                                          << "          ** CRC Error ** 102" << 0 << false;
    QTest::newRow("description") << "good.zip"
                                 << "Good" << 1 << true;
}

void DizWindowTest::loadOutcomeTable() {
    QFETCH(QString, name);
    QFETCH(QString, editor);
    QFETCH(int, saveDiz);
    QFETCH(bool, editorFocus);
    WindowRig rig;
    makeZip(rig.root + "/notes.txt", {{"FILE_ID.DIZ", "Zip in disguise\r\n"}});
    makeZip(rig.root + "/plain.zip", {{"x.txt", "x"}});
    fillWithGarbage(rig.root + "/junk.zip");
    makeZip(rig.root + "/good.zip", {{"FILE_ID.DIZ", "Good\r\n"}});
    // Each row runs with Save first disabled and then enabled, so "unchanged" is checked both
    // ways.
    for (bool before : {false, true}) {
        Form1& w = openOn(rig, {name.toStdString()});
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.setSaveDizEnabled(before);
        w.Command2->setFocus();
        w.Text1->setPlainText("previous");
        w.File1_DblClick();
        QCOMPARE(w.Text1->toPlainText(), editor);
        // For example, plain.zip has saveDiz -1, so it expects whatever the loop preset; good.zip
        // expects enabled in both passes.
        const bool enabled = saveDiz < 0 ? before : saveDiz == 1;
        QCOMPARE(w.Command1->isEnabled(), enabled);
        QCOMPARE(w.sdiz->isEnabled(), enabled);
        // Focus moves to the editor only for plain.zip and good.zip. Otherwise it stays on
        // Command2, where it was put.
        QCOMPARE(w.Text1->hasFocus(), editorFocus);
        w.close();
    }
}

void DizWindowTest::emptyEditorSaveDoesNothing() {
    WindowRig rig;
    makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", "old\r\n"}});
    const std::string before = readBytes(rig.root + "/a.zip");
    Form1& w = openOn(rig, {"a.zip"});
    w.File1_DblClick();
    w.Text1->clear();
    // With an empty editor the save neither starts nor locks the window, and the archive's bytes
    // stay identical.
    w.sdiz->trigger();
    QCOMPARE(w.Command1->text(), QString("Save &diz"));
    QVERIFY(!w.state().busy);
    QVERIFY(w.sdiz->isEnabled());
    QCOMPARE(readBytes(rig.root + "/a.zip"), before);
}

void DizWindowTest::getDizMovesTheFocusToFileList() {
    WindowRig rig;
    makeZip(rig.root + "/good.zip", {{"FILE_ID.DIZ", "Good\r\n"}});
    Form1& w = openOn(rig, {"good.zip"});
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.File1_DblClick();
    QVERIFY(w.Text1->hasFocus());
    // Command5 reloads the same text and leaves the focus on Command2.
    w.Command5->click();
    QCOMPARE(w.Text1->toPlainText(), QString("Good"));
    QVERIFY(w.Command2->hasFocus());
}

void DizWindowTest::byteModeFillsTheEditorStepByStep() {
    WindowRig rig;
    std::string member;
    // 1024 lines of 63 letters plus a line feed: 65,536 bytes.
    for (int i = 0; i < 64 * 1024 / 64; ++i)
        member += std::string(63, static_cast<char>('a' + i % 26)) + "\n";  // LF only
    makeZip(rig.root + "/long.zip", {{"FILE_ID.DIZ", member}});
    Form1& w = openOn(rig, {"long.zip"});
    QList<qsizetype> growth;
    // Records the editor's character count each time it changes during a pause, so the list counts
    // the visible growth steps.
    w.onYield = [&](int) {
        const qsizetype shown = w.Text1->document()->characterCount();
        if (growth.isEmpty() || growth.last() != shown)
            growth.append(shown);
    };
    QElapsedTimer timer;
    timer.start();
    w.File1_DblClick();
    const qint64 ms = timer.elapsed();
    w.onYield = nullptr;
    // 65,536 bytes read, a refresh every 500: the editor grew in more than a
    // hundred steps and ends with every line.
    QVERIFY2(growth.size() > 100, qPrintable(QString::number(growth.size())));
    // The editor only ever grows during the load.
    QVERIFY(std::is_sorted(growth.begin(), growth.end()));
    // 1024 lines, plus the empty block after the final line feed.
    QCOMPARE(w.Text1->document()->blockCount(), 1024 + 1);
    QVERIFY(w.Command1->isEnabled());
    qInfo("64 KB byte-mode load: %lld ms, %d pauses, %lld editor sizes seen", ms, w.yieldCount(),
          static_cast<long long>(growth.size()));
}

void DizWindowTest::uneditedDescriptionsGoBackByteForByte() {
    // The members cover CR LF, LF only, a lone CR, NUL and 0xFF; an unedited save must store each
    // one exactly.
    const std::vector<std::string> members = {"one\r\ntwo\r\n", "one\ntwo\n", kArt,
                                              "lone\rCR\r\nand\nLF\r\n",
                                              "nul \0 and \xFF"s + "\r\n"};
    for (const std::string& member : members) {
        WindowRig rig;
        makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", member}, {"x.bin", pseudoRandomBytes(999)}});
        // The other member's compressed bytes are taken before the save and must come back
        // untouched.
        const std::string raw = rawMemberData(rig.root + "/a.zip", "x.bin");
        Form1& w = openOn(rig, {"a.zip"});
        w.File1_DblClick();
        QVERIFY(w.Command1->isEnabled());
        w.Command1->click();
        QCOMPARE(memberOf(rig.root + "/a.zip"), member);
        QCOMPARE(rawMemberData(rig.root + "/a.zip", "x.bin"), raw);
        QVERIFY(unzipTestsClean(rig.root + "/a.zip"));
    }
}

void DizWindowTest::editedTextIsSavedWithOneClosingLineEnd() {
    WindowRig rig;
    makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", kArt}});
    Form1& w = openOn(rig, {"a.zip"});
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.File1_DblClick();
    // The new text goes after the last line of the art.
    w.Text1->moveCursor(QTextCursor::End);
    // QTest types Latin-1 only; the euro sign is pasted.
    w.Text1->insertPlainText(QString::fromUtf8("\u00E9\u20AC"));
    // This makes the last line ".. é€", then a new line "end".
    QTest::keyClick(w.Text1, Qt::Key_Return);
    QTest::keyClicks(w.Text1, "end");
    rig.dialogs.okCancelAnswers.push_back(true);  // the euro sign goes as "?"
    w.Command1->click();
    // One question is asked, because of the euro sign.
    QCOMPARE(rig.dialogs.okCancelQuestions.size(), std::size_t{1});
    // Expected: kArt without its final CR LF, é as the byte kArt uses in "caf", "?" for the euro
    // sign, CR LF, "end", and one closing CR LF.
    QCOMPARE(memberOf(rig.root + "/a.zip"), kArt.substr(0, kArt.size() - 2) + "\x82?\r\nend\r\n");
}

void DizWindowTest::charactersOutsideCodePage437AreNamedBeforeSaving() {
    WindowRig rig;
    makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", "Old\r\n"}});
    Form1& w = openOn(rig, {"a.zip"});
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.File1_DblClick();
    const QString typed = QString::fromUtf8("5 \u20AC \u2026 caf\u00E9 \u20AC \u2554");
    w.Text1->setPlainText(typed);

    // Cancel: back to the editor, nothing saved, the text as typed.
    rig.dialogs.okCancelAnswers.push_back(false);
    w.Command1->setFocus();
    w.Command1->click();
    QCOMPARE(rig.dialogs.okCancelQuestions.size(), std::size_t{1});
    const QString question = QString::fromStdString(rig.dialogs.okCancelQuestions.front());
    // Each character outside the code page is named once, in the order it first appears, though
    // the euro sign is typed twice.
    QVERIFY2(question.contains(QString::fromUtf8("\u201C\u20AC\u201D (U+20AC), "
                                                 "\u201C\u2026\u201D (U+2026).")),
             qPrintable(question));
    QCOMPARE(memberOf(rig.root + "/a.zip"), "Old\r\n");
    // Cancel saves nothing and leaves the text as typed, with the focus back in the editor and
    // Save still enabled.
    QCOMPARE(w.Text1->toPlainText(), typed);
    QCOMPARE(QApplication::focusWidget(), w.Text1);
    QVERIFY(w.Command1->isEnabled());

    // OK: saved, with "?" for the two.
    rig.dialogs.okCancelAnswers.push_back(true);
    w.Command1->click();
    QCOMPARE(rig.dialogs.okCancelQuestions.size(), std::size_t{2});
    // Every unmapped character, both euro signs included, becomes "?".
    QCOMPARE(memberOf(rig.root + "/a.zip"), "5 ? ? caf\x82 ? \xC9\r\n");

    // Text the code page holds is saved without a question.
    w.File1_DblClick();
    w.Text1->setPlainText(QString::fromUtf8("caf\u00E9 \u2554"));
    w.Command1->click();
    // No new question: the count stays at two.
    QCOMPARE(rig.dialogs.okCancelQuestions.size(), std::size_t{2});
    QCOMPARE(memberOf(rig.root + "/a.zip"), "caf\x82 \xC9\r\n");
}

void DizWindowTest::nulShowsAsAMarkOfTheEditorFontAndSavesAsNul() {
    WindowRig rig;
    makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", "nul \0 end\r\n"s}});
    Form1& w = openOn(rig, {"a.zip"});
    w.File1_DblClick();
    const QString shown = w.Text1->toPlainText();
    // The NUL is shown as exactly one character.
    QCOMPARE(shown.size(), QString("nul x end").size());
    // Index 4 is where the NUL byte sits in "nul \0 end".
    const char32_t mark = shown.toUcs4().at(4);
    QVERIFY2(QChar::isPrint(mark) && !QChar::isSpace(mark), qPrintable(shown));
    QVERIFY2(QFontMetrics(w.Text1->font()).inFontUcs4(mark), qPrintable(QString::number(mark, 16)));

    // Edited and saved, the mark is the NUL byte again.
    w.Text1->moveCursor(QTextCursor::End);
    w.Text1->insertPlainText("x");
    w.Command1->click();
    QVERIFY(rig.dialogs.okCancelQuestions.empty());
    QCOMPARE(memberOf(rig.root + "/a.zip"), "nul \0 endx\r\n"s);
}

void DizWindowTest::saveLocksTheWindowAndAbortStopsIt() {
    WindowRig rig;
    for (const char* n : {"a.zip", "b.zip", "c.zip"})
        makeZip(rig.root + "/" + n, {{"FILE_ID.DIZ", "old\r\n"}});
    Form1& w = openOn(rig, {"a.zip"});
    w.File1_DblClick();
    w.Text1->setPlainText("New");
    w.setSelectedFiles({0, 1, 2});

    bool checked = false;
    // Acts once, at the first pause after b.zip (row 1) is selected, so the checks see the window
    // in the middle of the save.
    w.onYield = [&](int) {
        if (checked || !w.File1->selectionModel()->isRowSelected(1, {}))
            return;
        checked = true;
        // While b.zip is worked on: only b.zip is highlighted, and only the
        // File list and Abort buttons and the folder panes still answer.
        QCOMPARE(w.selectedFiles(), std::vector<int>{1});
        QCOMPARE(w.Command1->text(), QString("&Abort"));
        QVERIFY(w.Command1->isEnabled());
        QVERIFY(w.Command2->isEnabled());
        QVERIFY(w.Drive1->isEnabled());
        QVERIFY(w.Dir1->isEnabled());
        QVERIFY(!w.Text1->isEnabled());
        QVERIFY(!w.Command4->isEnabled());
        QVERIFY(!w.Command5->isEnabled());
        QVERIFY(!w.Command6->isEnabled());
        QVERIFY(!w.File1->isEnabled());
        QVERIFY(!w.sdiz->isEnabled());
        QVERIFY(!w.file->menuAction()->isEnabled());
        QVERIFY(!w.options->menuAction()->isEnabled());
        QVERIFY(w.state().busy);
        // Abort takes effect at once, inside the pause: the button text and busy flag are back
        // before the save returns.
        w.Command1->click();  // Abort
        QCOMPARE(w.Command1->text(), QString("Save &diz"));
        QVERIFY(!w.state().busy);
    };
    w.Command1->click();
    w.onYield = nullptr;
    QVERIFY(checked);
    // a.zip was saved before the abort; b.zip and c.zip keep their old text.
    QCOMPARE(memberOf(rig.root + "/a.zip"), std::string("New\r\n"));
    QCOMPARE(memberOf(rig.root + "/b.zip"), std::string("old\r\n"));
    QCOMPARE(memberOf(rig.root + "/c.zip"), std::string("old\r\n"));
    QCOMPARE(w.Text1->toPlainText(), QString("          Error # 190"));
    // The end step: everything answers again except the Save diz menu item,
    // which waits for the next load.
    QCOMPARE(w.Command1->text(), QString("Save &diz"));
    QVERIFY(w.Command1->isEnabled());
    QVERIFY(w.Text1->isEnabled());
    QVERIFY(w.Command4->isEnabled());
    QVERIFY(w.Command5->isEnabled());
    QVERIFY(w.File1->isEnabled());
    QVERIFY(w.file->menuAction()->isEnabled());
    QVERIFY(w.options->menuAction()->isEnabled());
    QVERIFY(!w.sdiz->isEnabled());
    // The selection stays on the archive where the save stopped.
    QCOMPARE(w.selectedFiles(), std::vector<int>{1});
    QVERIFY(!QApplication::overrideCursor());
    // The progress panel is empty again, not left where the save stopped.
    QCOMPARE(w.SSPanel3->text(), QString());
}

void DizWindowTest::descriptionOverOneMiBIsRefused() {
    WindowRig rig;
    makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", "old\r\n"}});
    const std::string before = readBytes(rig.root + "/a.zip");
    Form1& w = openOn(rig, {"a.zip"});
    w.File1_DblClick();
    // 16,384 lines of 62 characters, each stored with its CR LF: 1 MiB.
    const QString oneMiB = QStringList(16384, QString(62, u'x')).join(u'\n');
    w.Text1->setPlainText(oneMiB + u'x');
    w.Command1->click();
    // The refusal comes before any write, so the archive is byte for byte the same.
    QVERIFY2(readBytes(rig.root + "/a.zip") == before, "archive changed");
    QVERIFY2(w.SSPanel1->text().contains("larger than 1 MiB"), qPrintable(w.SSPanel1->text()));
    // Nothing else changed: the text can be shortened and saved at once.
    QCOMPARE(w.Text1->toPlainText(), oneMiB + u'x');
    QVERIFY(w.Text1->isEnabled());
    QCOMPARE(w.Command1->text(), QString("Save &diz"));
    QVERIFY(w.sdiz->isEnabled());
    QVERIFY(!w.state().busy);
    QVERIFY(!QApplication::overrideCursor());

    // Exactly 1 MiB is accepted.
    w.Text1->setPlainText(oneMiB);
    w.Command1->click();
    std::string expected;
    for (int i = 0; i < 16384; ++i)
        expected += std::string(62, 'x') + "\r\n";
    const std::string stored = memberOf(rig.root + "/a.zip");
    QCOMPARE(stored.size(), expected.size());
    QVERIFY(stored == expected);
}

void DizWindowTest::otherFormatsAreLoadedAndPassedOverBySaves() {
    // The 7z command-line tool is needed to build the archive.
    if (!haveTool("7z"))
        QSKIP("7z is not installed (scripts/install-deps.sh)");
    WindowRig rig;
    writeBytes(rig.root + "/in/FILE_ID.DIZ", "From a 7z\r\n");
    QVERIFY(makeToolArchive(rig.root + "/a.7z", rig.root + "/in", {"FILE_ID.DIZ"}));
    makeZip(rig.root + "/b.zip", {{"FILE_ID.DIZ", "old\r\n"}});
    const std::string before = readBytes(rig.root + "/a.7z");

    Form1& w = openOn(rig, {"a.7z"});
    w.File1_DblClick();
    QCOMPARE(w.Text1->toPlainText(), QString("From a 7z"));
    QVERIFY(w.Command1->isEnabled());

    // Both are selected. The 7z archive is skipped and only b.zip is written.
    w.setSelectedFiles({rowOf(w, "a.7z"), rowOf(w, "b.zip")});
    w.Command1->click();
    QCOMPARE(memberOf(rig.root + "/b.zip"), std::string("From a 7z\r\n"));
    QVERIFY(readBytes(rig.root + "/a.7z") == before);
    // The refusal for the 7z archive is left in the editor.
    QCOMPARE(w.Text1->toPlainText().toStdString(),
             rig.root + "/a.7z: only ZIP archives can be changed");
}

namespace {

// Six archives, the first loaded and its text edited, all six selected: a
// save with pauses enough to act in.
Form1& openForASave(WindowRig& rig) {
    // Six archives give enough pauses to act in after the first ones are saved.
    for (const char* n : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip", "f.zip"})
        makeZip(rig.root + "/" + n, {{"FILE_ID.DIZ", "old\r\n"}});
    Form1& w = openOn(rig, {"a.zip"});
    w.show();
    w.File1_DblClick();
    w.Text1->setPlainText("New");
    w.setSelectedFiles({0, 1, 2, 3, 4, 5});
    return w;
}

int archivesSaved(WindowRig& rig) {
    int saved = 0;
    for (const char* n : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip", "f.zip"})
        saved += memberOf(rig.root + "/" + n) == "New\r\n" ? 1 : 0;
    return saved;
}

}  // namespace

// Escape during a save is its Abort: the save stops, and no list run (with
// its chooser) starts inside it.
void DizWindowTest::escapeDuringASaveAbortsItAndStartsNoList() {
    WindowRig rig;
    Form1& w = openForASave(rig);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // A list file is queued so that a Make list started by mistake would have somewhere to write;
    // the test checks that it never appears.
    rig.dialogs.listFiles.push_back(rig.temp.file("list.txt"));
    bool pressed = false;
    w.onYield = [&](int) {
        // Fires at the first pause once c.zip (row 2) is selected.
        if (pressed || !w.File1->selectionModel()->isRowSelected(2, {}))
            return;
        pressed = true;
        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(w.Command1->text(), QString("Save &diz"));
        QVERIFY(!w.state().busy);
    };
    w.Command1->click();
    w.onYield = nullptr;
    QVERIFY(pressed);
    QVERIFY(rig.dialogs.chooserStarts.empty());
    QCOMPARE(rig.dialogs.titleRequests, 0);
    QVERIFY(!fileExists(rig.temp.file("list.txt")));
    // a.zip and b.zip were saved before Escape reached c.zip.
    QCOMPARE(archivesSaved(rig), 2);
    QCOMPARE(memberOf(rig.root + "/f.zip"), std::string("old\r\n"));
    QCOMPARE(w.Command4->text(), QString("&Make list"));
    QVERIFY(!w.state().saveRunning && !w.state().listRunning);
}

// The abort's end step enables the window again while the save still
// unwinds its archive. Nothing that reaches a command then starts other work
// inside it: not Make list, nor a second save, a load, a delete or a refresh.
void DizWindowTest::nothingStartsOtherWorkWhileAnAbortedSaveUnwinds_data() {
    QTest::addColumn<QString>("how");
    for (const char* how :
         {"Escape", "Make list button", "Ctrl+M", "File menu popup", "Save diz button", "Ctrl+S",
          "Get diz button", "Ctrl+G", "double click", "Enter", "Ctrl+D", "Ctrl+F"})
        QTest::newRow(how) << how;
}

void DizWindowTest::nothingStartsOtherWorkWhileAnAbortedSaveUnwinds() {
    QFETCH(QString, how);
    WindowRig rig;
    Form1& w = openForASave(rig);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    rig.dialogs.listFiles.push_back(rig.temp.file("list.txt"));
    // An OK answer is queued so that a second save reaching its question would go on; the empty
    // question list below shows none did.
    rig.dialogs.okCancelAnswers.push_back(true);
    // Loaded (and saved again) with a text of its own, should anything run.
    makeZip(rig.root + "/f.zip", {{"FILE_ID.DIZ", "f's own\r\n"}});

    bool tried = false;
    int depth = 0;
    // nested records the highest depth seen at any pause. A save started inside this block would
    // pause at depth 1.
    int nested = 0;
    w.onYield = [&](int) {
        nested = std::max(nested, depth);
        if (tried || !w.File1->selectionModel()->isRowSelected(2, {}))
            return;
        tried = true;
        ++depth;
        w.Command1->click();  // Abort
        QVERIFY(w.Command4->isEnabled() && w.File1->isEnabled());
        w.setSaveDizMenuEnabled(true);  // Ctrl+S answers, as after a load
        w.File1->setFocus();
        // The cell for f.zip, row 5, for the mouse and Enter cases.
        const QModelIndex f = w.File1->model()->index(5, 0);
        if (how == "Escape") {
            QTest::keyClick(&w, Qt::Key_Escape);
        } else if (how == "Make list button") {
            w.Command4->click();
        } else if (how == "Ctrl+M") {
            QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
        } else if (how == "File menu popup") {
            // Opens the File menu and triggers its Make list item, then hides the menu.
            QVERIFY(w.popupFileMenu(w.mapToGlobal(QPoint(5, 5))));
            w.mlist->trigger();
            w.file->hide();
        } else if (how == "Save diz button") {
            w.Command1->click();
        } else if (how == "Ctrl+S") {
            QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        } else if (how == "Get diz button") {
            w.Command5->click();
        } else if (how == "Ctrl+G") {
            w.setSelectedFiles({5});
            QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
        } else if (how == "double click") {
            w.setSelectedFiles({5});
            const QPoint at = w.File1->visualRect(f).center();
            // A single click comes first so that the double click lands on a row that is already
            // current.
            QTest::mouseClick(w.File1->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(w.File1->viewport(), Qt::LeftButton, {}, at);
        } else if (how == "Enter") {
            w.setSelectedFiles({5});
            w.File1->setCurrentIndex(f);
            QTest::keyClick(w.File1, Qt::Key_Return);
        } else if (how == "Ctrl+D") {
            w.setSelectedFiles({5});
            QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
        } else if (how == "Ctrl+F") {
            QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        }
        --depth;
        // Nothing ran: no question, no chooser, the editor as the abort
        // left it.
        QVERIFY(rig.dialogs.chooserStarts.empty());
        QVERIFY(rig.dialogs.okCancelQuestions.empty());
        QCOMPARE(rig.dialogs.titleRequests, 0);
        QCOMPARE(w.Text1->toPlainText(), QString("New"));
        // The aborted save is still unwinding after the attempt.
        QVERIFY(w.state().saveRunning);
    };
    w.Command1->click();
    w.onYield = nullptr;
    QVERIFY(tried);
    QCOMPARE(nested, 0);  // no save ran inside the save
    QVERIFY(!fileExists(rig.temp.file("list.txt")));
    // f.zip keeps the text given to it before the save, so neither a load nor a save reached it.
    QCOMPARE(memberOf(rig.root + "/f.zip"), std::string("f's own\r\n"));
    QVERIFY(fileExists(rig.root + "/f.zip"));
    QVERIFY(!w.state().saveRunning && !w.state().listRunning && !w.state().busy);
}

// Enter on a file in the file pane loads it, as a double click does.
void DizWindowTest::enterOnAFileLoadsItsDescription() {
    WindowRig rig;
    makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", "First\r\n"}});
    makeZip(rig.root + "/b.zip", {{"FILE_ID.DIZ", "Second\r\n"}});
    Form1& w = openOn(rig, {});
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.File1->setFocus();
    // Return is tried on row 1, then keypad Enter (with KeypadModifier) on row 0.
    for (const auto& [key, row, text] :
         {std::tuple{Qt::Key_Return, 1, "Second"}, std::tuple{Qt::Key_Enter, 0, "First"}}) {
        w.File1->setCurrentIndex(w.File1->model()->index(row, 0));
        QCOMPARE(w.selectedFiles(), std::vector<int>{row});
        QTest::keyClick(w.File1, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(w.Text1->toPlainText(), QString(text));
        QVERIFY(w.Command1->isEnabled());
        QCOMPARE(QApplication::focusWidget(), w.Text1);
        w.File1->setFocus();
    }
    // No chooser opened, so the key did not start a list.
    QVERIFY(rig.dialogs.chooserStarts.empty());
}

// After a save the status panel says what became of the selection; the
// editor keeps the texts the save puts there.
void DizWindowTest::statusPanelSaysWhatASaveDid_data() {
    QTest::addColumn<QString>("selected");  // names, "junk.zip" is no archive
    QTest::addColumn<int>("abortAt");       // archive (1-based) at which Abort is pressed; 0 none
    QTest::addColumn<QString>("status");    // "ROOT" stands for the folder
    QTest::newRow("all") << "a.zip b.zip c.zip" << 0 << "saved into 3 of 3 archives";
    QTest::newRow("one") << "b.zip" << 0 << "saved into 1 of 1 archive";
    QTest::newRow("one refused")
        << "a.zip b.zip junk.zip" << 0
        << "saved into 2 of 3 archives; 1 refused: ROOT/junk.zip: the description could not be "
           "written (code 102): not a ZIP archive, damaged, or read differently by other programs";
    QTest::newRow("aborted") << "a.zip b.zip c.zip" << 2
                             << "saved into 1 of 3 archives; aborted, 2 left as they were";
    QTest::newRow("nothing selected") << "" << 0 << "no archive selected: nothing saved";
}

void DizWindowTest::statusPanelSaysWhatASaveDid() {
    QFETCH(QString, selected);
    QFETCH(int, abortAt);
    QFETCH(QString, status);
    WindowRig rig;
    for (const char* n : {"a.zip", "b.zip", "c.zip"})
        makeZip(rig.root + "/" + n, {{"FILE_ID.DIZ", "old\r\n"}});
    fillWithGarbage(rig.root + "/junk.zip");
    Form1& w = openOn(rig, {"a.zip"});
    w.File1_DblClick();
    w.Text1->setPlainText("New");
    std::vector<int> rows;
    // An empty string gives no rows: nothing is selected.
    for (const QString& name : selected.split(' ', Qt::SkipEmptyParts))
        rows.push_back(rowOf(w, name.toStdString()));
    w.setSelectedFiles(rows);
    if (abortAt > 0) {
        // Clicks Abort at a pause while row abortAt - 1 is selected. The busy check stops further
        // clicks once the abort has run. For "aborted", the click comes during b.zip: one archive
        // saved, two left as they were.
        w.onYield = [&](int) {
            if (w.state().busy && w.File1->selectionModel()->isRowSelected(abortAt - 1, {}))
                w.Command1->click();
        };
    }
    w.Command1->click();
    w.onYield = nullptr;
    // Puts the folder path in place of ROOT before comparing.
    status.replace("ROOT", QString::fromStdString(rig.root));
    QCOMPARE(w.SSPanel1->text(), status);
}

QTEST_MAIN(DizWindowTest)
#include "diz_window_test.moc"
