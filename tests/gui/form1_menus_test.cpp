// The command surface of the main window: menus, options, popups, keys.

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <functional>

#include "gui_fixture.h"
#include "shell/panel.h"

using namespace dirtally;
using namespace dirtally::testing;

// Qt Test case whose private slots each run as one test; every test builds its own WindowRig and
// opens a fresh Form1 from it, so no window state carries from one test to the next.
class Form1MenusTest : public QObject {
    Q_OBJECT
  private slots:
    void menuTableHasEveryItemInOrder();
    void buttonsStartWithTheirCaptionsAndStates();
    void optionTogglesAndTheirExclusion_data();
    void optionTogglesAndTheirExclusion();
    void popupsAreRefusedWhileBusy();
    void fileMenuShortcutsDoNothingWhileTheMenuIsDisabled();
    void editorFontHasTheDosGlyphs();
    void tabMovesTheFocusOutOfTheEditor();
    void altFOpensTheFileMenuEveryTime();
    void escapeThatClosesThePopupOfTheDrivePaneStartsNoRun();
    void everyRightClickInTheEditorShowsItsMenu();
    void aRightClickOnAControlGivesNoFileMenu();
    void helpTextNamesEveryMenuItemWithItsShortcut();
};

namespace {

// One row per menu entry, separators as "-".
struct MenuRow {
    // Object name of the action, or "-" for a separator row, in which case describe ignores the
    // other four fields.
    const char* name;
    const char* caption;
    QKeySequence key;
    bool enabled;
    bool checked;
};

// Flattens a live menu into one "name|caption|key|enabled|checked" line per action, with "-" for
// separators, so a QCOMPARE failure prints the whole menu and shows which row differs.
QString describe(QMenu* menu) {
    QStringList rows;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            rows << "-";
            continue;
        }
        // The three-string arg fills %1 to %3 in one call; the two following arg calls then fill
        // %4 and %5 with the flags.
        rows << QString("%1|%2|%3|%4|%5")
                    .arg(action->objectName(), action->text(), action->shortcut().toString())
                    .arg(action->isEnabled())
                    .arg(action->isChecked());
    }
    return rows.join('\n');
}

// Builds the expected string in exactly the same format as the menu overload, so the two compare
// line for line; an empty QKeySequence renders as an empty key field.
QString describe(const std::vector<MenuRow>& table) {
    QStringList rows;
    for (const MenuRow& row : table) {
        if (QString(row.name) == "-") {
            rows << "-";
            continue;
        }
        rows << QString("%1|%2|%3|%4|%5")
                    .arg(row.name, row.caption, row.key.toString())
                    .arg(row.enabled)
                    .arg(row.checked);
    }
    return rows.join('\n');
}

}  // namespace

