/*
 * Builds and runs the About box. The constructor lays out a fixed-size frameless frame holding the
 * logo, title, version and credit. Form_Load records the main window, or loads it, and shows it in
 * the box's place. showAbout then centres the box, plays its sound to the end and closes it.
 * runAbout drives one stack-held box through both steps, so a box lasts for one About; the sound
 * player is borrowed by reference and must outlive the box.
 */
#include "shell/form2.h"

#include <QApplication>
#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/logo.h"
#include "shell/sound_player.h"
#include "util/resources.h"

namespace dirtally {

// Qt::Dialog makes the box a top-level window of its own even with a parent.
Form2::Form2(SoundPlayer& sound, QWidget* parent)
    : QFrame(parent, Qt::Dialog | Qt::FramelessWindowHint), sound_(sound) {
    setObjectName("Form2");
    setWindowTitle("About DirTally");
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(3);
    // Without automatic background filling, the Window colour set below would not be painted
    // behind the labels.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xf4, 0xf1, 0xe8));
    pal.setColor(QPalette::WindowText, QColor(0x1a, 0x2f, 0x66));
    setPalette(pal);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(QPixmap::fromImage(logoImage(128)));
    Image1->setFixedSize(128, 128);

    Label1 = new QLabel("DirTally", this);
    Label1->setObjectName("Label1");
    QFont title("DejaVu Serif", 40, QFont::Bold, true);
    title.setLetterSpacing(QFont::PercentageSpacing, 104);
    Label1->setFont(title);
    auto* shadow = new QGraphicsDropShadowEffect(Label1);
    shadow->setOffset(3, 3);
    shadow->setBlurRadius(4);
    shadow->setColor(QColor(0xe8, 0x9a, 0x1c));
    Label1->setGraphicsEffect(shadow);

    Label2 = new QLabel("v1.90", this);
    Label2->setObjectName("Label2");
    QFont version("DejaVu Sans", 13, QFont::Bold);
    Label2->setFont(version);

    Label3 = new QLabel(
        "Lists and descriptions for your file collections.\n"
        "Made by the DirTally authors \u2014 dirtally.example.org",
        this);
    Label3->setObjectName("Label3");
    QFont credit("DejaVu Sans", 9);
    Label3->setFont(credit);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    text->addStretch();
    text->addWidget(Label1);
    text->addWidget(Label2);
    text->addSpacing(10);
    text->addWidget(Label3);
    text->addStretch();

    // Passing this installs the row as the frame's layout; the text column, with stretch 1, takes
    // the width the logo leaves.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 18, 26, 18);
    row->setSpacing(22);
    row->addWidget(Image1, 0, Qt::AlignVCenter);
    row->addLayout(text, 1);
    adjustSize();
    // The size follows the fonts and texts and cannot then be changed by the user.
    setFixedSize(sizeHint());
}

QWidget* Form2::Form_Load(QWidget* loadedMainWindow, const MainWindowLoader& load) {
    mainWindow_ = loadedMainWindow;
    if (mainWindow_ == nullptr) {
        mainWindow_ = load();
        // A refused load returns before the box is hidden or anything is shown.
        if (mainWindow_ == nullptr) {
            return nullptr;
        }
    }
    hide();
    mainWindow_->show();
    // repaint() draws the main window at once instead of queuing the paint.
    mainWindow_->repaint();
    return mainWindow_;
}

void Form2::placeOver(QWidget* window) {
    QRect area;
    // The box centres over the visible main window, else over the primary screen's free area; with
    // neither, it stays where it is.
    if (window != nullptr && window->isVisible()) {
        area = window->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        // For an area centred at (500, 400) and a 300 x 200 box, whose rect centre is (149, 99),
        // the box moves to (351, 301).
        move(area.center() - rect().center());
    }
}

void Form2::showAbout(const QString& soundPath) {
    placeOver(mainWindow_);
    show();
    raise();
    // The box is painted at once, since the event loop may not run while the sound plays.
    repaint();
    sound_.playToEnd(soundPath);
    close();
}

void runAbout(QWidget* mainWindow, SoundPlayer& sound) {
    // The box is loaded afresh for every About and closed after it; its load
    // steps find the main window loaded and shown and change nothing.
    Form2 box(sound, mainWindow);
    box.Form_Load(mainWindow, [] { return nullptr; });
    box.showAbout(QString::fromStdString(findResource(kAboutSoundName)));
}

}  // namespace dirtally
