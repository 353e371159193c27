// The real dialogs, driven the way a user answers them.

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>
#include <vector>

#include "gui_fixture.h"
#include "scripted_dialogs.h"
#include "shell/form4.h"
#include "shell/qt_dialogs.h"
#include "shell/startup.h"

using namespace dirtally;
using namespace dirtally::testing;

class QtDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void listFileChooserAsksBeforeCreating();
    void appendQuestionIsAnsweredOnlyByItsButtons_data();
    void appendQuestionIsAnsweredOnlyByItsButtons();
    void listFileTypeGivesTheNameItsExtension();
    void realDialogWaitsForTheMainWindow();
    void keyboardGoesBackToTheWindowAfterEachDialog_data();
    void keyboardGoesBackToTheWindowAfterEachDialog();
    void rootFolderIsRefused();
    void listFileChooserNamesAFileToWrite();
    void replaceQuestionIsAnsweredOnlyByReplace_data();
    void replaceQuestionIsAnsweredOnlyByReplace();
};

namespace {

// Answers modal dialogs one step at a time as they come up; a step returns
// false while the dialog it expects is not the active one yet.
class ModalScript : public QObject {
  public:
    using Step = std::function<bool(QWidget*)>;
    // Every 10 ms the timer offers the active modal widget to the front step only. When that step
    // returns true it is dropped, and the next step waits for the following dialog. The timer
    // keeps firing inside a modal dialog's own event loop, which is what lets it answer dialogs
    // opened by blocking calls.
    explicit ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // With no modal widget, or a step that returns false, the same step is retried on the
            // next tick. A step that never returns true therefore holds back every step after it.
            if (modal && !steps_.empty() && steps_.front()(modal))
                steps_.pop_front();
        });
        timer_.start(10);
    }
    // Tests check done() after the blocking call, so a scripted dialog that never appeared shows
    // up as a failure.
    bool done() const { return steps_.empty(); }

  private:
    std::deque<Step> steps_;
    QTimer timer_;
};

// An empty path cancels the chooser. Otherwise the path is typed into the name box and accepted.
// The optional pointers record the title, filters and suggested name before the dialog is
// answered.
ModalScript::Step choose(const QString& path, QString* seenTitle = nullptr,
                         QStringList* seenFilters = nullptr, QString* seenName = nullptr) {
    return [=](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        if (seenTitle)
            *seenTitle = dialog->windowTitle();
        if (seenFilters)
            *seenFilters = dialog->nameFilters();
        if (seenName)
            *seenName = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // Typed into the name box, as a user does.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
            // accept is invoked by name, so the dialog's own accept slot handles the typed name as
            // it would for its button.
            QMetaObject::invokeMethod(dialog, "accept");
        }
        return true;
    };
}

ModalScript::Step answer(QMessageBox::StandardButton button, QString* seenText = nullptr) {
    return [=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        if (seenText)
            *seenText = box->text();
        box->button(button)->click();
        return true;
    };
}

}  // namespace

