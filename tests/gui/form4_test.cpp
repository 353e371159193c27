// The title dialog: its keys, its buttons, and the main window it releases.

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "shell/form4.h"

using namespace dirtally;

class Form4Test : public QObject {
    Q_OBJECT
  private slots:
    void eachWayOfClosingGivesItsAnswer_data();
    void eachWayOfClosingGivesItsAnswer();
    void layoutAndFocus();
};

// Ok and Enter return the typed text. Skip, Escape and the close box return no value, even when
// something was typed.
void Form4Test::eachWayOfClosingGivesItsAnswer_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("kept");  // true: the typed text comes back

    QTest::newRow("Ok") << "Shareware CD 3"
                        << "ok" << true;
    QTest::newRow("Ok, empty") << ""
                               << "ok" << true;
    // Blank text comes back unchanged; nothing trims it.
    QTest::newRow("Ok, blanks stay") << "   "
                                     << "ok" << true;
    QTest::newRow("Enter is Ok") << "Shareware CD 3"
                                 << "enter" << true;
    QTest::newRow("Skip") << "typed but skipped"
                          << "skip" << false;
    QTest::newRow("Escape is Skip") << "typed but escaped"
                                    << "escape" << false;
    QTest::newRow("close box is Skip") << "typed"
                                       << "close" << false;
}

void Form4Test::eachWayOfClosingGivesItsAnswer() {
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(bool, kept);
    QWidget main;
    main.setEnabled(false);
    Form4 dialog(&main);
    dialog.show();
    // Waiting for exposure makes sure the typed keys reach a dialog that is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.Text1, typed);

    if (how == "ok") {
        QTest::mouseClick(dialog.Command1, Qt::LeftButton);
    } else if (how == "enter") {
        QTest::keyClick(dialog.Text1, Qt::Key_Return);
    } else if (how == "skip") {
        QTest::mouseClick(dialog.Command2, Qt::LeftButton);
    } else if (how == "escape") {
        QTest::keyClick(dialog.Text1, Qt::Key_Escape);
    } else {
        dialog.close();
    }

    QVERIFY(main.isEnabled());
    QVERIFY(!dialog.isVisible());
    // finishedAnswer() is expected to be true for all five ways, including the ones that return no
    // text.
    QVERIFY(dialog.finishedAnswer());
    if (kept) {
        QVERIFY(dialog.typed().has_value());
        QCOMPARE(QString::fromStdString(*dialog.typed()), typed);
    } else {
        QVERIFY(!dialog.typed().has_value());
    }
}

void Form4Test::layoutAndFocus() {
    QWidget main;
    Form4 dialog(&main);
    dialog.show();
    // Active, not just exposed, is awaited because the next checks read the application's focus
    // widget.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.windowTitle(), "Title");
    QCOMPARE(dialog.Command1->text(), "&Ok");
    QCOMPARE(dialog.Command2->text(), "&Skip");
    QCOMPARE(dialog.Text1->text(), "");
    QCOMPARE(QApplication::focusWidget(), dialog.Text1);
    // Skip on the left, Ok on the right; tab goes text, Ok, Skip.
    QVERIFY(dialog.Command2->geometry().right() < dialog.Command1->geometry().left());
    QCOMPARE(dialog.Text1->nextInFocusChain(), dialog.Command1);
    QCOMPARE(dialog.Command1->nextInFocusChain(), dialog.Command2);
}

QTEST_MAIN(Form4Test)
#include "form4_test.moc"