// Checks that the menu bar holds exactly three enabled menus in order, then compares every item of
// each menu, separators included, against a table.
void Form1MenusTest::menuTableHasEveryItemInOrder() {
    WindowRig rig;
    Form1& w = rig.open();

    const QList<QAction*> bar = w.menuBar()->actions();
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar[0]->text(), "&File");
    QCOMPARE(bar[1]->text(), "&Options");
    QCOMPARE(bar[2]->text(), "&Help");
    for (QAction* top : bar)
        QVERIFY(top->isEnabled());

    // Only the "-" name of this row matters; describe never reads its other fields.
    const MenuRow sep{"-", "", {}, true, false};
    // Save diz is the one File item that starts disabled, and Exit is the one with no shortcut.
    const std::vector<MenuRow> fileTable = {
        {"mlist", "&Make list...", QKeySequence(Qt::CTRL | Qt::Key_M), true, false},
        {"viewl", "&View list...", QKeySequence(Qt::CTRL | Qt::Key_V), true, false},
        sep,
        {"gdiz", "&Get diz...", QKeySequence(Qt::CTRL | Qt::Key_G), true, false},
        {"sdiz", "&Save diz...", QKeySequence(Qt::CTRL | Qt::Key_S), false, false},
        sep,
        {"refresh", "&Refresh", QKeySequence(Qt::CTRL | Qt::Key_F), true, false},
        {"delete", "&Delete", QKeySequence(Qt::CTRL | Qt::Key_D), true, false},
        sep,
        {"exit", "E&xit", QKeySequence(), true, false},
    };
    // Only "upper" and "cache" start ticked; the ListOptions checks below expect the same defaults
    // in the state.
    const std::vector<MenuRow> optionsTable = {
        {"nosub", "&No sub-directories", QKeySequence(Qt::CTRL | Qt::Key_N), true, false},
        {"longfile", "&Long filename format", QKeySequence(Qt::CTRL | Qt::Key_L), true, false},
        {"multi", "M&ulti-line description", QKeySequence(Qt::CTRL | Qt::Key_U), true, false},
        {"mp3fix", "Extract M&P3 tag info", QKeySequence(Qt::CTRL | Qt::Key_P), true, false},
        {"upper", "Uppercase filenames", QKeySequence(Qt::CTRL | Qt::Key_F1), true, true},
        {"cache", "Description &cache", QKeySequence(), true, true},
        sep,
        {"utf8", "UTF-&8 text list", QKeySequence(), true, false},
        {"totals", "&Totals in the text list", QKeySequence(Qt::CTRL | Qt::Key_T), true, false},
        sep,
        {"allformats", "&All archive formats", QKeySequence(), true, false},
        {"descfiles", "&Description files", QKeySequence(), true, false},
    };
    const std::vector<MenuRow> helpTable = {
        {"contents", "&Contents", QKeySequence(Qt::CTRL | Qt::Key_H), true, false},
        sep,
        {"email", "&Email me...", QKeySequence(Qt::CTRL | Qt::Key_E), true, false},
        {"web", "&Web page", QKeySequence(Qt::CTRL | Qt::Key_W), true, false},
        sep,
        {"about", "&About", QKeySequence(Qt::CTRL | Qt::Key_A), true, false},
    };
    // Whole-menu strings are compared, so an extra, missing or reordered item fails as well as a
    // wrong caption, key or flag.
    QCOMPARE(describe(w.file), describe(fileTable));
    QCOMPARE(describe(w.options), describe(optionsTable));
    QCOMPARE(describe(w.help), describe(helpTable));

    // The list options the list maker reads start from the same ticks.
    const ListOptions& o = w.state().options;
    // Each flag here corresponds to a tick in the Options table: upperCase and useCache on, the
    // rest off.
    QVERIFY(o.upperCase && !o.noSubdirs && !o.longNames && !o.multiLine && !o.mp3Tags);
    QVERIFY(!o.utf8 && !o.totals && o.format == ListFormat::Text);
    QVERIFY(!o.allFormats && !o.descriptionFiles && o.useCache);
    // The escape action answers to a bare Escape key with no modifiers.
    QCOMPARE(w.escape->shortcut(), QKeySequence(Qt::Key_Escape));
    QCOMPARE(w.windowTitle(), "DirTally");
}

// Checks the object name, caption and enabled state of each of the five buttons as the window
// first opens.
void Form1MenusTest::buttonsStartWithTheirCaptionsAndStates() {
    WindowRig rig;
    Form1& w = rig.open();
    struct Row {
        QPushButton* button;
        const char* name;
        const char* caption;
        bool enabled;
    };
    // The start folder holds no list file, so View list starts disabled.
    const Row rows[] = {
        {w.Command4, "Command4", "&Make list", true}, {w.Command6, "Command6", "&View list", false},
        {w.Command5, "Command5", "&Get diz", true},   {w.Command1, "Command1", "Save &diz", false},
        {w.Command2, "Command2", "File &list", true},
    };
    // Object names are compared too, since other tests reach the buttons through these names.
    for (const Row& row : rows) {
        QCOMPARE(row.button->objectName(), row.name);
        QCOMPARE(row.button->text(), row.caption);
        QCOMPARE(row.button->isEnabled(), row.enabled);
    }
}

void Form1MenusTest::optionTogglesAndTheirExclusion_data() {
    // Space-separated object names of Options items, triggered left to right.
    QTest::addColumn<QString>("clicks");  // items clicked, in order
    // Checked items are listed in menu order, not click order: "allformats longfile" yields
    // "longfile upper cache allformats" because longfile sits above allformats in the menu.
    QTest::addColumn<QString>("ticked");  // ticked afterwards, in menu order

    QTest::newRow("fresh start") << ""
                                 << "upper cache";
    QTest::newRow("plain toggles on") << "nosub mp3fix"
                                      << "nosub mp3fix upper cache";
    QTest::newRow("plain toggle twice") << "nosub nosub"
                                        << "upper cache";
    QTest::newRow("upper off") << "upper"
                               << "cache";
    // longfile and multi exclude each other: ticking one unticks the other, so the later click
    // wins.
    QTest::newRow("long then multi: multi wins") << "longfile multi"
                                                 << "multi upper cache";
    QTest::newRow("multi then long: long wins") << "multi longfile"
                                                << "longfile upper cache";
    QTest::newRow("long, multi, multi off: neither") << "longfile multi multi"
                                                     << "upper cache";
    QTest::newRow("long twice: off") << "longfile longfile"
                                     << "upper cache";
    QTest::newRow("cache off") << "cache"
                               << "upper";
    // multi is ticked, longfile then unticks it, and unticking longfile again does not bring multi
    // back, leaving only the defaults.
    QTest::newRow("long off leaves multi alone") << "multi longfile longfile"
                                                 << "upper cache";
    QTest::newRow("all formats on") << "allformats longfile"
                                    << "longfile upper cache allformats";
    QTest::newRow("all formats twice") << "allformats allformats"
                                       << "upper cache";
    QTest::newRow("description files") << "descfiles allformats"
                                       << "upper cache allformats descfiles";
}

