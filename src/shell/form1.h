#pragma once

// Form1, DirTally's main window: the browsing panes (Drive1, Dir1, File1),
// the description editor Text1, the five buttons, the three menus, the status,
// logo and progress panels, start-up and shut-down. It owns the main-window
// state and the archive and tag components, and it is the surface a list run
// talks to while it walks.

#include <QElapsedTimer>
#include <QMainWindow>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "diz/diz_host.h"
#include "listmaker/list_run.h"
#include "listmaker/main_state.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "tags/mp3_tag_reader.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace dirtally {

class Dialogs;
class EscapeAfterPopup;
class FilePaneModel;
class Launcher;
class Panel;

// What the window needs from outside; tests give their own.
struct Form1Environment {
    std::string applicationFolder;  // DirTally.ini and the scratch file_id.diz
    Dialogs* dialogs = nullptr;
    Launcher* launcher = nullptr;
    // What the list run, the editor's load and save and Delete reach the
    // disk through; null: the real file system.
    FileSystem* fileSystem = nullptr;
    // The description cache of list runs; none when empty.
    std::string cacheFile{};
    // Where the window's size, position and maximised state are kept between
    // starts; nothing is kept when empty.
    std::string windowStateFile{};
    // The folder named on the command line: start-up opens there rather
    // than at the settings file's folder, when it is a directory.
    std::string startFolder{};
};

class Form1 : public QMainWindow, public ListRunHost {
    Q_OBJECT
  public:
    explicit Form1(Form1Environment env, QWidget* parent = nullptr);
    ~Form1() override;

    // Start-up: reads the settings file and puts the panes on the start
    // folder (the refusals before it are the program entry's, see main.cpp).
    void Form_Load();
    // Shut-down; runs once, from the first close of the window.
    void Form_Unload();
    // The shut-down a termination signal asks for: a list run or a save is
    // aborted as by its Abort button, every other window of the program
    // (a question, the chooser, the title box) is closed unanswered, and the
    // window closes as Exit closes it. An interrupted run's list is not
    // opened in the viewer.
    void closeForSignal();
    bool closingForSignal() const { return closingForSignal_; }

    // The state and the components, for the commands.
    MainState& state() { return state_; }
    ZipArchiver& archiver() { return archiver_; }
    Mp3TagReader& tags() { return tags_; }
    Dialogs& dialogs() { return *env_.dialogs; }
    Launcher& launcher() { return *env_.launcher; }
    FileSystem& fileSystem() const {
        return env_.fileSystem != nullptr ? *env_.fileSystem : realFileSystem();
    }
    const std::string& applicationFolder() const { return env_.applicationFolder; }
    std::string settingsPath() const;
    std::string scratchPath() const;

    // The panes.
    const std::string& directory() const { return directory_; }  // Dir1's path = File1's path
    const std::vector<FileEntry>& files() const;                 // File1's items, in order
    std::vector<int> selectedFiles() const;                      // File1's selected items, in order
    void setSelectedFiles(const std::vector<int>& rows);
    // Moves Dir1 and File1 to dir, as a user's choice does (Dir1_Change).
    void setDirectory(const std::string& dir);
    // Save diz: the Command1 button and the sdiz menu item together.
    void setSaveDizEnabled(bool enabled);
    // The sdiz menu item alone: a save leaves it off until the next load.
    void setSaveDizMenuEnabled(bool enabled);
    // Text1's content as the editor holds it.
    void setEditorPlainText(const QString& text);

    // Pane events.
    void Drive1_Change();
    void Dir1_Change();
    void File1_Click();
    void refresh_Click();
    // Re-reads File1's directory and nothing else: the selection goes, the
    // editor, the current file path and the status panel stay as they are.
    void rereadFilePane();

    // The list run, Exit and the options (form1.cpp).
    void Command4_Click();  // Make list, or its Abort
    void Command2_Click();  // File list
    void exit_Click();
    void nosub_Click();
    void longfile_Click();
    void multi_Click();
    void mp3fix_Click();
    void upper_Click();
    // The text list's extras, unsaved ticks like the others.
    void utf8_Click();
    void totals_Click();
    void cache_Click();

