#include "shell/form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <thread>

#include "diz/diz_texts.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/join_path.h"
#include "platform/mounts.h"
#include "shell/dialogs.h"
#include "shell/file_pane_model.h"
#include "shell/form4.h"
#include "shell/launcher.h"
#include "shell/panel.h"
#include "shell/settings_file.h"
#include "shell/window_state.h"
#include "text/case_mapping.h"

namespace dirtally {

namespace {

constexpr int kRepaintIntervalMs = 20;
// The first window's size, before it is fitted to the screen.
constexpr QSize kDefaultSize(900, 600);
constexpr int kPathRole = Qt::UserRole;

QString fromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The editor shows text lines; CR LF and a lone CR end a line.
QString editorText(const std::string& text) {
    QString shown = fromBytes(text);
    shown.replace("\r\n", "\n");
    shown.replace('\r', '\n');
    return shown;
}

}  // namespace

// Notes whether the Escape key on its way was offered to a popup (the drive
// pane's list, a menu) first. Such a popup may close while the key is still
// offered to shortcuts, and the window's Escape would then start Make list;
// a key that closed a popup must not. Every key the window system delivers
// reaches a window first, where the note is taken.
class EscapeAfterPopup : public QObject {
  public:
    using QObject::QObject;
    bool pressClosedAPopup() const { return popupOpenAtPress_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress &&
            type != QEvent::KeyRelease)
            return false;
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        if (type == QEvent::KeyRelease)
            popupOpenAtPress_ = false;
        else if (watched->isWindowType())
            popupOpenAtPress_ = QApplication::activePopupWidget() != nullptr;
        return false;
    }

  private:
    bool popupOpenAtPress_ = false;
};

// A right press that closes a popup menu (the editor's menu, the File menu)
// opens the menu of the place it lands on, as it does on other desktops. The
// X11 window system gives the press to the popup alone, which closes; the
// menu would show only at every other right click, and an Escape meant for
// it would find none open and start Make list. The press is given again to
// the window under it once the popup has gone.
class RightPressAfterPopup : public QObject {
  public:
    RightPressAfterPopup(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (menu == nullptr || menu != QApplication::activePopupWidget() ||
            mouse->button() != Qt::RightButton ||
            menu->rect().contains(mouse->position().toPoint()))
            return false;
        const QPoint at = mouse->globalPosition().toPoint();
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        QTimer::singleShot(0, this, [this, at, modifiers] {
            QWindow* target = window_->windowHandle();
            if (QApplication::activePopupWidget() != nullptr || !window_->isVisible() ||
                target == nullptr || !window_->rect().contains(window_->mapFromGlobal(at)))
                return;
            // Not when another window (a dialog, the About box) lies there.
            if (QWidget* top = QApplication::topLevelAt(at); top != nullptr && top != window_)
                return;
            const QPointF local = target->mapFromGlobal(QPointF(at));
            QCoreApplication::postEvent(
                target, new QMouseEvent(QEvent::MouseButtonPress, local, local, QPointF(at),
                                        Qt::RightButton, Qt::RightButton, modifiers));
        });
        return false;
    }

  private:
    QWidget* window_;
};

Form1::Form1(Form1Environment env, QWidget* parent) : QMainWindow(parent), env_(std::move(env)) {
    setObjectName("Form1");
    setWindowTitle("DirTally");
    // Descriptions are read on every core, as by dirtally-cli.
    state_.options.jobs = std::max(1u, std::thread::hardware_concurrency());
    buildMenus();
    buildPanes();
    connectCommands();
    syncOptions();
    setSaveDizEnabled(false);
    resize(kDefaultSize);
}

Form1::~Form1() = default;

std::string Form1::settingsPath() const {
    return joinPath(env_.applicationFolder, kSettingsFileName);
}
std::string Form1::scratchPath() const {
    return joinPath(env_.applicationFolder, kScratchName);
}

