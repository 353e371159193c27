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

#include "../archive_fixture.h"
#include "../zip_fixture.h"
#include "gui_fixture.h"
#include "shell/panel.h"

using namespace dirtally;
using namespace std::string_literals;
using namespace dirtally::testing;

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
};

namespace {

// Code page 437 art with CR LF line ends.
const std::string kArt =
    "\xC9\xCD\xCD\xBB\r\n\xBA\x01\x02\xBA caf\x82 \xB0\xB1\xB2\xDB\r\n\xC8\xCD\xCD\xBC\r\n";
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
    w.File1_DblClick();
    QCOMPARE(w.Text1->toPlainText(), kArtShown);
    QCOMPARE(w.state().currentFilePath, rig.root + "/ART.ZIP");
    QCOMPARE(readBytes(rig.appFolder + "/file_id.diz"), kArt);
    // The progress panel is empty after the load, not "0%".
    QCOMPARE(w.SSPanel3->text(), QString());
}

void DizWindowTest::loadOutcomesSetTheSaveDizCommands() {
    WindowRig rig;
    makeZip(rig.root + "/good.zip", {{"FILE_ID.DIZ", "Good\r\n"}});
    makeZip(rig.root + "/crc.zip", {{"FILE_ID.DIZ", "Damaged text\r\n", Method::Store}});
    flipDataByte(rig.root + "/crc.zip", "FILE_ID.DIZ");
    Form1& w = openOn(rig, {"good.zip"});
    QVERIFY(!w.Command1->isEnabled());
    w.gdiz->trigger();
    QCOMPARE(w.Text1->toPlainText(), QString("Good"));
    QVERIFY(w.Command1->isEnabled());
    QVERIFY(w.sdiz->isEnabled());

    w.setSelectedFiles({rowOf(w, "crc.zip")});
    w.File1_DblClick();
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
    for (bool before : {false, true}) {
        Form1& w = openOn(rig, {name.toStdString()});
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.setSaveDizEnabled(before);
        w.Command2->setFocus();
        w.Text1->setPlainText("previous");
        w.File1_DblClick();
        QCOMPARE(w.Text1->toPlainText(), editor);
        const bool enabled = saveDiz < 0 ? before : saveDiz == 1;
        QCOMPARE(w.Command1->isEnabled(), enabled);
        QCOMPARE(w.sdiz->isEnabled(), enabled);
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
    w.Command5->click();
    QCOMPARE(w.Text1->toPlainText(), QString("Good"));
    QVERIFY(w.Command2->hasFocus());
}

void DizWindowTest::byteModeFillsTheEditorStepByStep() {
    WindowRig rig;
    std::string member;
    for (int i = 0; i < 64 * 1024 / 64; ++i)
        member += std::string(63, static_cast<char>('a' + i % 26)) + "\n";  // LF only
    makeZip(rig.root + "/long.zip", {{"FILE_ID.DIZ", member}});
    Form1& w = openOn(rig, {"long.zip"});
    QList<qsizetype> growth;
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
    QVERIFY(std::is_sorted(growth.begin(), growth.end()));
    QCOMPARE(w.Text1->document()->blockCount(), 1024 + 1);
    QVERIFY(w.Command1->isEnabled());
    qInfo("64 KB byte-mode load: %lld ms, %d pauses, %lld editor sizes seen", ms, w.yieldCount(),
          static_cast<long long>(growth.size()));
}

void DizWindowTest::uneditedDescriptionsGoBackByteForByte() {
    const std::vector<std::string> members = {"one\r\ntwo\r\n", "one\ntwo\n", kArt,
                                              "lone\rCR\r\nand\nLF\r\n",
                                              "nul \0 and \xFF"s + "\r\n"};
    for (const std::string& member : members) {
        WindowRig rig;
        makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", member}, {"x.bin", pseudoRandomBytes(999)}});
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
    w.Text1->moveCursor(QTextCursor::End);
    // QTest types Latin-1 only; the euro sign is pasted.
    w.Text1->insertPlainText(QString::fromUtf8("\u00E9\u20AC"));
    QTest::keyClick(w.Text1, Qt::Key_Return);
    QTest::keyClicks(w.Text1, "end");
    rig.dialogs.okCancelAnswers.push_back(true);  // the euro sign goes as "?"
    w.Command1->click();
    QCOMPARE(rig.dialogs.okCancelQuestions.size(), std::size_t{1});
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
    QVERIFY2(question.contains(QString::fromUtf8("\u201C\u20AC\u201D (U+20AC), "
                                                 "\u201C\u2026\u201D (U+2026).")),
             qPrintable(question));
    QCOMPARE(memberOf(rig.root + "/a.zip"), "Old\r\n");
    QCOMPARE(w.Text1->toPlainText(), typed);
    QCOMPARE(QApplication::focusWidget(), w.Text1);
    QVERIFY(w.Command1->isEnabled());

    // OK: saved, with "?" for the two.
    rig.dialogs.okCancelAnswers.push_back(true);
    w.Command1->click();
    QCOMPARE(rig.dialogs.okCancelQuestions.size(), std::size_t{2});
    QCOMPARE(memberOf(rig.root + "/a.zip"), "5 ? ? caf\x82 ? \xC9\r\n");

    // Text the code page holds is saved without a question.
    w.File1_DblClick();
    w.Text1->setPlainText(QString::fromUtf8("caf\u00E9 \u2554"));
    w.Command1->click();
    QCOMPARE(rig.dialogs.okCancelQuestions.size(), std::size_t{2});
    QCOMPARE(memberOf(rig.root + "/a.zip"), "caf\x82 \xC9\r\n");
}

void DizWindowTest::nulShowsAsAMarkOfTheEditorFontAndSavesAsNul() {
    WindowRig rig;
    makeZip(rig.root + "/a.zip", {{"FILE_ID.DIZ", "nul \0 end\r\n"s}});
    Form1& w = openOn(rig, {"a.zip"});
    w.File1_DblClick();
    const QString shown = w.Text1->toPlainText();
    QCOMPARE(shown.size(), QString("nul x end").size());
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
        w.Command1->click();  // Abort
        QCOMPARE(w.Command1->text(), QString("Save &diz"));
        QVERIFY(!w.state().busy);
    };
    w.Command1->click();
    w.onYield = nullptr;
    QVERIFY(checked);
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
    QVERIFY2(readBytes(rig.root + "/a.zip") == before, "archive changed");
    QVERIFY2(w.SSPanel1->text().contains("larger than 1 MiB"), qPrintable(w.SSPanel1->text()));
    // Nothing else changed: the text can be shortened and saved at once.
    QCOMPARE(w.Text1->toPlainText(), oneMiB + u'x');
    QVERIFY(w.Text1->isEnabled());
    QCOMPARE(w.Command1->text(), QString("Save &diz"));
    QVERIFY(w.sdiz->isEnabled());
    QVERIFY(!w.state().busy);
    QVERIFY(!QApplication::overrideCursor());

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

    w.setSelectedFiles({rowOf(w, "a.7z"), rowOf(w, "b.zip")});
    w.Command1->click();
    QCOMPARE(memberOf(rig.root + "/b.zip"), std::string("From a 7z\r\n"));
    QVERIFY(readBytes(rig.root + "/a.7z") == before);
    QCOMPARE(w.Text1->toPlainText().toStdString(),
             rig.root + "/a.7z: only ZIP archives can be changed");
}

QTEST_MAIN(DizWindowTest)
#include "diz_window_test.moc"
