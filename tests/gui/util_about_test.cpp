// The About box: its contents, its use as the program's entry, and that it
// closes by itself when no sound can be heard.

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "gui_fixture.h"
#include "shell/form2.h"
#include "shell/sound_player.h"
#include "util/wav_info.h"

using namespace dirtally;
using dirtally::testing::HangWatchdog;

// Covers Form2 on its own and through runAbout. main points the audio server at a socket that does
// not exist, so every sound plays with no device.
class UtilAboutTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void showsNameVersionCreditAndPicture();
    void entryLoadsAndShowsTheMainWindowOnly();
    void entryStopsWhenTheMainWindowRefuses();
    void closesByItselfWithNoAudioDevice_data();
    void closesByItselfWithNoAudioDevice();
    void runAboutTwiceShowsTheBoxTwice();

  private:
    // Holds the WAV files written by the _data function; a member, so those paths are still valid
    // when the test rows later run.
    QTemporaryDir tmp_;
};

// Fails at once if the temporary folder could not be created, since the data rows write into it.
void UtilAboutTest::initTestCase() {
    QVERIFY(tmp_.isValid());
}

void UtilAboutTest::showsNameVersionCreditAndPicture() {
    EffectSoundPlayer sound;
    Form2 box(sound);
    QCOMPARE(box.Label1->text(), QString("DirTally"));
    QVERIFY(box.Label1->font().pointSize() >= 30);
    QCOMPARE(box.Label2->text(), QString("v1.90"));
    QVERIFY(!box.Label3->text().isEmpty());
    QVERIFY(!box.Image1->pixmap().isNull());
    // The box has no buttons, so it can only close by itself.
    QVERIFY(box.findChildren<QAbstractButton*>().isEmpty());
}

void UtilAboutTest::entryLoadsAndShowsTheMainWindowOnly() {
    EffectSoundPlayer sound;
    Form2 box(sound);
    QWidget main;
    int loads = 0;
    // With no main window yet, Form_Load calls the factory once, shows the window it returns, and
    // keeps the box hidden.
    QWidget* shown = box.Form_Load(nullptr, [&]() -> QWidget* {
        ++loads;
        return &main;
    });
    QCOMPARE(shown, &main);
    QCOMPARE(loads, 1);
    QVERIFY(main.isVisible());
    QVERIFY(!box.isVisible());

    // Loaded again later (About), the main window is not loaded a second time.
    QCOMPARE(box.Form_Load(&main,
                           [&]() -> QWidget* {
                               ++loads;
                               return nullptr;
                           }),
             &main);
    // The count is still 1, so the factory was not called when a main window was already given.
    QCOMPARE(loads, 1);
}

void UtilAboutTest::entryStopsWhenTheMainWindowRefuses() {
    EffectSoundPlayer sound;
    Form2 box(sound);
    // A factory that returns nullptr makes Form_Load return nullptr, and the box stays hidden.
    QCOMPARE(box.Form_Load(nullptr, [] { return nullptr; }), nullptr);
    QVERIFY(!box.isVisible());
}

void UtilAboutTest::closesByItselfWithNoAudioDevice_data() {
    QTest::addColumn<QString>("sound");
    QTest::addColumn<int>("limitMs");

    // String literal concatenation joins the build's source directory macro with the resource
    // path.
    const QString thunder = DIRTALLY_SOURCE_DIR "/resources/thunder.wav";
    const auto length = wavDuration(thunder.toStdString());
    QVERIFY(length.has_value());
    // For the real sound the limit is whatever aboutSoundWaitLimit derives from its measured
    // length.
    QTest::newRow("the thunder") << thunder << int(aboutSoundWaitLimit(length).count());

    // A header that promises a second of sound, then garbage cut short.
    const QString damaged = tmp_.filePath("damaged.wav");
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        QByteArray::fromHex("524946462480000057415645666d7420100000000100010044ac0000"
                            "88580100020010006461746188580100"));
    file.write(QByteArray(100, '\x7f'));
    file.close();
    QTest::newRow("damaged") << damaged << int(kUnknownSoundWait.count() + kSoundMargin.count());
    // Compressed data of a kind WAV players do not decode, a second long.
    const QString odd = tmp_.filePath("odd.wav");
    QFile oddFile(odd);
    QVERIFY(oddFile.open(QIODevice::WriteOnly));
    oddFile.write(
        QByteArray::fromHex("52494646c41f000057415645666d7420100000005500010044ac0000"
                            "401f0000010000006461746140"
                            "1f0000"));
    oddFile.write(QByteArray(8000, '\x5a'));
    oddFile.close();
    // The limit is the stated one second plus the margin, so this row expects the header's length
    // to be used even though the data cannot be decoded.
    QTest::newRow("undecodable") << odd << int(1000 + kSoundMargin.count());
    const QString junk = tmp_.filePath("junk.wav");
    QFile junkFile(junk);
    QVERIFY(junkFile.open(QIODevice::WriteOnly));
    junkFile.write(QByteArray(5000, '\x01'));
    junkFile.close();
    // Unreadable, missing and empty paths all fall back to kUnknownSoundWait, with no margin
    // added.
    QTest::newRow("not a wav") << junk << int(kUnknownSoundWait.count());
    QTest::newRow("missing") << tmp_.filePath("none.wav") << int(kUnknownSoundWait.count());
    QTest::newRow("not found at all") << QString() << int(kUnknownSoundWait.count());
}

void UtilAboutTest::closesByItselfWithNoAudioDevice() {
    QFETCH(QString, sound);
    QFETCH(int, limitMs);
    EffectSoundPlayer player;
    Form2 box(player);
    bool visibleWhilePlaying = false;
    // showAbout blocks, but this timer still fires during it and records whether the box was up
    // 200 ms in.
    QTimer::singleShot(200, &box, [&] { visibleWhilePlaying = box.isVisible(); });
    {
        // The watchdog exists only inside this block, so it guards just the showAbout call.
        const HangWatchdog watchdog(4 * kLongestSoundWait, "the About box");
        box.showAbout(sound);
    }
    QVERIFY(visibleWhilePlaying);
    QVERIFY(!box.isVisible());
    // The box waited for its own sound's length, not for the longest wait.
    const auto waited = player.lastWaitLimit().count();
    // The wait must be positive and no longer than the row's limit.
    QVERIFY2(waited > 0 && waited <= limitMs, qPrintable(QString("waits %1 ms").arg(waited)));
}

void UtilAboutTest::runAboutTwiceShowsTheBoxTwice() {
    // A player that records each sound and whether an About box was up then.
    struct Recording : SoundPlayer {
        QStringList played;
        int boxesVisible = 0;
        void playToEnd(const QString& path) override {
            played << path;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "Form2" && w->isVisible()) {
                    ++boxesVisible;
                }
            }
        }
    } recording;
    QWidget main;
    main.show();
    runAbout(&main, recording);
    // Running About a second time with the same main window must show the box again and play the
    // sound again.
    runAbout(&main, recording);
    QCOMPARE(recording.played.size(), 2);
    QCOMPARE(recording.boxesVisible, 2);
    QVERIFY(recording.played[0].endsWith("/thunder.wav"));
    // The first sound is an existing thunder.wav file.
    QVERIFY(QFile::exists(recording.played[0]));
    QVERIFY(main.isVisible());
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QVERIFY(!(w->objectName() == "Form2" && w->isVisible()));
    }
}

int main(int argc, char** argv) {
    // Whatever audio the machine has, these tests run without it.
    qputenv("PULSE_SERVER", "unix:/nonexistent/dirtally-test");
    QApplication app(argc, argv);
    UtilAboutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "util_about_test.moc"