void Form1::buildMenus() {
    auto item = [](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        return action;
    };
    file = menuBar()->addMenu("&File");
    file->setObjectName("file");
    mlist = item(file, "mlist", "&Make list...", QKeySequence(Qt::CTRL | Qt::Key_M));
    viewl = item(file, "viewl", "&View list...", QKeySequence(Qt::CTRL | Qt::Key_V));
    file->addSeparator();
    gdiz = item(file, "gdiz", "&Get diz...", QKeySequence(Qt::CTRL | Qt::Key_G));
    sdiz = item(file, "sdiz", "&Save diz...", QKeySequence(Qt::CTRL | Qt::Key_S));
    file->addSeparator();
    refresh = item(file, "refresh", "&Refresh", QKeySequence(Qt::CTRL | Qt::Key_F));
    deleteItem = item(file, "delete", "&Delete", QKeySequence(Qt::CTRL | Qt::Key_D));
    file->addSeparator();
    exitItem = item(file, "exit", "E&xit", QKeySequence());

    options = menuBar()->addMenu("&Options");
    options->setObjectName("options");
    nosub = item(options, "nosub", "&No sub-directories", QKeySequence(Qt::CTRL | Qt::Key_N));
    longfile =
        item(options, "longfile", "&Long filename format", QKeySequence(Qt::CTRL | Qt::Key_L));
    multi = item(options, "multi", "M&ulti-line description", QKeySequence(Qt::CTRL | Qt::Key_U));
    mp3fix = item(options, "mp3fix", "Extract M&P3 tag info", QKeySequence(Qt::CTRL | Qt::Key_P));
    upper = item(options, "upper", "Uppercase filenames", QKeySequence(Qt::CTRL | Qt::Key_F1));
    for (QAction* tick : {nosub, longfile, multi, mp3fix, upper})
        tick->setCheckable(true);
    cache = item(options, "cache", "Description &cache", QKeySequence());
    cache->setCheckable(true);
    options->addSeparator();
    utf8 = item(options, "utf8", "UTF-&8 text list", QKeySequence());
    totals =
        item(options, "totals", "&Totals in the text list", QKeySequence(Qt::CTRL | Qt::Key_T));
    for (QAction* tick : {utf8, totals})
        tick->setCheckable(true);

    // Descriptions beyond ZIP archives; not saved, like the ticks above.
    options->addSeparator();
    allformats = item(options, "allformats", "&All archive formats", QKeySequence());
    allformats->setCheckable(true);
    descfiles = item(options, "descfiles", "&Description files", QKeySequence());
    descfiles->setCheckable(true);

    help = menuBar()->addMenu("&Help");
    help->setObjectName("help");
    contents = item(help, "contents", "&Contents", QKeySequence(Qt::CTRL | Qt::Key_H));
    help->addSeparator();
    email = item(help, "email", "&Email me...", QKeySequence(Qt::CTRL | Qt::Key_E));
    web = item(help, "web", "&Web page", QKeySequence(Qt::CTRL | Qt::Key_W));
    help->addSeparator();
    about = item(help, "about", "&About", QKeySequence(Qt::CTRL | Qt::Key_A));

    // The window sees Escape before its controls do.
    escape = new QAction(this);
    escape->setObjectName("escape");
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WindowShortcut);
    addAction(escape);
}

