// The real dialogs, driven the way a user answers them.

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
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
    void listFileTypeGivesTheNameItsExtension();
    void realDialogWaitsForTheMainWindow();
    void rootFolderIsRefused();
};

namespace {

// Answers modal dialogs one step at a time as they come up; a step returns
// false while the dialog it expects is not the active one yet.
class ModalScript : public QObject {
  public:
    using Step = std::function<bool(QWidget*)>;
    explicit ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && !steps_.empty() && steps_.front()(modal))
                steps_.pop_front();
        });
        timer_.start(10);
    }
    bool done() const { return steps_.empty(); }

  private:
    std::deque<Step> steps_;
    QTimer timer_;
};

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
        ModalScript script({choose(fresh, &title, &filters, &name),
                            answer(QMessageBox::No, &question), choose({})});
        QCOMPARE(dialogs.chooseListFile(nullptr, dir.toStdString()), std::nullopt);
        QVERIFY(script.done());
    }
    QCOMPARE(title, dir);
    QCOMPARE(filters, QStringList({"Text list (*.txt)", "Web page (*.html)", "JSON (*.json)"}));
    QCOMPARE(name, "DirTally.txt");
    QVERIFY2(question.contains("new.txt") && question.contains("Create"), qPrintable(question));

    // Yes takes the new name; the file itself is left to the list run.
    {
        ModalScript script({choose(fresh), answer(QMessageBox::Yes)});
        const auto chosen = dialogs.chooseListFile(nullptr, dir.toStdString());
        QCOMPARE(QString::fromStdString(chosen.value_or("(cancelled)")), fresh);
        QVERIFY(!QFileInfo::exists(fresh));
    }
    // An existing file is taken without a question.
    {
        ModalScript script({choose(QString::fromStdString(existing))});
        const auto chosen = dialogs.chooseListFile(nullptr, dir.toStdString());
        QCOMPARE(chosen.value_or("(cancelled)"), existing);
        QVERIFY(script.done());
    }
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
        ModalScript script({[&](QWidget* modal) {
                                auto* dialog = qobject_cast<QFileDialog*>(modal);
                                if (!dialog)
                                    return false;
                                // Picked from the list, as a user does.
                                auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
                                types->setCurrentIndex(c.type);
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
    QTimer::singleShot(0, [&] {
        Form4* open = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<Form4*>(top); form && form->isVisible())
                open = form;
        }
        QVERIFY(open);
        mainWasDisabled = !main.isEnabled();
        QTest::keyClicks(open->Text1, "Disk 7");
        QTest::keyClick(open->Text1, Qt::Key_Enter);
    });
    const std::optional<std::string> title = dialogs.askTitle(&main);
    QVERIFY(mainWasDisabled);
    QVERIFY(main.isEnabled());
    QCOMPARE(title, std::optional<std::string>("Disk 7"));
}

void QtDialogsTest::rootFolderIsRefused() {
    ScriptedDialogs dialogs;
    QVERIFY(!refuseRootFolder("/usr/bin", dialogs));
    QVERIFY(dialogs.errors.empty());
    QVERIFY(refuseRootFolder("/", dialogs));
    QCOMPARE(dialogs.errors,
             std::vector<std::string>{
                 "DirTally can not be run from\r\na root directory, please reinstall."});
}

QTEST_MAIN(QtDialogsTest)
#include "qt_dialogs_test.moc"
