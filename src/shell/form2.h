#pragma once

// The About box Form2: DirTally's logo, its name in a large decorative face,
// the version and a credit line. It has no buttons: it is shown for as long
// as its sound plays and then closes by itself. It is also the program's
// entry: loading it loads the main window and shows that instead.

#include <QFrame>
#include <functional>

class QLabel;

namespace dirtally {

class SoundPlayer;

class Form2 : public QFrame {
    Q_OBJECT

  public:
    explicit Form2(SoundPlayer& sound, QWidget* parent = nullptr);

    // Loads the main window; returns nullptr when its start-up refused to run
    // (the program then ends). Ownership passes to the caller of Form_Load.
    using MainWindowLoader = std::function<QWidget*()>;

    // The box's load steps: load the main window when it is not loaded yet,
    // hide the box, show and repaint the main window. Returns the main
    // window, or nullptr when loading it was refused.
    QWidget* Form_Load(QWidget* loadedMainWindow, const MainWindowLoader& load);

    // About: show the box (not modal) and repaint it at once, play the sound
    // at soundPath to its end, close the box. An empty or missing soundPath
    // still shows the box for a moment and closes it.
    void showAbout(const QString& soundPath);

    QLabel* Image1 = nullptr;  // the logo
    QLabel* Label1 = nullptr;  // "DirTally"
    QLabel* Label2 = nullptr;  // the version
    QLabel* Label3 = nullptr;  // the credit line

  private:
    void placeOver(QWidget* window);

    SoundPlayer& sound_;
    QWidget* mainWindow_ = nullptr;
};

// The About command of the main window: loads the box if needed, runs
// showAbout with the sound found among DirTally's resources, closes it.
void runAbout(QWidget* mainWindow, SoundPlayer& sound);

}  // namespace dirtally