void Form1::buildPanes() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    Drive1 = new QComboBox(central);
    Drive1->setObjectName("Drive1");
    Drive1->setToolTip("Mounted file systems");
    // A long mount point must not widen the window beyond a small screen;
    // the open list shows each one whole.
    Drive1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Drive1->setMinimumContentsLength(8);

    Dir1 = new QTreeWidget(central);
    Dir1->setObjectName("Dir1");
    Dir1->setHeaderHidden(true);
    Dir1->setRootIsDecorated(false);
    Dir1->setItemsExpandable(false);
    Dir1->setIndentation(14);
    // Every level is always open: no expand arrows.
    Dir1->setStyleSheet("QTreeView::branch { image: none; border-image: none; }");
    Dir1->setUniformRowHeights(true);

    File1 = new QListView(central);
    File1->setObjectName("File1");
    fileModel_ = new FilePaneModel(File1);
    File1->setModel(fileModel_);
    File1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    File1->setUniformItemSizes(true);
    File1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    File1->setToolTip("Double click on *.zip to view and edit");
    File1->viewport()->installEventFilter(this);
    File1->installEventFilter(this);

    Text1 = new QPlainTextEdit(central);
    Text1->setObjectName("Text1");
    // DejaVu Sans Mono has the box drawing and the other code page 437 glyphs
    // that descriptions are drawn with.
    QFont mono("DejaVu Sans Mono");
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    mono.setPointSize(10);
    Text1->setFont(mono);
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab and Shift+Tab move the focus as in every other control; a TAB typed
    // here would be saved into every selected archive.
    Text1->setTabChangesFocus(true);
    Text1->setMinimumWidth(QFontMetrics(mono).horizontalAdvance(QString(50, 'M')) + 24);

    Command4 = new QPushButton("&Make list", central);
    Command4->setObjectName("Command4");
    // Alt+F belongs to the File menu; the button answers to Alt+L.
    Command2 = new QPushButton("File &list", central);
    Command2->setObjectName("Command2");
    Command6 = new QPushButton("&View list", central);
    Command6->setObjectName("Command6");
    Command5 = new QPushButton("&Get diz", central);
    Command5->setObjectName("Command5");
    Command1 = new QPushButton("Save &diz", central);
    Command1->setObjectName("Command1");
    // Wide enough for "&Abort" and "&Make list" alike, so nothing jumps.
    const int buttonWidth = Command4->fontMetrics().horizontalAdvance("Make list") + 36;
    for (QPushButton* button : {Command4, Command2, Command6, Command5, Command1}) {
        button->setMinimumWidth(buttonWidth);
        button->setAutoDefault(false);
    }

    SSPanel1 = new Panel(central, true);
    SSPanel1->setObjectName("SSPanel1");
    SSPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    SSPanel1->installEventFilter(this);
    SSPanel2 = new Panel(central);
    SSPanel2->setObjectName("SSPanel2");
    SSPanel2->setText("DirTally");
    QFont logo = SSPanel2->font();
    logo.setBold(true);
    logo.setItalic(true);
    SSPanel2->setFont(logo);
    SSPanel2->setAlignment(Qt::AlignCenter);
    SSPanel2->setToolTip("About DirTally");
    SSPanel2->setMinimumWidth(SSPanel2->fontMetrics().horizontalAdvance("DirTally") + 24);
    SSPanel2->installEventFilter(this);
    SSPanel3 = new QProgressBar(central);
    SSPanel3->setObjectName("SSPanel3");
    SSPanel3->setMaximumWidth(140);
    resetProgress();

    auto* panes = new QVBoxLayout;
    panes->addWidget(Drive1);
    panes->addWidget(Dir1, 2);
    panes->addWidget(File1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command4);
    buttons->addWidget(Command2);
    buttons->addWidget(Command6);
    buttons->addStretch();
    buttons->addWidget(Command5);
    buttons->addWidget(Command1);

    auto* editor = new QVBoxLayout;
    editor->addWidget(Text1, 1);
    editor->addLayout(buttons);

    auto* top = new QHBoxLayout;
    top->addLayout(panes, 2);
    top->addLayout(editor, 3);

    auto* status = new QHBoxLayout;
    status->addWidget(SSPanel1, 1);
    status->addWidget(SSPanel3);
    status->addWidget(SSPanel2);

    auto* layout = new QVBoxLayout(central);
    layout->addLayout(top, 1);
    layout->addLayout(status);

    setTabOrder(Drive1, Dir1);
    setTabOrder(Dir1, File1);
    setTabOrder(File1, Text1);
    setTabOrder(Text1, Command4);
}

void Form1::connectCommands() {
    connect(mlist, &QAction::triggered, this, [this] { route(Command::MakeList); });
    connect(viewl, &QAction::triggered, this, [this] { Command6_Click(); });
    connect(gdiz, &QAction::triggered, this, [this] { route(Command::GetDiz); });
    connect(sdiz, &QAction::triggered, this, [this] { route(Command::SaveDiz); });
    connect(refresh, &QAction::triggered, this, [this] { route(Command::Refresh); });
    connect(deleteItem, &QAction::triggered, this, [this] { route(Command::Delete); });
    connect(exitItem, &QAction::triggered, this, [this] { exit_Click(); });
    connect(nosub, &QAction::triggered, this, [this] { nosub_Click(); });
    connect(longfile, &QAction::triggered, this, [this] { longfile_Click(); });
    connect(multi, &QAction::triggered, this, [this] { multi_Click(); });
    connect(mp3fix, &QAction::triggered, this, [this] { mp3fix_Click(); });
    connect(upper, &QAction::triggered, this, [this] { upper_Click(); });
    connect(utf8, &QAction::triggered, this, [this] { utf8_Click(); });
    connect(totals, &QAction::triggered, this, [this] { totals_Click(); });
    connect(allformats, &QAction::triggered, this, [this] {
        state_.options.allFormats = !state_.options.allFormats;
        syncOptions();
    });
    connect(descfiles, &QAction::triggered, this, [this] {
        state_.options.descriptionFiles = !state_.options.descriptionFiles;
        syncOptions();
    });
    connect(cache, &QAction::triggered, this, [this] { cache_Click(); });
    connect(contents, &QAction::triggered, this, [this] { contents_Click(); });
    connect(email, &QAction::triggered, this, [this] { email_Click(); });
    connect(web, &QAction::triggered, this, [this] { web_Click(); });
    connect(about, &QAction::triggered, this, [this] { about_Click(); });
    escapeAfterPopup_ = new EscapeAfterPopup(this);
    QCoreApplication::instance()->installEventFilter(escapeAfterPopup_);
    QCoreApplication::instance()->installEventFilter(new RightPressAfterPopup(this, this));
    connect(escape, &QAction::triggered, this, [this] { route(Command::Escape); });

    connect(Command4, &QPushButton::clicked, this, [this] { route(Command::MakeList); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Command6, &QPushButton::clicked, this, [this] { Command6_Click(); });
    connect(Command5, &QPushButton::clicked, this, [this] { route(Command::GetDizButton); });
    connect(Command1, &QPushButton::clicked, this, [this] { route(Command::SaveDiz); });

    connect(Drive1, &QComboBox::activated, this, [this] { Drive1_Change(); });
    connect(Dir1, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QByteArray path = item->data(0, kPathRole).toByteArray();
        if (!path.isEmpty() && path.toStdString() != directory_)
            setDirectory(path.toStdString());
    });
    connect(File1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!applyingHighlight_)
            File1_Click();
    });
    connect(File1, &QListView::doubleClicked, this, [this] { route(Command::GetDiz); });
}

