/*
 * Builds the main window: a menu bar, a top toolbar with a size gauge, a vertical splitter with
 * the pages above a local explorer pane, and a three-panel status bar. Every command is a QAction
 * filed by object name in m_actions. Menus, toolbars, popups and the data page's views all look
 * actions up there, so createActions has to run before createMenus, and createMenus before
 * createToolBars. A 500 ms timer drives refreshStatus, which picks a routine by page kind and, for
 * a data image, recomputes the size, gauge and folder panel from m_doc. The destructor tears
 * things down in dependency order: it detaches the models and ends the document before it removes
 * the temporary folders.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/BootOptionForm.h"
#include "ui/BurnForm.h"
#include "ui/DiscReadForms.h"
#include "ui/AudioPage.h"
#include "ui/DiskImagePage.h"
#include "ui/ExplorerPane.h"
#include "ui/ItemViews.h"
#include "ui/JobForms.h"
#include "ui/LanguageMenu.h"
#include "ui/MultiBootForms.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"
#include "ui/VcdPage.h"

namespace orv::ui {

TISOMakerForm::TISOMakerForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("ISOMakerForm"));
    // Each dialog the window needs is held in a callable member bound to this window, so another
    // callable can be assigned in its place after construction.
    askOverwrite = [this](const QString& name) { return TISOOWQueryForm::ask(this, name); };
    askSave = [this](const QString& question) {
        // Yes is the default button, and Cancel comes back as its own answer, separate from No.
        return QMessageBox::question(this, Msg(23, "Query"), question,
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    };
    showError = [this](const QString& text) { ShowErrorBox(this, text); };
    showInfo = [this](const QString& text) { QMessageBox::information(this, Msg(35, "Information"), text); };
    askSaveName = [this] { return chooseSaveName(); };
    askBootImageName = [this](bool save) { return chooseBootImageName(save); };
    // Runs the boot option form modally and hands back exec's result code.
    runBootOptions = [](TISOBootOptionForm& form) { return form.exec(); };

    // Both models are parented to the window, so Qt deletes them with it; the destructor still
    // detaches them from the document first.
    m_treeModel = new IsoTreeModel(this);
    m_listModel = new IsoListModel(this);
    // The temporary folder exists before any page is built; the multi-boot editor and boot wizard
    // write extracted files under its path.
    m_temp = TempFolder::create();
    createActions();
    // Menus and toolbars fetch actions by name, so every name they use must already be registered;
    // a name not yet inserted would yield a null action.
    createMenus();
    createToolBars();
    auto* central = new QWidget(this);
    m_mainSplitter = new QSplitter(Qt::Vertical, central);
    m_mainSplitter->setObjectName(QStringLiteral("MainSplitter"));
    m_mainSplitter->addWidget(createPages());
    m_explorer = new ExplorerPane(m_mainSplitter);
    // The lambda reads m_diskPage when a drop happens, not now, and forwards drops on a local
    // folder to the disk image page.
    m_explorer->setMimeDropHandler(
        [this](const QMimeData* data, const QString& folder) { return m_diskPage->dropOnLocalFolder(data, folder); });
    m_mainSplitter->addWidget(m_explorer);
    // Stretch factors 3 and 2 give the pages about three fifths of any extra height and the
    // explorer two fifths.
    m_mainSplitter->setStretchFactor(0, 3);
    m_mainSplitter->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 0);
    layout->addWidget(m_mainSplitter);
    setCentralWidget(central);
    createStatusBar();
    wireViews();

    DeclareTexts(this, {{"unsupportedImageText", "Doesn't support the current opened image file!"},
                        {"writeFloppyTitle", "Write floppy disk image onto floppy disk ..."},
                        {"floppyDriveTitle", "Floppy Drive"},
                        {"floppyDevicePrompt", "Floppy drive device (or an image file standing in for it):"},
                        {"saveBootImageTitle", "Save Boot Image"},
                        {"openBootImageTitle", "Open Boot Image"}});
    // The window starts on a new, empty document, set only once the models, views and status bar
    // exist.
    setDocument(makeNewDocument());
    m_statusTimer = new QTimer(this);
    connect(m_statusTimer, &QTimer::timeout, this, &TISOMakerForm::refreshStatus);
    // The status is polled every 500 ms through refreshStatus.
    m_statusTimer->start(500);
    resize(980, 700);
}

TISOMakerForm::~TISOMakerForm() {
    closeSearches();  // their walks read the document
    // The models let go of the document before m_doc is reset, so no view reads nodes while they
    // are being destroyed.
    m_treeModel->setDocument(nullptr);
    m_listModel->setDirectory(nullptr);
    m_doc.reset();
    // Each releaser thread is joined here, since destroying a joinable std::thread calls
    // std::terminate.
    for (std::thread& t : m_releasers) t.join();
    delete m_diskPage;  // its image lives in the temporary folder
    m_diskPage = nullptr;
    // The main temporary folder, then each drag folder, is removed only after the document,
    // threads and disk page that could use their files are gone.
    m_temp.remove();
    for (const TempFolder& f : m_dragFolders) f.remove();
}

// Creates an action owned by the window and files it under its object name. Icon and slot are
// optional: a null icon leaves the action without one, and a null slot leaves it unconnected for
// the caller to wire, as Exit and MakeMultiBoot are.
QAction* TISOMakerForm::action(const char* name, const QString& text, const char* icon, int fallback,
                               void (TISOMakerForm::*slot)()) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString::fromLatin1(name));
    if (icon) a->setIcon(ThemeIcon(icon, fallback));
    if (slot) connect(a, &QAction::triggered, this, slot);
    m_actions.insert(a->objectName(), a);
    return a;
}

void TISOMakerForm::createActions() {
    using S = QStyle;
    action("NewDataImage", QStringLiteral("Data CD/DVD image"), "document-new", S::SP_FileIcon, &TISOMakerForm::newCommand)
        ->setShortcut(QKeySequence::New);
    action("Open", QStringLiteral("Open ..."), "document-open", S::SP_DialogOpenButton, &TISOMakerForm::openCommand)
        ->setShortcut(QKeySequence::Open);
    action("Save", QStringLiteral("Save"), "document-save", S::SP_DialogSaveButton, &TISOMakerForm::saveCommand)
        ->setShortcut(QKeySequence::Save);
    action("SaveAs", QStringLiteral("Save As ..."), "document-save-as", S::SP_DialogSaveButton,
           &TISOMakerForm::saveAsCommand)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    action("Properties", QStringLiteral("Properties ..."), "document-properties", S::SP_FileDialogInfoView,
           &TISOMakerForm::showImageProperties)->setToolTip(QStringLiteral("Properties of image file"));
    action("FileProperties", QStringLiteral("Properties ..."), "document-properties", S::SP_FileDialogInfoView,
           &TISOMakerForm::showFileProperties);
    // Exit has no member slot; it is connected to QWidget::close, so quitting passes through
    // closeEvent and its discard check.
    action("Exit", QStringLiteral("Exit"), "application-exit", S::SP_DialogCloseButton, nullptr);
    connect(m_actions["Exit"], &QAction::triggered, this, &QWidget::close);
    m_actions["Exit"]->setShortcut(QKeySequence::Quit);
    action("AddFiles", QStringLiteral("Add Files ..."), "list-add", S::SP_FileIcon, &TISOMakerForm::addFilesCommand);
    action("AddDirectory", QStringLiteral("Add directory ..."), "folder-add", S::SP_DirIcon,
           &TISOMakerForm::addDirectoryCommand);
    action("NewFolder", QStringLiteral("New Folder"), "folder-new", S::SP_FileDialogNewFolder, &TISOMakerForm::newFolder);
    action("Rename", QStringLiteral("Rename"), "edit-rename", S::SP_FileDialogDetailedView, &TISOMakerForm::renameCommand)
        ->setShortcut(Qt::Key_F2);
    action("Delete", QStringLiteral("Delete"), "edit-delete", S::SP_TrashIcon, &TISOMakerForm::deleteSelection)
        ->setShortcut(QKeySequence::Delete);
    action("SelectAll", QStringLiteral("Select All"), "edit-select-all", S::SP_FileDialogListView,
           &TISOMakerForm::selectAll)->setShortcut(QKeySequence::SelectAll);
    action("Extract", QStringLiteral("Extract ..."), "document-export", S::SP_ArrowDown,
           &TISOMakerForm::extractSelection);
    action("View", QStringLiteral("View"), "document-preview", S::SP_FileDialogContentsView, &TISOMakerForm::viewCommand);
    action("ViewWith", QStringLiteral("View with Text Editor"), "accessories-text-editor", S::SP_FileDialogInfoView,
           &TISOMakerForm::viewWithCommand);
    action("Up", QStringLiteral("Up"), "go-up", S::SP_FileDialogToParent, &TISOMakerForm::goUp);
    action("Search", QStringLiteral("Search ..."), "edit-find", S::SP_FileDialogContentsView,
           &TISOMakerForm::searchCommand);
    // These fire only while focus is in a widget the action was added to or in one of its
    // children, so keys such as Delete and F2 don't reach these commands from every field of the
    // window.
    for (const char* name : {"AddFiles", "AddDirectory", "NewFolder", "Rename", "Delete", "SelectAll", "Extract", "View",
                             "ViewWith", "Up", "FileProperties", "Search"})
        m_actions[name]->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    createBootActions();
}

void TISOMakerForm::createMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    QMenu* newMenu = file->addMenu(ThemeIcon("document-new", QStyle::SP_FileIcon), QStringLiteral("New"));
    newMenu->addAction(m_actions["NewDataImage"]);
    newMenu->addAction(m_actions["NewBootableImage"]);
    createDiskImageMenu(newMenu);
    createAudioMenu(newMenu);
    createVcdMenu(newMenu);
    file->addAction(m_actions["Open"]);
    file->addAction(m_actions["Save"]);
    file->addAction(m_actions["SaveAs"]);
    file->addAction(m_actions["Properties"]);
    m_reopenMenu = file->addMenu(QStringLiteral("Reopen"));
    m_reopenMenu->setObjectName(QStringLiteral("Reopen1"));
    file->addSeparator();
    file->addAction(m_actions["Exit"]);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("Tools1"));
    // Each conversion item captures its kind by value, so all four share one convert method.
    struct Conv { const char* text; jobs::ConvertKind kind; };
    for (const Conv& c : {Conv{"ISO to BIN ...", jobs::ConvertKind::IsoToBin}, Conv{"BIN to ISO ...", jobs::ConvertKind::BinToIso},
                          Conv{"Any format to ISO ...", jobs::ConvertKind::AnyToIso},
                          Conv{"Any format to BIN ...", jobs::ConvertKind::AnyToBin}})
        tools->addAction(QString::fromLatin1(c.text), this, [this, kind = c.kind] { convert(kind); });
    tools->addSeparator();
    QAction* fromDisc = tools->addAction(ThemeIcon("media-optical", QStyle::SP_DriveCDIcon),
                                         QStringLiteral("Make ISO from CD/DVD-ROM"), this, [this] { RunMakeFromCdrom(this); });
    fromDisc->setObjectName(QStringLiteral("MakeFromCdrom"));
    // Actions made by QMenu::addAction are registered by hand so that lookup by name works for
    // them too.
    m_actions.insert(fromDisc->objectName(), fromDisc);
    QAction* burn = tools->addAction(ThemeIcon("media-optical-burn", QStyle::SP_DriveCDIcon),
                                     QStringLiteral("Burn CD/DVD with ISO ..."), this, [this] { RunBurner(this); });
    burn->setObjectName(QStringLiteral("BurnImage"));
    m_actions.insert(burn->objectName(), burn);
    addBootMenuItems(tools);
    // Created through action() with no slot so it is registered by name for the toolbar; its click
    // is connected separately and its theme icon is replaced by the drawn multi-boot icon.
    QAction* multiBoot = action("MakeMultiBoot", QStringLiteral("Make Multi-Boot Image"), "media-optical",
                                QStyle::SP_DriveCDIcon, nullptr);
    connect(multiBoot, &QAction::triggered, this, [this] { makeMultiBootImage(); });
    multiBoot->setIcon(MultiBootIcon());
    tools->addSeparator();
    tools->addAction(multiBoot);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("View1"));
    QAction* toolbar = view->addAction(QStringLiteral("Toolbar"));
    toolbar->setObjectName(QStringLiteral("ToolbarToggle"));
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    QAction* explorer = view->addAction(QStringLiteral("Windows Explorer"));
    explorer->setObjectName(QStringLiteral("ExplorerToggle"));
    explorer->setCheckable(true);
    explorer->setChecked(true);
    // The two toggles are created here; registering them lets createToolBars put the explorer
    // toggle on the toolbar.
    m_actions.insert(QStringLiteral("ToolbarToggle"), toolbar);
    m_actions.insert(QStringLiteral("ExplorerToggle"), explorer);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    InstallLanguage(this, help);  // the Language menu, and the stored language
    help->addAction(QStringLiteral("About Orvanta"), this, [this] {
        QMessageBox::about(this, QStringLiteral("Orvanta"),
                           QStringLiteral("Orvanta: an editor for CD and DVD image files."));
    });

    m_listMenu = new QMenu(this);
    m_listMenu->setObjectName(QStringLiteral("ISOListPopupMenu"));
    // A "-" entry stands for a separator. addAction(QAction*) returns void, so the other branch is
    // cast to void to give the conditional one type.
    for (const char* name : {"AddFiles", "AddDirectory", "NewFolder", "-", "Rename", "Delete", "SelectAll", "-",
                             "Extract", "View", "ViewWith", "Search", "-", "FileProperties"})
        name[0] == '-' ? (void)m_listMenu->addSeparator() : m_listMenu->addAction(m_actions[name]);
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName(QStringLiteral("ISOTreePopupMenu"));
    // The tree popup is the list popup without SelectAll, View and ViewWith.
    for (const char* name : {"AddFiles", "AddDirectory", "NewFolder", "-", "Rename", "Delete", "-", "Extract",
                             "Search", "-", "FileProperties"})
        name[0] == '-' ? (void)m_treeMenu->addSeparator() : m_treeMenu->addAction(m_actions[name]);
}

void TISOMakerForm::createToolBars() {
    m_mainBar = addToolBar(QStringLiteral("Toolbar"));
    m_mainBar->setObjectName(QStringLiteral("ToolBar1"));
    m_mainBar->setMovable(false);
    m_mainBar->setIconSize(QSize(24, 24));
    // Every name here must already be in m_actions, including the boot and multi-boot actions
    // registered during menu setup.
    for (const char* name : {"NewDataImage", "Open", "Save", "SaveAs", "Properties", "MakeBootFromFloppy", "MakeMultiBoot"})
        m_mainBar->addAction(m_actions[name]);
    m_mainBar->addSeparator();
    QAction* explorer = m_actions["ExplorerToggle"];
    explorer->setIcon(ThemeIcon("system-file-manager", QStyle::SP_DirHomeIcon));
    m_mainBar->addAction(explorer);
    // An expanding spacer pushes the size label, gauge and limit label to the right end of the
    // toolbar.
    auto* spacer = new QWidget(m_mainBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_mainBar->addWidget(spacer);
    // The label shows 0M until the first refreshStatus fills in the real size.
    m_capacityLabel = new QLabel(FillFirst(Msg(3, "Total Size: %dM"), "%d", QStringLiteral("0")), m_mainBar);
    m_capacityLabel->setObjectName(QStringLiteral("CapabilityLabel"));
    m_capacityLabel->setMinimumWidth(130);
    m_gauge = new QProgressBar(m_mainBar);
    m_gauge->setObjectName(QStringLiteral("CapabilityGauge"));
    m_gauge->setTextVisible(false);
    m_gauge->setFixedWidth(220);
    m_limitLabel = new QLabel(m_mainBar);
    m_limitLabel->setObjectName(QStringLiteral("LimitLabel"));
    m_limitLabel->setMinimumWidth(150);
    m_limitLabel->setContentsMargins(6, 0, 6, 0);
    m_mainBar->addWidget(m_capacityLabel);
    m_mainBar->addWidget(m_gauge);
    m_mainBar->addWidget(m_limitLabel);
}

// Builds the data image page: a small toolbar beside the boot toolbar, above the tree and list
// splitter that MakeFolderViews builds, which is handed every registered action.
QWidget* TISOMakerForm::createDataPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("ISOPage"));
    auto* bar = new QToolBar(page);
    bar->setObjectName(QStringLiteral("ISOToolBar"));
    bar->setIconSize(QSize(16, 16));
    for (const char* name : {"Up", "AddFiles", "AddDirectory", "NewFolder", "Delete", "Rename", "Extract", "Search"})
        bar->addAction(m_actions[name]);
    FolderViews views = MakeFolderViews(page, m_treeModel, m_listModel, QStringLiteral("ISO"),
                                        QStringLiteral("PTGroup5"), {145, 115, 135, 150, 75}, m_actions.values());
    m_treeView = views.tree;
    m_listView = views.list;
    m_dataSplitter = views.splitter;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bars = new QHBoxLayout;
    bars->setSpacing(0);
    bars->addWidget(bar);
    bars->addWidget(createBootToolBar(page));
    bars->addStretch(1);
    layout->addLayout(bars);
    layout->addWidget(m_dataSplitter, 1);
    return page;
}

void TISOMakerForm::createStatusBar() {
    // Panel 0 has stretch 1 and takes the spare width; panels 1 and 2 keep their natural size
    // above these minimum widths.
    const int widths[] = {350, 150, 50};
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(statusBar());
        m_panels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_panels[i]->setMinimumWidth(widths[i]);
        statusBar()->addWidget(m_panels[i], i == 0 ? 1 : 0);
    }
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
}

void TISOMakerForm::updateTitle() {
    // The disk image page supplies its own title. Otherwise the document's image file name is
    // used, or the new-image text when there is none. The video CD and audio pages then override
    // whichever was chosen.
    QString title = pageKind() == PageKind::DiskImage ? m_diskPage->documentTitle()
                    : m_doc->imageFileName.empty()
                        ? Msg(1, "Orvanta Maker - New image file")
                        : QStringLiteral("Orvanta Maker - %1").arg(QString::fromStdString(m_doc->imageFileName));
    if (pageKind() == PageKind::Vcd) title = m_vcdPage->documentTitle();
    if (pageKind() == PageKind::Audio) title = m_audioPage->documentTitle();
    // The files shown come from the image's UDF volume, not its ISO 9660 one.
    if (pageKind() != PageKind::DiskImage && m_doc->udfRevision)
        title += QStringLiteral(" [UDF %1.%2]").arg(m_doc->udfRevision >> 8).arg(m_doc->udfRevision & 0xFF, 2, 16, QLatin1Char('0'));
    // The '*' follows m_markerShown, which refreshStatus sets, and not the document's modified
    // flag directly.
    if (m_markerShown) title += QLatin1Char('*');
    setWindowTitle(title);
}

void TISOMakerForm::refreshStatus() {
    // Each other page kind has its own status routine; the rest of this method deals with the data
    // image only.
    if (pageKind() == PageKind::DiskImage) return refreshDiskStatus();
    if (pageKind() == PageKind::Audio) return refreshAudioStatus();
    if (pageKind() == PageKind::Vcd) return refreshVcdStatus();
    // A worker thread is writing the nodes; the status waits for it.
    if (m_jobRunning) return;
    refreshBootState();
    // The size in MiB is sectors * 2048 / 1048576 with integer division, so 100000 sectors show as
    // 195.
    const std::uint64_t sectors = m_doc->UsedSectors();
    m_capacityLabel->setText(FillFirst(Msg(3, "Total Size: %dM"), "%d", QString::number(sectors * 2048 / 1048576)));
    // The label and the gauge scale switch together. Below 360000 sectors the gauge uses the CD
    // text and a maximum of 360000; otherwise it uses the DVD text and 5247000.
    const bool cd = sectors < 360000;
    m_limitLabel->setText(cd ? m_limitCdText : m_limitDvdText);
    const int maximum = cd ? 360000 : 5247000;
    m_gauge->setRange(0, maximum);
    // The value is capped at the maximum, so an image past the larger limit shows a full gauge,
    // and the cap keeps the int cast in range.
    m_gauge->setValue(static_cast<int>(std::min<std::uint64_t>(sectors, maximum)));

    // The count includes subfolders but the byte total adds only files. For example, files of 1000
    // and 500 bytes plus one folder show 3 files and 1500 bytes, grouped by thousands.
    if (VeltoISONodeTree* dir = currentDirectory()) {
        std::uint64_t bytes = 0;
        for (const auto& c : dir->Children())
            if (!c->IsDirectory()) bytes += c->size;
        QString text = FillFirst(Msg(4, "%d files  %s bytes"), "%d", QString::number(dir->Children().size()));
        m_panels[0]->setText(FillFirst(text, "%s", GroupThousands(bytes)));
    }
    if (m_doc->root) m_panels[1]->setText(NodeName(*m_doc->root));
    m_panels[2]->setText(m_doc->jolietFlag ? QStringLiteral("Joliet") : QStringLiteral("ISO"));
    // The title is rewritten only on the first tick that sees the document modified, not every 500
    // ms.
    if (m_doc->modified && !m_markerShown) {
        m_markerShown = true;
        updateTitle();
    }
}

void TISOMakerForm::closeEvent(QCloseEvent* event) {
    // A declined discard keeps the window open and skips saveSettings; settings are saved only
    // when the close goes ahead.
    if (!confirmDiscard()) {
        event->ignore();
        return;
    }
    saveSettings();
    event->accept();
}

}  // namespace orv::ui