void Form1MenusTest::optionTogglesAndTheirExclusion() {
    QFETCH(QString, clicks);
    QFETCH(QString, ticked);
    WindowRig rig;
    Form1& w = rig.open();
    // SkipEmptyParts makes the empty "fresh start" row click nothing instead of looking up an
    // action with an empty name.
    for (const QString& name : clicks.split(' ', Qt::SkipEmptyParts)) {
        // findChild searches every descendant of the window by object name; the QVERIFY stops the
        // row early if the data names an action that does not exist.
        QAction* action = w.findChild<QAction*>(name);
        QVERIFY(action);
        // trigger() toggles a checkable action and emits its signals, the same path a menu click
        // takes.
        action->trigger();
    }
    QStringList shown;
    // Only the Options menu is scanned, so the order of names in shown follows that menu.
    for (QAction* action : w.options->actions()) {
        if (action->isChecked())
            shown << action->objectName();
    }
    QCOMPARE(shown.join(' '), ticked);

    // The ticks and the options a run reads never disagree.
    const ListOptions& o = w.state().options;
    // Only the five flags that have a tick of their own are compared here.
    QCOMPARE(o.noSubdirs, w.nosub->isChecked());
    QCOMPARE(o.longNames, w.longfile->isChecked());
    QCOMPARE(o.multiLine, w.multi->isChecked());
    QCOMPARE(o.mp3Tags, w.mp3fix->isChecked());
    QCOMPARE(o.upperCase, w.upper->isChecked());
}

// A right click on each of four targets opens the File menu when idle and nothing while busy.
void Form1MenusTest::popupsAreRefusedWhileBusy() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    struct Target {
        const char* what;
        QWidget* widget;
    };
    const Target targets[] = {
        {"window background", w.centralWidget()},
        {"file pane", w.File1->viewport()},
        {"status panel", w.SSPanel1},
        {"logo panel", w.SSPanel2},
    };
    for (bool busy : {false, true}) {
        // The busy flag is set directly on the state; no run is started.
        w.state().busy = busy;
        for (const Target& target : targets) {
            QTest::mouseClick(target.widget, Qt::RightButton, {}, QPoint(5, 5));
            QVERIFY2(w.file->isVisible() == !busy, target.what);
            // Hiding after each click makes every target start with the menu closed, so a menu
            // left open cannot pass the next check.
            w.file->hide();
        }
        // A left click on the background never pops up anything.
        QTest::mouseClick(w.centralWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!w.file->isVisible());
    }
}

void Form1MenusTest::fileMenuShortcutsDoNothingWhileTheMenuIsDisabled() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(QTest::qWaitForWindowActive(&w));
    rig.dialogs.listFiles.push_back(std::nullopt);  // one cancelled chooser at most

    // Ctrl+V runs View list even though the View list button is disabled.
    const std::string list = rig.root + "/elsewhere/DirTally.txt";
    writeBytes(list, "x");
    w.state().lastListPath = list;
    QVERIFY(!w.Command6->isEnabled());
    w.File1->setFocus();
    QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier);
    // launcher.files records each file handed to the launcher; one entry means Ctrl+V opened the
    // list.
    QCOMPARE(rig.launcher.files.size(), std::size_t{1});
    QCOMPARE(rig.launcher.files.front(), list);

    // While a run has the File menu disabled, its shortcuts are dead too.
    w.runStarted(w.directory());
    QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(rig.launcher.files.size(), std::size_t{1});
    QVERIFY(rig.dialogs.chooserStarts.empty());
    // After runEnded the same Ctrl+V works again, bringing the launcher count to two.
    w.runEnded("");
    QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(rig.launcher.files.size(), std::size_t{2});
}