// The one gate between the controls and the commands: what a list run or a
// save leaves enabled (Escape, a shortcut, the popup, the panes, a button an
// abort has enabled again while the work unwinds) never starts other work
// inside it.
void Form1::route(Command command) {
    switch (command) {
        case Command::Escape:
            // A key that closed a popup (a menu, the drive pane's list) was
            // meant for the popup alone.
            if (escapeAfterPopup_->pressClosedAPopup())
                return;
            if (state_.saveRunning) {
                if (saveAbortable(state_))
                    Command1_Click();  // the save's abort
                return;
            }
            Command4_Click();  // Make list, or the abort of the run
            return;
        case Command::MakeList:
            if (!state_.saveRunning)
                Command4_Click();  // during a run: its abort
            return;
        case Command::SaveDiz:
            if (!state_.listRunning && (!state_.saveRunning || saveAbortable(state_)))
                Command1_Click();  // during a save: its abort
            return;
        case Command::GetDiz:
            if (!workUnderWay())
                File1_DblClick();
            return;
        case Command::GetDizButton:
            if (!workUnderWay())
                Command5_Click();
            return;
        case Command::Refresh:
            if (!workUnderWay())
                refresh_Click();
            return;
        case Command::Delete:
            if (!workUnderWay())
                delete_Click();
            return;
    }
}

// ---- start-up and shut-down ----

void Form1::Form_Load() {
    std::string start = readStartFolder(settingsPath());
    if (!env_.startFolder.empty() && directoryExists(env_.startFolder))
        start = withoutTrailingSlashes(env_.startFolder);
    DirListing listing = readDirectory(start);
    if (!listing.status) {
        // A directory that exists but cannot be entered: the default, once.
        start = defaultFolder();
        listing = readDirectory(start);
    }
    enterDirectory(start, listing, true);
    Dir1_Change();
    state_.currentFilePath = directory_;
    placeWindow();
}

void Form1::placeWindow() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const std::optional<WindowPlacement> kept =
        env_.windowStateFile.empty() ? std::nullopt : readWindowPlacement(env_.windowStateFile);
    QRect wanted(QPoint(), kDefaultSize);
    if (kept) {
        wanted = kept->geometry;
        // The screen it was on, when that is still there.
        if (QScreen* at = QGuiApplication::screenAt(wanted.center()))
            screen = at;
    }
    if (screen == nullptr)
        return;
    const QRect fitted =
        fitIntoArea(wanted, screen->availableGeometry(), minimumSizeHint(), !kept.has_value());
    resize(fitted.size());
    move(fitted.topLeft());
    if (kept && kept->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void Form1::keepWindowPlacement() {
    if (env_.windowStateFile.empty() || !testAttribute(Qt::WA_WState_Created))
        return;
    WindowPlacement placement;
    placement.maximized = isMaximized();
    // A maximised window keeps the place it goes back to.
    const QRect normal = placement.maximized ? normalGeometry() : geometry();
    placement.geometry = QRect(placement.maximized ? normal.topLeft() : pos(), normal.size());
    if (placement.geometry.isValid())
        writeWindowPlacement(env_.windowStateFile, placement);
}

void Form1::Form_Unload() {
    if (unloaded_)
        return;
    unloaded_ = true;
    // A list run is called off, also one still waiting for its title: the
    // title box closes with the window (as Skip, which lets the waiting run
    // go on to notice the abort) and the run writes nothing more.
    if (state_.listRunning)
        state_.abortRequest = true;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* titleBox = qobject_cast<Form4*>(top); titleBox && titleBox->isVisible())
            titleBox->close();
    }
    archiver_.CancelRunning = true;
    QCoreApplication::processEvents();
    state_.busy = false;
    if (!directory_.empty())
        writeSettings(settingsPath(), directory_);
    keepWindowPlacement();
    for (const std::string& path : shutDownRemovals(scratchPath(), directory_))
        removeFile(path);
}