    // Commands of the description editor and the utilities
    // (form1_commands.cpp).
    void File1_DblClick();
    void Command5_Click();
    void Command1_Click();
    void delete_Click();
    void Command6_Click();
    void contents_Click();
    void email_Click();
    void web_Click();
    void about_Click();

    // The right-button popup: the File menu, unless busy. True when shown.
    bool popupFileMenu(const QPoint& globalPos);

    // The commands as the controls, keys, menus and popups of the window
    // reach them. While a list run or a save is under way (also while an
    // aborted one unwinds), a command that would start work of its own does
    // not run, whatever reached it: Make list and Save diz run only as the
    // abort of their own work, Escape aborts whichever of the two runs.
    enum class Command {
        MakeList,  // Command4, mlist
        Escape,
        SaveDiz,       // Command1, sdiz
        GetDiz,        // gdiz, and a double click or Enter on a file
        GetDizButton,  // Command5
        Refresh,
        Delete,
    };
    void route(Command command);
    // A list run or a save is in progress, aborted or not.
    bool workUnderWay() const { return state_.listRunning || state_.saveRunning; }
    // Restores and raises the window (a second start asked for it).
    bool restoreAndRaise();
    // Moves the panes to folder, which a second start was given, as a
    // user's choice of it does; not while a list run or a save is under
    // way or a question is up, nor to what is not a directory. True when
    // the panes moved.
    bool openFolder(const std::string& folder);

    // ListRunPort.
    std::optional<std::string> askListFile(const std::string& startDir) override;
    AppendAnswer confirmAppend(const std::string& listPath) override;
    bool confirmReplace(const std::string& listPath, const std::string& backupPath) override;
    std::optional<std::string> askTitle() override;
    void showError(const std::string& message) override;
    void yield() override;
    void openViewer(const std::string& path) override;

    // ListRunEvents: what the walk did, shown in the controls. During a run
    // the caption, the status, the progress and the panes are redrawn at
    // most once per repaint interval.
    void runStarted(const std::string& startDir) override;
    void runAborted() override;
    void enteringFolder(const std::string& walkPath) override;
    void folderEntered(const std::string& dir, const DirListing& listing,
                       bool hasListFile) override;
    void fileReached(int index, const std::string& name) override;
    void fileListed(int index) override;
    void folderListed() override;
    void progress(int completion) override;
    void foldersProgress(std::uint64_t done, std::uint64_t known) override;
    void cacheWarning(const std::string& text) override;
    void tagsUnreadable(const std::string& text) override;
    void walkEnded(const std::string& startDir, const DirListing& listing,
                   bool hasListFile) override;
    void runEnded(const std::string& doneText) override;

    // Called at every yield of a list run or save before events are handled;
    // tests press Abort or change a pane at a chosen yield through it.
    std::function<void(int yieldNumber)> onYield;
    int yieldCount() const { return yieldCount_; }
    // Puts the walk's coalesced updates (caption, status, progress, file
    // pane highlight) into the controls now.
    void flushPending();

    // The controls, found by these names as object names too (the Delete and
    // Exit items as "delete" and "exit"); each handler is named after its
    // control and event (Command4_Click).
    QComboBox* Drive1 = nullptr;
    QTreeWidget* Dir1 = nullptr;
    QListView* File1 = nullptr;
    QPlainTextEdit* Text1 = nullptr;
    QPushButton* Command4 = nullptr;   // "&Make list" / "&Abort"
    QPushButton* Command2 = nullptr;   // "File &list"
    QPushButton* Command6 = nullptr;   // "&View list"
    QPushButton* Command5 = nullptr;   // "&Get diz"
    QPushButton* Command1 = nullptr;   // "Save &diz"
    Panel* SSPanel1 = nullptr;         // status
    Panel* SSPanel2 = nullptr;         // logo
    QProgressBar* SSPanel3 = nullptr;  // progress