void QtDialogsTest::listFileChooserAsksBeforeCreating() {
    QTemporaryDir temp;
    const QString dir = temp.path();
    const std::string existing = dir.toStdString() + "/old.txt";
    writeBytes(existing, "x");
    const QString fresh = dir + "/new.txt";
    QtDialogs dialogs;

    // A name that does not exist yet: No goes back to the chooser, which is
    // then cancelled.
    QString title, name, question;
    QStringList filters;
    {
        // The steps run in order: the chooser gets a new name, the create question gets No, and
        // the chooser that comes back is cancelled. The call therefore returns no value.
        ModalScript script({choose(fresh, &title, &filters, &name),
                            answer(QMessageBox::No, &question), choose({})});
        QCOMPARE(dialogs.chooseListFile(nullptr, dir.toStdString()), std::nullopt);
        QVERIFY(script.done());
    }
    // The chooser's title is the starting directory, and its filters are listed in type order txt,
    // html, json.
    QCOMPARE(title, dir);
    QCOMPARE(filters, QStringList({"Text list (*.txt)", "Web page (*.html)", "JSON (*.json)"}));
    QCOMPARE(name, "DirTally.txt");
    // On failure, QVERIFY2 prints the question text that was actually shown.
    QVERIFY2(question.contains("new.txt") && question.contains("Create"), qPrintable(question));

    // Yes takes the new name; the file itself is left to the list run.
    {
        ModalScript script({choose(fresh), answer(QMessageBox::Yes)});
        const auto chosen = dialogs.chooseListFile(nullptr, dir.toStdString());
        QCOMPARE(QString::fromStdString(chosen.value_or("(cancelled)")), fresh);
        // Yes returns the path, but no file is created on disk.
        QVERIFY(!QFileInfo::exists(fresh));
    }
    // An existing file is taken without a question.
    {
        // There is only one step, so a question here would find nothing to answer it.
        ModalScript script({choose(QString::fromStdString(existing))});
        const auto chosen = dialogs.chooseListFile(nullptr, dir.toStdString());
        QCOMPARE(chosen.value_or("(cancelled)"), existing);
        QVERIFY(script.done());
    }
}

void QtDialogsTest::appendQuestionIsAnsweredOnlyByItsButtons_data() {
    QTest::addColumn<QString>("how");
    // The optional result is mapped to an int so all three outcomes fit one column.
    QTest::addColumn<int>("expected");  // 1 Yes, 0 No, -1 neither
    QTest::newRow("Yes") << "yes" << 1;
    QTest::newRow("No") << "no" << 0;
    QTest::newRow("Escape") << "escape" << -1;
    QTest::newRow("close box") << "close" << -1;
}

void QtDialogsTest::appendQuestionIsAnsweredOnlyByItsButtons() {
    QFETCH(QString, how);
    QFETCH(int, expected);
    QtDialogs dialogs;
    QStringList buttons;
    ModalScript script({[&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // The step waits until the box is visible before collecting its buttons.
        if (!box || !box->isVisible())
            return false;
        // Only visible buttons are recorded. The list is sorted before comparing, so their order
        // on screen is not checked.
        for (QAbstractButton* button : box->buttons()) {
            if (button->isVisible())
                buttons << button->text();
        }
        if (how == "yes")
            box->button(QMessageBox::Yes)->click();
        else if (how == "no")
            box->button(QMessageBox::No)->click();
        else if (how == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
        return true;
    }});
    const std::optional<bool> answer = dialogs.askYesNo(nullptr, "File exists, append?");
    QVERIFY(script.done());
    // Escape and the close box give no value, not No.
    QCOMPARE(answer.has_value() ? int(*answer) : -1, expected);
    buttons.sort();
    QCOMPARE(buttons, QStringList({"&No", "&Yes"}));
}

// The chosen type renames the suggestion, and a name typed without an
// extension gets the type's.
void QtDialogsTest::listFileTypeGivesTheNameItsExtension() {
    QTemporaryDir temp;
    const QString dir = temp.path();
    QtDialogs dialogs;
    struct Case {
        int type;
        QString typed;
        QString suggested;
        QString chosen;
    };
    const std::vector<Case> cases = {
        {1, "page", "DirTally.html", "page.html"},
        {2, "data", "DirTally.json", "data.json"},
        {0, "plain", "DirTally.txt", "plain.txt"},
        {1, "kept.json", "DirTally.html", "kept.json"},
    };
    for (const Case& c : cases) {
        QString suggested;
        // None of these names exist yet, so each run ends with the create question, which is
        // answered Yes.
        ModalScript script({[&](QWidget* modal) {
                                auto* dialog = qobject_cast<QFileDialog*>(modal);
                                if (!dialog)
                                    return false;
                                // Picked from the list, as a user does.
                                auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
                                types->setCurrentIndex(c.type);
                                // setCurrentIndex does not emit the activated signals, which Qt
                                // emits only for user choices, so both are emitted here by hand.
                                emit types->activated(c.type);
                                emit types->textActivated(types->itemText(c.type));
                                suggested = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
                                dialog->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
                                QMetaObject::invokeMethod(dialog, "accept");
                                return true;
                            },
                            answer(QMessageBox::Yes)});
        const auto chosen = dialogs.chooseListFile(nullptr, dir.toStdString());
        QCOMPARE(suggested, c.suggested);
        QCOMPARE(QString::fromStdString(chosen.value_or("(cancelled)")), dir + "/" + c.chosen);
    }
}

void QtDialogsTest::realDialogWaitsForTheMainWindow() {
    QWidget main;
    main.show();
    QtDialogs dialogs;
    bool mainWasDisabled = false;
    // A zero-delay timer runs once askTitle has entered its event loop. At that point the visible
    // title dialog can be found among the top-level widgets, and the main window's state can be
    // recorded while the dialog is still open.
    QTimer::singleShot(0, [&] {
        Form4* open = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<Form4*>(top); form && form->isVisible())
                open = form;
        }
        QVERIFY(open);
        mainWasDisabled = !main.isEnabled();
        QTest::keyClicks(open->Text1, "Disk 7");
        // The keypad Enter key is used here, while the Form4 tests use Return. Both finish the
        // dialog with the typed text.
        QTest::keyClick(open->Text1, Qt::Key_Enter);
    });
    const std::optional<std::string> title = dialogs.askTitle(&main);
    QVERIFY(mainWasDisabled);
    QVERIFY(main.isEnabled());
    QCOMPARE(title, std::optional<std::string>("Disk 7"));
}