void Form1::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
}

void Form1::exit_Click() {
    close();
}

void Form1::closeForSignal() {
    closingForSignal_ = true;
    if (listRunAbortable(state_))
        Command4_Click();
    if (saveAbortable(state_))
        Command1_Click();
    // The other windows go unanswered: a question closed counts as Cancel,
    // the title box as Skip, the chooser as cancelled. Some code shows a
    // dialog again when one is closed (the chooser after its question), so
    // they are closed for as long as the program still runs.
    auto closeOthers = [this] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != this && top->isVisible())
                top->close();
        }
    };
    if (closeOthers_ == nullptr) {
        closeOthers_ = new QTimer(this);
        closeOthers_->setInterval(50);
        connect(closeOthers_, &QTimer::timeout, this, closeOthers);
        closeOthers_->start();
    }
    closeOthers();
    close();
    // Closed before (its close box during a question): nothing else would
    // end the program now.
    if (!isVisible())
        QCoreApplication::quit();
}

bool Form1::restoreAndRaise() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    return isVisible() && !isMinimized();
}

bool Form1::openFolder(const std::string& folder) {
    // A question waiting for its answer (Delete's, say) is about the
    // folder in view: the panes stay while it is up.
    if (QApplication::activeModalWidget() != nullptr)
        return false;
    if (state_.busy || state_.listRunning || state_.saveRunning || folder.empty() ||
        folder.front() != '/' || !directoryExists(folder))
        return false;
    setDirectory(withoutTrailingSlashes(folder));
    return true;
}

// ---- panes ----

const std::vector<FileEntry>& Form1::files() const {
    return fileModel_->files();
}