void Form1MenusTest::editorFontHasTheDosGlyphs() {
    WindowRig rig;
    Form1& w = rig.open();
    const QFont font = w.Text1->font();
    // QFontInfo reports the font actually resolved, not the one requested, so this fails if the
    // family falls back to another font.
    QCOMPARE(QFontInfo(font).family(), "DejaVu Sans Mono");
    QVERIFY(QFontInfo(font).fixedPitch());
    // Box drawing, shades, accented letters and the control-code symbols
    // that descriptions are drawn with.
    const QFontMetrics metrics(font);
    for (char32_t glyph :
         {U'╔', U'═', U'╗', U'║', U'░', U'▓', U'█', U'é', U'Ç', U'☺', U'♪', U'►', U'⌂'}) {
        // inFontUcs4 asks whether this font itself has the glyph; the failure message gives the
        // code point in hex.
        QVERIFY2(metrics.inFontUcs4(glyph), qPrintable(QString::number(glyph, 16)));
    }
}

// Tab from the editor moves focus forward to Command4 and Shift+Tab moves it back to File1; the
// unchanged text shows that no tab character was typed in.
void Form1MenusTest::tabMovesTheFocusOutOfTheEditor() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Text1->setPlainText("desc");
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* next;
    };
    const Row rows[] = {{Qt::Key_Tab, Qt::NoModifier, w.Command4},
                        {Qt::Key_Backtab, Qt::ShiftModifier, w.File1}};
    for (const Row& row : rows) {
        // Focus is put back on the editor for each row, since the previous row moved it away.
        w.Text1->setFocus();
        QCOMPARE(QApplication::focusWidget(), w.Text1);
        QTest::keyClick(w.Text1, row.key, row.modifiers);
        QCOMPARE(QApplication::focusWidget(), row.next);
        QCOMPARE(w.Text1->toPlainText(), "desc");
    }
}

void Form1MenusTest::altFOpensTheFileMenuEveryTime() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.File1->setFocus();
    // Three rounds check that the menu opens again after each Escape, not just the first time.
    for (int press = 1; press <= 3; ++press) {
        QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
        // The QTRY_ form polls until the popup is up, since it opens through the event loop rather
        // than inside keyClick.
        QTRY_COMPARE(QApplication::activePopupWidget(), w.file);
        // Escape is sent to the menu itself, which closes it.
        QTest::keyClick(w.file, Qt::Key_Escape);
        QTRY_VERIFY(!w.file->isVisible());
    }
    // No round of Alt+F and Escape may start a file chooser.
    QVERIFY(rig.dialogs.chooserStarts.empty());

    // The File list button answers to a key of its own.
    QTest::keyClick(&w, Qt::Key_L, Qt::AltModifier);
    // Alt+L starts one chooser and leaves no popup open.
    QTRY_COMPARE(rig.dialogs.chooserStarts.size(), std::size_t{1});
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
}

void Form1MenusTest::escapeThatClosesThePopupOfTheDrivePaneStartsNoRun() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // One cancelled answer is queued so that a chooser, if one were started, would have something
    // to return; the test then requires that none started.
    rig.dialogs.listFiles.push_back(std::nullopt);
    w.Drive1->setFocus();
    w.Drive1->showPopup();
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    // Through the window system, as a key press comes: the popup closes
    // while the key is still offered to the window's shortcuts.
    QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), Qt::Key_Escape);
    QTRY_COMPARE(QApplication::activePopupWidget(), nullptr);
    QVERIFY(rig.dialogs.chooserStarts.empty());
    // Command4 still has its idle caption after the Escape.
    QCOMPARE(w.Command4->text(), "&Make list");
}