void QtDialogsTest::keyboardGoesBackToTheWindowAfterEachDialog_data() {
    QTest::addColumn<QString>("dialog");
    for (const char* dialog : {"Yes/No", "OK/Cancel", "error", "chooser", "title"})
        QTest::newRow(dialog) << dialog;
}

void QtDialogsTest::keyboardGoesBackToTheWindowAfterEachDialog() {
    QFETCH(QString, dialog);
    QWidget main;
    auto* edit = new QLineEdit(&main);
    main.show();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    edit->setFocus();
    QtDialogs dialogs;
    // The message box is closed through its close box, with no button pressed.
    auto closeBox = [](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box)
            box->close();
        return box != nullptr;
    };
    if (dialog == "title") {
        QTimer::singleShot(0, [] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<Form4*>(top); form && form->isVisible())
                    form->Command2->click();
            }
        });
        QCOMPARE(dialogs.askTitle(&main), std::nullopt);
    } else {
        // The chooser is cancelled; each message box is closed.
        ModalScript script({dialog == "chooser" ? choose({}) : ModalScript::Step(closeBox)});
        if (dialog == "Yes/No")
            dialogs.askYesNo(&main, "File exists, append?");
        else if (dialog == "OK/Cancel")
            dialogs.askOkCancel(&main, "Delete all files selected?");
        else if (dialog == "error")
            dialogs.showError(&main, "Read-only drive, pick another");
        else
            dialogs.chooseListFile(&main, QDir::tempPath().toStdString());
        QVERIFY(script.done());
    }
    // Without a window manager nobody else would give it back, and the
    // window's shortcuts would be dead until it is clicked.
    QTRY_VERIFY(main.isActiveWindow());
    // Focus must come back to the same line edit that held it before the dialog.
    QCOMPARE(QApplication::focusWidget(), edit);
}

// Only "/" is refused, and then exactly one error is recorded, with a CRLF inside its text.
void QtDialogsTest::rootFolderIsRefused() {
    ScriptedDialogs dialogs;
    QVERIFY(!refuseRootFolder("/usr/bin", dialogs));
    QVERIFY(dialogs.errors.empty());
    QVERIFY(refuseRootFolder("/", dialogs));
    QCOMPARE(dialogs.errors,
             std::vector<std::string>{
                 "DirTally can not be run from\r\na root directory, please reinstall."});
}