std::vector<int> Form1::selectedFiles() const {
    std::vector<int> rows;
    for (const QModelIndex& index : File1->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void Form1::setSelectedFiles(const std::vector<int>& rows) {
    QItemSelection selection;
    for (int row : rows) {
        const QModelIndex index = fileModel_->index(row);
        if (index.isValid())
            selection.select(index, index);
    }
    File1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void Form1::setDirectory(const std::string& dir) {
    std::string target = dir;
    if (!directoryExists(target))
        target = defaultFolder();
    enterDirectory(target, readDirectory(target), true);
    Dir1_Change();
}

void Form1::enterDirectory(const std::string& dir, const DirListing& listing, bool followDrive) {
    directory_ = dir;
    pendingHighlight_ = -1;
    shownHighlight_ = -1;
    {
        const QSignalBlocker quiet(File1->selectionModel());
        fileModel_->setFiles(listing.files);
    }
    if (state_.listRunning) {
        // During a walk the directory pane is redrawn with the other
        // coalesced updates, not once per directory.
        pendingDirPane_ = PendingDirPane{dir, listing.dirs};
    } else {
        pendingDirPane_.reset();
        fillDirectoryPane(dir, listing.dirs);
    }
    if (followDrive) {
        const QString mount = fromBytes(mountPointOf(dir));
        const QSignalBlocker quiet(Drive1);
        if (Drive1->count() == 0) {
            for (const std::string& point : mountPoints())
                Drive1->addItem(fromBytes(point));
        }
        int index = Drive1->findText(mount);
        if (index < 0) {
            Drive1->addItem(mount);
            index = Drive1->count() - 1;
        }
        Drive1->setCurrentIndex(index);
    }
}

void Form1::fillDirectoryPane(const std::string& dir, const std::vector<SubDir>& dirs) {
    Dir1->setUpdatesEnabled(false);
    Dir1->clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);

    // The chain from the root down to dir, each one an open folder.
    auto* item = new QTreeWidgetItem(Dir1, QStringList("/"));
    item->setIcon(0, open);
    item->setData(0, kPathRole, QByteArray("/"));
    std::string path = "/";
    std::size_t from = 1;
    while (from < dir.size()) {
        std::size_t to = dir.find('/', from);
        if (to == std::string::npos)
            to = dir.size();
        if (to > from) {
            const std::string name = dir.substr(from, to - from);
            path = joinPath(path, name);
            auto* child = new QTreeWidgetItem(item, QStringList(fromBytes(name)));
            child->setIcon(0, open);
            child->setData(0, kPathRole, QByteArray::fromStdString(path));
            item = child;
        }
        from = to + 1;
    }
    QTreeWidgetItem* current = item;
    for (const SubDir& sub : dirs) {
        auto* child = new QTreeWidgetItem(current, QStringList(fromBytes(sub.name)));
        child->setIcon(0, closed);
        child->setData(0, kPathRole, QByteArray::fromStdString(joinPath(dir, sub.name)));
    }
    Dir1->expandAll();
    {
        const QSignalBlocker quiet(Dir1);
        Dir1->setCurrentItem(current);
    }
    Dir1->setUpdatesEnabled(true);
    if (!state_.listRunning)
        Dir1->scrollToItem(current);
}

void Form1::Drive1_Change() {
    setSaveDizEnabled(false);
    Text1->clear();
    std::string drive = Drive1->currentText().toStdString();
    if (drive.empty() || !directoryExists(drive))
        drive = defaultFolder();
    setDirectory(drive);
}

void Form1::Dir1_Change() {
    showDirectoryChange(probeListFile(state_, directory_, fileModel_->files()));
}

void Form1::showDirectoryChange(bool hasListFile) {
    setSaveDizEnabled(false);
    Text1->clear();
    showNotesWrapped(false);
    Command6->setEnabled(hasListFile);
}

void Form1::File1_Click() {
    if (!directoryExists(directory_)) {
        setDirectory(defaultFolder());
        return;
    }
    std::string name;
    const std::vector<int> rows = selectedFiles();
    if (!rows.empty())
        name = fileModel_->files()[static_cast<std::size_t>(rows.back())].name;
    SSPanel1->setText(fromBytes(name));
    state_.currentFilePath = joinPath(directory_, name);
}

void Form1::refresh_Click() {
    const DirListing listing = readDirectory(directory_);
    {
        const QSignalBlocker quiet(File1->selectionModel());
        fileModel_->setFiles(listing.files);
    }
    fillDirectoryPane(directory_, listing.dirs);
    QCoreApplication::processEvents();
    Text1->clear();
}

void Form1::rereadFilePane() {
    const DirListing listing = readDirectory(directory_);
    const QSignalBlocker quiet(File1->selectionModel());
    fileModel_->setFiles(listing.files);
}

void Form1::setSaveDizEnabled(bool enabled) {
    saveDizEnabled_ = enabled;
    saveDizMenuEnabled_ = enabled;
    Command1->setEnabled(enabled);
    sdiz->setEnabled(enabled && fileMenuEnabled_);
}

void Form1::setSaveDizMenuEnabled(bool enabled) {
    saveDizMenuEnabled_ = enabled;
    sdiz->setEnabled(enabled && fileMenuEnabled_);
}

void Form1::setEditorPlainText(const QString& text) {
    showNotesWrapped(false);
    Text1->setPlainText(text);
}

void Form1::showNotesWrapped(bool wrapped) {
    Text1->setLineWrapMode(wrapped ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void Form1::resetProgress() {
    pendingFolders_.reset();
    SSPanel3->setRange(0, 100);
    SSPanel3->reset();
    SSPanel3->setFormat("%p%");
    SSPanel3->setToolTip(QString());
}

// ---- options ----

void Form1::syncOptions() {
    nosub->setChecked(state_.options.noSubdirs);
    longfile->setChecked(state_.options.longNames);
    multi->setChecked(state_.options.multiLine);
    mp3fix->setChecked(state_.options.mp3Tags);
    upper->setChecked(state_.options.upperCase);
    utf8->setChecked(state_.options.utf8);
    totals->setChecked(state_.options.totals);
    allformats->setChecked(state_.options.allFormats);
    descfiles->setChecked(state_.options.descriptionFiles);
    cache->setChecked(state_.options.useCache);
}

void Form1::nosub_Click() {
    state_.options.noSubdirs = !state_.options.noSubdirs;
    syncOptions();
}

void Form1::longfile_Click() {
    setLongNames(state_.options, !state_.options.longNames);
    syncOptions();
}

void Form1::multi_Click() {
    setMultiLine(state_.options, !state_.options.multiLine);
    syncOptions();
}

void Form1::mp3fix_Click() {
    state_.options.mp3Tags = !state_.options.mp3Tags;
    syncOptions();
}

void Form1::upper_Click() {
    state_.options.upperCase = !state_.options.upperCase;
    syncOptions();
}

void Form1::utf8_Click() {
    state_.options.utf8 = !state_.options.utf8;
    syncOptions();
}

void Form1::totals_Click() {
    state_.options.totals = !state_.options.totals;
    syncOptions();
}

void Form1::cache_Click() {
    state_.options.useCache = !state_.options.useCache;
    syncOptions();
}

// ---- menus and popups ----

void Form1::setMenuEnabled(QMenu* menu, bool enabled) {
    // The items too: a shortcut of a disabled menu must not run its command.
    menu->menuAction()->setEnabled(enabled);
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            action->setEnabled(enabled);
    }
}

void Form1::setFileMenuEnabled(bool enabled) {
    fileMenuEnabled_ = enabled;
    setMenuEnabled(file, enabled);
    sdiz->setEnabled(enabled && saveDizMenuEnabled_);
}

bool Form1::popupFileMenu(const QPoint& globalPos) {
    if (state_.busy)
        return false;
    file->popup(globalPos);
    return true;
}

void Form1::mousePressEvent(QMouseEvent* event) {
    // The window's background only. A press that a control passed on (the
    // editor, whose own menu follows; a button) is not one: the File menu
    // would open under the editor's menu, and the next click would only
    // close the two.
    if (event->button() == Qt::RightButton) {
        QWidget* under = childAt(event->position().toPoint());
        if (under == nullptr || under == centralWidget())
            popupFileMenu(event->globalPosition().toPoint());
    }
    QMainWindow::mousePressEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == File1 && event->type() == QEvent::KeyPress) {
        // Enter on a file loads its description, as a double click does.
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            route(Command::GetDiz);
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress)
        return QMainWindow::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->globalPosition().toPoint();
    if (watched == File1->viewport() || watched == SSPanel1) {
        if (mouse->button() != Qt::RightButton)
            return false;
        popupFileMenu(at);
        return true;  // a right click never changes the selection
    }
    if (watched == SSPanel2) {
        if (state_.busy)
            return true;
        if (mouse->button() == Qt::RightButton) {
            popupFileMenu(at);
        } else {
            about_Click();
        }
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- the list run ----

ListRunContext Form1::runContext() {
    ListRunContext ctx{state_, archiver_, tags_, env_.applicationFolder, fileSystem()};
    ctx.cacheFile = env_.cacheFile;
    return ctx;
}

void Form1::Command4_Click() {
    ListRunContext ctx = runContext();
    const std::optional<ListRunResult> result = makeList(ctx, *this, directory_);
    if (!result)
        return;  // the press was an abort, or came while an aborted walk unwinds
    flushPending();
    for (const std::string& note : unreadableNotes(*result))
        Text1->appendPlainText(fromBytes(note));
}

void Form1::Command2_Click() {
    ListRunContext ctx = runContext();
    chooseListFile(ctx, *this, directory_);
}

std::optional<std::string> Form1::askListFile(const std::string& startDir) {
    return env_.dialogs->chooseListFile(this, startDir);
}

AppendAnswer Form1::confirmAppend(const std::string&) {
    const std::optional<bool> yes = env_.dialogs->askYesNo(this, "File exists, append?");
    if (!yes)
        return AppendAnswer::Cancel;
    return *yes ? AppendAnswer::Append : AppendAnswer::Replace;
}

bool Form1::confirmReplace(const std::string& listPath, const std::string& backupPath) {
    std::string text =
        listPath + "\nThis web page exists. Replace it?\n\nThe old page is kept as " + backupPath;
    if (fileExists(backupPath, fileSystem()))
        text += ", in place of the backup there now";
    return env_.dialogs->askReplaceCancel(this, text + ".");
}

std::optional<std::string> Form1::askTitle() {
    return env_.dialogs->askTitle(this);
}

void Form1::showError(const std::string& message) {
    env_.dialogs->showError(this, message);
}

void Form1::showRunCaption() {
    Command4->setText(listRunAbortable(state_) ? "&Abort" : "&Make list");
}

void Form1::showSaveCaption() {
    Command1->setText(saveAbortable(state_) ? kAbortCaption : kSaveDizCaption);
}

void Form1::runStarted(const std::string& startDir) {
    if (unloaded_) {
        // The window closed while the run waited for its title: the walk
        // stops before its first directory.
        ListRunContext ctx = runContext();
        abortListRun(ctx, *this);
    }
    runStartDir_ = startDir;
    flushPending();
    showRunCaption();
    setSaveDizEnabled(false);
    Command5->setEnabled(false);
    Command6->setEnabled(false);
    Command2->setFocus();
    Text1->clear();
    Text1->setEnabled(false);
    showNotesWrapped(false);
    readingName_.clear();
    resetProgress();
    pendingFolders_ = FolderCount{0, 1};
    setMenuEnabled(options, false);
    setFileMenuEnabled(false);
    if (!QApplication::overrideCursor())
        QApplication::setOverrideCursor(Qt::WaitCursor);
    sincePump_.start();
}

void Form1::runAborted() {
    // The walk only unwinds from here; the caption says Make list again.
    showRunCaption();
    Command2->setFocus();
}

void Form1::enteringFolder(const std::string& walkPath) {
    pendingCaption_ = walkPath;
}

void Form1::folderEntered(const std::string& dir, const DirListing& listing, bool hasListFile) {
    // Inside a walk the drive pane stays put, as a drive letter would; it
    // follows the move back to where the run started.
    enterDirectory(dir, listing, dir == runStartDir_);
    showDirectoryChange(hasListFile);
}

void Form1::fileReached(int index, const std::string& name) {
    readingName_ = lowerCase(name);
    pendingStatus_ = readingName_;
    if (pendingHighlight_ == index - 1)
        pendingHighlight_ = -1;
}

void Form1::fileListed(int index) {
    pendingHighlight_ = index;
}

void Form1::folderListed() {
    pendingHighlight_ = -1;
}

// The archive being read: its name in the status panel, with how far its
// description is read while that takes long enough to be reported.
void Form1::progress(int completion) {
    if (completion > 0 && completion < 100 && !readingName_.empty())
        pendingStatus_ = readingName_ + "  (" + std::to_string(completion) + " %)";
    else
        pendingStatus_ = readingName_;
}

// The progress panel counts the folders of the run: done of those known.
void Form1::foldersProgress(std::uint64_t done, std::uint64_t known) {
    pendingFolders_ = FolderCount{done, known};
}

void Form1::walkEnded(const std::string& startDir, const DirListing& listing, bool hasListFile) {
    enterDirectory(startDir, listing, true);
    showDirectoryChange(hasListFile);
}

void Form1::cacheWarning(const std::string& text) {
    cacheWarning_ = text;
}

void Form1::tagsUnreadable(const std::string& text) {
    tagsWarning_ = text;
}

void Form1::runEnded(const std::string& doneText) {
    pendingCaption_ = "DirTally";
    // The status panel keeps the run's warnings (the cache's, the MP3 tags'),
    // which the file names passed over during the walk.
    std::string warnings = cacheWarning_;
    if (!tagsWarning_.empty()) {
        warnings += (warnings.empty() ? "" : "; ") + tagsWarning_;
    }
    pendingStatus_ = warnings;
    cacheWarning_.clear();
    tagsWarning_.clear();
    flushPending();
    resetProgress();
    readingName_.clear();
    Text1->setPlainText(editorText(doneText));
    // The notes under "-Done-" are read whole, wrapped at the box's edge.
    showNotesWrapped(true);
    showRunCaption();
    Command5->setEnabled(true);
    Command6->setEnabled(true);
    Text1->setEnabled(true);
    File1->setEnabled(true);
    setMenuEnabled(options, true);
    setFileMenuEnabled(true);
    setMenuEnabled(help, true);
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void Form1::flushPending() {
    if (pendingDirPane_) {
        fillDirectoryPane(pendingDirPane_->dir, pendingDirPane_->dirs);
        pendingDirPane_.reset();
    }
    if (pendingCaption_)
        setWindowTitle(fromBytes(*pendingCaption_));
    if (pendingStatus_)
        SSPanel1->setText(fromBytes(*pendingStatus_));
    if (pendingFolders_) {
        // The panel counts in int; a larger tree is shown to scale.
        const std::uint64_t known = std::max<std::uint64_t>(pendingFolders_->known, 1);
        const std::uint64_t done = std::min(pendingFolders_->done, known);
        constexpr std::uint64_t kMost = 1u << 30;
        const std::uint64_t scale = known > kMost ? known / kMost + 1 : 1;
        SSPanel3->setRange(0, static_cast<int>(known / scale));
        SSPanel3->setValue(static_cast<int>(done / scale));
        const QString count = QString("%1/%2").arg(done).arg(known);
        SSPanel3->setFormat(count);
        SSPanel3->setToolTip(QString("%1 of %2 folders listed").arg(done).arg(known));
    }
    pendingCaption_.reset();
    pendingStatus_.reset();
    pendingFolders_.reset();
    if (pendingHighlight_ != shownHighlight_) {
        applyingHighlight_ = true;
        QItemSelectionModel* selection = File1->selectionModel();
        const QModelIndex index = fileModel_->index(pendingHighlight_);
        if (index.isValid()) {
            selection->select(index, QItemSelectionModel::ClearAndSelect);
            File1->scrollTo(index);
        } else {
            selection->clearSelection();
        }
        applyingHighlight_ = false;
        shownHighlight_ = pendingHighlight_;
    }
}

void Form1::yield() {
    ++yieldCount_;
    if (onYield)
        onYield(yieldCount_);
    // Walk updates reach the screen at most once per repaint interval; a
    // yield in between only counts. Input waits no longer than that interval.
    if (sincePump_.isValid() && sincePump_.elapsed() < kRepaintIntervalMs)
        return;
    flushPending();
    QCoreApplication::processEvents();
    sincePump_.start();
}

void Form1::openViewer(const std::string& path) {
    if (closingForSignal_)
        return;  // the user is gone: nobody would look at the list
    if (fileExists(path))
        env_.launcher->openFile(path);
}

}  // namespace dirtally