// Each right click in the editor shows the editor's own menu where it
// lands, also one that lands while the menu is up (it closes that menu); an
// Escape then closes the menu and starts no list run.
void Form1MenusTest::everyRightClickInTheEditorShowsItsMenu() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    rig.dialogs.listFiles.push_back(std::nullopt);
    w.Text1->setPlainText("some text");
    QWidget* area = w.Text1->viewport();
    // Both points are mapped into window coordinates because the clicks below are sent to the
    // QWindow, not the viewport; a lies near the top-left of the text area and b near its
    // bottom-right.
    const QPoint a = area->mapTo(&w, QPoint(10, 10));
    const QPoint b = area->mapTo(&w, QPoint(area->width() - 10, area->height() - 10));

    // What is up after each step: the editor's menu, the File menu, or
    // nothing. (Where each opens is the window system's: offscreen, a menu
    // opened by a press given again is placed at the screen's corner.)
    QStringList seen;
    // Records which popup is active after each action step: none, the File menu, or any other
    // menu, which here can only be the editor's.
    auto look = [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (popup == nullptr) {
            seen << "none";
        } else if (popup == w.file) {
            seen << "File menu";
        } else {
            seen << "editor menu";
        }
    };
    // Steps on timers of their own: a right click runs the menu's own loop
    // until the menu closes.
    QWindow* window = w.windowHandle();
    // Actions alternate with looks, so seen ends with four entries, one per action.
    const std::vector<std::function<void()>> steps = {
        [&] { QTest::mouseClick(window, Qt::RightButton, {}, a); },
        look,
        [&] { QTest::mouseClick(window, Qt::RightButton, {}, b); },
        look,
        [&] { QTest::mouseClick(window, Qt::RightButton, {}, a); },
        look,
        [&] {
            // Escape is sent only if a popup is up; with none open this step does nothing, and the
            // final look records "none" either way.
            if (QWidget* popup = QApplication::activePopupWidget())
                QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
        },
        look,
    };
    // Step i fires at 100 + 150·i ms, so the eighth and last step runs at 1150 ms, each on its own
    // timer event.
    for (std::size_t i = 0; i < steps.size(); ++i)
        QTimer::singleShot(100 + 150 * static_cast<int>(i), &w, steps[i]);
    // Waits up to ten seconds for all four looks, well beyond the 1150 ms schedule.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, 10000);
    QCOMPARE(seen, QStringList({"editor menu", "editor menu", "editor menu", "none"}));
    // The short wait lets the closing menu finish before the check that no popup remains.
    QTest::qWait(100);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QVERIFY(rig.dialogs.chooserStarts.empty());
}

// The File menu pops up on the window's background, the file pane and the
// status panel; a right click on the editor or a button is theirs.
void Form1MenusTest::aRightClickOnAControlGivesNoFileMenu() {
    WindowRig rig;
    Form1& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The editor's viewport, three buttons and SSPanel3 each handle their own right click, so none
    // of them may show the File menu.
    for (QWidget* control : std::initializer_list<QWidget*>{w.Text1->viewport(), w.Command4,
                                                            w.Command2, w.Command5, w.SSPanel3}) {
        QTest::mouseClick(control, Qt::RightButton, {}, QPoint(3, 3));
        QVERIFY2(!w.file->isVisible(), qPrintable(control->objectName()));
    }
    // The background check at (1,1) shows that the File menu still opens where it should, so the
    // checks above cannot pass simply because right clicks never open it.
    QTest::mouseClick(w.centralWidget(), Qt::RightButton, {}, QPoint(1, 1));
    QVERIFY(w.file->isVisible());
    w.file->hide();
}

// Help > Contents cannot fall behind the menus: every item of the three
// menus is named in the help text, its shortcut on the same line.
void Form1MenusTest::helpTextNamesEveryMenuItemWithItsShortcut() {
    // DIRTALLY_SOURCE_DIR joins with the literal into one path, so the help file is read from the
    // source tree, not from a built copy.
    QFile file(DIRTALLY_SOURCE_DIR "/resources/Contents.txt");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    WindowRig rig;
    Form1& w = rig.open();
    int items = 0;
    for (QMenu* menu : {w.file, w.options, w.help}) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            ++items;
            // Removing '&' strips the mnemonic marker, so "E&xit" is searched for as "Exit".
            const QString caption = QString(action->text()).remove('&');
            // PortableText gives a form that does not depend on the platform, such as "Ctrl+M", to
            // look for in the help text.
            const QString key = action->shortcut().toString(QKeySequence::PortableText);
            // The caption at the start of a line of a menu table.
            const QRegularExpression row("^ +" + QRegularExpression::escape(caption) + "( |$)");
            // Only the first matching line is used, so an earlier line with the same caption would
            // take the shortcut check.
            const auto at = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
                return row.match(line).hasMatch();
            });
            QVERIFY2(at != lines.end(), qPrintable(caption + " is not in the help text"));
            // Items with no shortcut, such as Exit, need only their caption; otherwise the key
            // must appear with a space on each side.
            if (!key.isEmpty())
                QVERIFY2(at->contains(" " + key + " "),
                         qPrintable(caption + ": " + key + " is not on its line: " + *at));
        }
    }
    // 21 is 7 File items, 10 Options items and 4 Help items, separators not counted.
    QCOMPARE(items, 21);
}

// QTEST_MAIN builds the application and runs every private slot; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(Form1MenusTest)
#include "form1_menus_test.moc"