    QMenu* file = nullptr;
    QMenu* options = nullptr;
    QMenu* help = nullptr;
    QAction* mlist = nullptr;
    QAction* viewl = nullptr;
    QAction* gdiz = nullptr;
    QAction* sdiz = nullptr;
    QAction* refresh = nullptr;
    QAction* deleteItem = nullptr;  // the `delete` item
    QAction* exitItem = nullptr;    // the `exit` item
    QAction* nosub = nullptr;
    QAction* longfile = nullptr;
    QAction* multi = nullptr;
    QAction* mp3fix = nullptr;
    QAction* upper = nullptr;
    QAction* utf8 = nullptr;
    QAction* totals = nullptr;
    QAction* allformats = nullptr;  // 7z, RAR, LHA, CAB, tar, ISO 9660
    QAction* descfiles = nullptr;   // DESCRIPT.ION, FILES.BBS
    QAction* cache = nullptr;
    QAction* contents = nullptr;
    QAction* email = nullptr;
    QAction* web = nullptr;
    QAction* about = nullptr;
    QAction* escape = nullptr;  // Escape: Make list / Abort

  protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildMenus();
    // Sizes and places the window before it is first shown: where it was
    // when it last closed, or at its default size, fitted into the screen.
    void placeWindow();
    void keepWindowPlacement();
    void buildPanes();
    void connectCommands();
    ListRunContext runContext();
    // Shows dir in Dir1, File1 and Drive1; listing is dir's, read by the
    // caller. The directory change's effects follow apart (Dir1_Change, or
    // showDirectoryChange for a move of the walk).
    void enterDirectory(const std::string& dir, const DirListing& listing, bool followDrive);
    // What a directory change does to the window, the probe's answer given.
    void showDirectoryChange(bool hasListFile);
    // The captions of Make list and Save diz, from the state.
    void showRunCaption();
    void showSaveCaption();
    // The progress panel empty again, as between runs and saves.
    void resetProgress();
    // The editor box wraps its lines while it shows the notes of a run,
    // and shows a description's lines unwrapped.
    void showNotesWrapped(bool wrapped);
    void fillDirectoryPane(const std::string& dir, const std::vector<SubDir>& dirs);
    void setMenuEnabled(QMenu* menu, bool enabled);
    void setFileMenuEnabled(bool enabled);
    void syncOptions();

    Form1Environment env_;
    MainState state_;
    ZipArchiver archiver_{fileSystem()};
    // Loading and saving descriptions (form1_commands.cpp, Form1DizHost).
    friend class Form1DizHost;
    DizContext diz_{state_, archiver_, env_.applicationFolder, fileSystem()};
    Mp3TagReader tags_;
    FilePaneModel* fileModel_ = nullptr;
    std::string directory_;
    std::string runStartDir_;
    std::vector<std::string> drives_;
    bool unloaded_ = false;
    bool closingForSignal_ = false;
    EscapeAfterPopup* escapeAfterPopup_ = nullptr;
    QTimer* closeOthers_ = nullptr;
    bool fileMenuEnabled_ = true;
    bool saveDizEnabled_ = false;
    bool saveDizMenuEnabled_ = false;
    bool applyingHighlight_ = false;

    // Walk updates, applied at most once per repaint interval.
    QElapsedTimer sincePump_;
    int yieldCount_ = 0;
    std::optional<std::string> pendingStatus_;
    std::string cacheWarning_;  // the run's warning about the description cache
    std::string tagsWarning_;   // the run's warning that MP3 tags cannot be read
    std::optional<std::string> pendingCaption_;
    struct FolderCount {
        std::uint64_t done = 0;
        std::uint64_t known = 0;
    };
    std::optional<FolderCount> pendingFolders_;
    std::string readingName_;  // the file the walk reached, as the status shows it
    struct PendingDirPane {
        std::string dir;
        std::vector<SubDir> dirs;
    };
    std::optional<PendingDirPane> pendingDirPane_;
    int pendingHighlight_ = -1;  // the file pane item to highlight, -1 none
    int shownHighlight_ = -1;
};

}  // namespace dirtally