// The chooser names a file to be written: its button reads Save, an existing
// file is taken without a question of its own (the run asks what to do with
// it), and the question before a new file is titled with the program's name,
// not with a path the title bar would cut.
void QtDialogsTest::listFileChooserNamesAFileToWrite() {
    QTemporaryDir temp;
    // The long folder name would be cut if a path were used as a title.
    const QString dir = temp.path() + "/a folder with a rather long name to be cut in a title bar";
    QVERIFY(QDir().mkpath(dir));
    writeBytes(dir.toStdString() + "/old.txt", "x");
    QtDialogs dialogs;
    QString accept;
    QString questionTitle;
    // This step never returns true on its own, so it only reads the accept button's text and
    // leaves the dialog open.
    ModalScript::Step readButton = [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons()) {
            if (dialog->findChild<QDialogButtonBox*>()->buttonRole(button) ==
                QDialogButtonBox::AcceptRole)
                accept = button->text().remove('&');
        }
        return false;  // the next step answers it
    };
    {
        ModalScript script(
            {[&](QWidget* modal) { return readButton(modal) || true; }, choose(dir + "/old.txt")});
        const auto chosen = dialogs.chooseListFile(nullptr, dir.toStdString());
        QCOMPARE(QString::fromStdString(chosen.value_or("(cancelled)")), dir + "/old.txt");
        QVERIFY(script.done());
    }
    QCOMPARE(accept, "Save");
    {
        // new.txt does not exist, so a create question follows, and its window title is recorded.
        ModalScript script({choose(dir + "/new.txt"), [&](QWidget* modal) {
                                auto* box = qobject_cast<QMessageBox*>(modal);
                                if (!box)
                                    return false;
                                questionTitle = box->windowTitle();
                                box->button(QMessageBox::Yes)->click();
                                return true;
                            }});
        const auto chosen = dialogs.chooseListFile(nullptr, dir.toStdString());
        QCOMPARE(QString::fromStdString(chosen.value_or("(cancelled)")), dir + "/new.txt");
    }
    QCOMPARE(questionTitle, "DirTally");
}

void QtDialogsTest::replaceQuestionIsAnsweredOnlyByReplace_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("expected");
    QTest::newRow("Replace") << "replace" << true;
    QTest::newRow("Cancel") << "cancel" << false;
    // Return triggers the default button, Cancel, so it answers false.
    QTest::newRow("Enter: Cancel is the default") << "enter" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("close box") << "close" << false;
}

void QtDialogsTest::replaceQuestionIsAnsweredOnlyByReplace() {
    QFETCH(QString, how);
    QFETCH(bool, expected);
    QtDialogs dialogs;
    QStringList buttons;
    QString title;
    ModalScript script({[&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !box->isVisible())
            return false;
        title = box->windowTitle();
        // Replace is a custom button found by its text, while Cancel is a standard button.
        QAbstractButton* replace = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            buttons << button->text();
            if (button->text() == "&Replace")
                replace = button;
        }
        if (how == "replace" && replace)
            replace->click();
        else if (how == "cancel")
            box->button(QMessageBox::Cancel)->click();
        else if (how == "enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (how == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
        return true;
    }});
    // The answer is a plain bool: every way but Replace gives false.
    QCOMPARE(dialogs.askReplaceCancel(nullptr, "page.html\nReplace it?"), expected);
    QVERIFY(script.done());
    QCOMPARE(title, "DirTally");
    buttons.sort();
    // Exactly these two buttons are shown. After sorting, "&Replace" comes first because '&' (38)
    // sorts before 'C' (67).
    QCOMPARE(buttons, QStringList({"&Replace", "Cancel"}));
}

// QTEST_MAIN creates the application object that the real dialogs need.
QTEST_MAIN(QtDialogsTest)
#include "qt_dialogs_test.moc"
