/*
 * Builds a local file browser with two sides: a folder tree on the left, backed by a model that
 * lists only directories, and on the right an editable path box above a file list backed by
 * ExplorerFileModel. Every way of moving around ends in setFolder, which keeps m_folder, the list
 * root, the tree and the path box in step: a tree click, a double-click on a listed folder, Enter
 * in the path box, Up and Refresh. Drops on the list go first to the node-drop or mime-drop
 * handler set from outside, and only then to the base model's own handling of local files. The Add
 * action sends the current list selection out through addRequested.
 */
#include "ui/ExplorerPane.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/IsoModels.h"
#include "ui/UiText.h"

namespace orv::ui {

bool ExplorerFileModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                     const QModelIndex& parent) {
    // A drop on a directory row lands in that directory. A drop on a file row or on empty space
    // lands in the model's root path, which setFolder keeps equal to m_folder.
    QString target = parent.isValid() && isDir(parent) ? filePath(parent) : rootPath();
    // Image nodes go only to the node handler. If it is unset or returns false, the drop fails and
    // never reaches the base model.
    if (auto* nodes = qobject_cast<const NodeMimeData*>(data)) return m_nodeDrop && m_nodeDrop(nodes->nodes(), target);
    // For any other data the mime handler gets the first try. A false result lets the base
    // QFileSystemModel handle the drop, which copies dropped local file URLs into the target.
    if (m_mimeDrop && m_mimeDrop(data, target)) return true;
    return QFileSystemModel::dropMimeData(data, action, row, column, parent);
}

ExplorerPane::ExplorerPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WEViewerGroup"));
    // Lists folders only and is rooted at the file system root, so the tree can reach every folder
    // on the machine.
    m_dirs = new QFileSystemModel(this);
    m_dirs->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_dirs->setRootPath(QDir::rootPath());
    m_files = new ExplorerFileModel(this);
    m_files->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    m_files->setReadOnly(false);  // drops of local files copy them here

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("WEToolBar"));
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* add = bar->addAction(ThemeIcon("list-add", QStyle::SP_ArrowUp), QStringLiteral("Add to image"),
                                  this, [this] { emit addRequested(selectedPaths()); });
    add->setObjectName(QStringLiteral("AddToImageAction"));
    add->setToolTip(QStringLiteral("Add files to the current image file."));
    bar->addAction(ThemeIcon("go-up", QStyle::SP_FileDialogToParent), QStringLiteral("Up"), this, &ExplorerPane::goUp);
    bar->addAction(ThemeIcon("view-refresh", QStyle::SP_BrowserReload), QStringLiteral("Refresh"), this,
                   [this] { setFolder(m_folder); });
    bar->addAction(ThemeIcon("folder-new", QStyle::SP_FileDialogNewFolder), QStringLiteral("New Folder"), this,
                   &ExplorerPane::makeFolder);
    bar->addSeparator();
    QAction* icons = bar->addAction(ThemeIcon("view-list-icons", QStyle::SP_FileDialogListView), QStringLiteral("Icons"));
    QAction* list = bar->addAction(ThemeIcon("view-list-details", QStyle::SP_FileDialogDetailedView), QStringLiteral("List"));

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("ShellTreeView"));
    m_tree->setModel(m_dirs);
    // Column 0 holds the name. Hiding the size, type and date columns leaves the tree with names
    // only.
    for (int c = 1; c < m_dirs->columnCount(); ++c) m_tree->hideColumn(c);
    m_tree->header()->hide();
    // The tree can start drags but never accepts drops; drops are taken only by the file list.
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    m_path = new QComboBox(this);
    m_path->setObjectName(QStringLiteral("ShellComboBox"));
    m_path->setEditable(true);
    // NoInsert keeps Enter from adding raw typed text to the list. setFolder adds only paths that
    // passed its folder check.
    m_path->setInsertPolicy(QComboBox::NoInsert);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("ShellListView"));
    m_list->setModel(m_files);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setDragDropMode(QAbstractItemView::DragDrop);
    m_list->setDefaultDropAction(Qt::CopyAction);
    m_list->setWrapping(true);
    // A top-to-bottom flow with wrapping fills each column before starting the next.
    m_list->setFlow(QListView::TopToBottom);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(true);
    connect(icons, &QAction::triggered, this, [this] {
        m_list->setViewMode(QListView::IconMode);
        m_list->setGridSize(QSize(96, 64));
    });
    connect(list, &QAction::triggered, this, [this] {
        m_list->setViewMode(QListView::ListMode);
        // The flow is set again after the mode change so that list mode keeps its column-first
        // layout.
        m_list->setFlow(QListView::TopToBottom);
        // An empty QSize clears the fixed 96x64 grid that icon mode set.
        m_list->setGridSize(QSize());
    });

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_path);
    rightLayout->addWidget(m_list, 1);
    auto* treePane = new QWidget(this);
    treePane->setObjectName(QStringLiteral("PTGroup3"));
    auto* treeLayout = new QVBoxLayout(treePane);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(m_tree);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("WESplitter"));
    m_splitter->addWidget(treePane);
    m_splitter->addWidget(right);
    m_splitter->setStretchFactor(1, 1);
    // The starting widths are 220 and 600 pixels. The stretch factor gives any extra width to the
    // right side.
    m_splitter->setSizes({220, 600});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_splitter, 1);

    connect(m_tree, &QTreeView::clicked, this, [this](const QModelIndex& i) { setFolder(m_dirs->filePath(i)); });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
        // A double-click on a file does nothing; only folders are opened.
        if (m_files->isDir(i)) setFolder(m_files->filePath(i));
    });
    // Text that does not name an existing folder is ignored by setFolder, and the box keeps what
    // was typed.
    connect(m_path->lineEdit(), &QLineEdit::returnPressed, this, [this] { setFolder(m_path->currentText()); });
    setFolder(QDir::homePath());
}

void ExplorerPane::setFolder(const QString& path) {
    // Paths that are not folders are dropped here, so m_folder only ever names a directory that
    // existed when it was set.
    if (!QFileInfo(path).isDir()) return;
    // cleanPath makes "/a/../b/" into "/b", so one folder always matches the same combo entry in
    // findText.
    m_folder = QDir::cleanPath(path);
    // setRootPath makes the model load and watch this folder and returns its index, which becomes
    // the list's root.
    m_list->setRootIndex(m_files->setRootPath(m_folder));
    RevealFolder(m_tree, m_dirs, m_folder);
    // New paths go to the top of the history, and a path already listed is not added twice.
    if (m_path->findText(m_folder) < 0) m_path->insertItem(0, m_folder);
    m_path->setCurrentText(m_folder);
}

QStringList ExplorerPane::selectedPaths() const {
    QStringList paths;
    // A list view selects only its model column, so each selected item gives exactly one path.
    for (const QModelIndex& i : m_list->selectionModel()->selectedIndexes()) paths << m_files->filePath(i);
    return paths;
}

// The handler is stored in the file model, which calls it from dropMimeData.
void ExplorerPane::setNodeDropHandler(ExplorerFileModel::NodeDrop h) { m_files->setNodeDropHandler(std::move(h)); }

void ExplorerPane::setMimeDropHandler(ExplorerFileModel::MimeDrop h) { m_files->setMimeDropHandler(std::move(h)); }

void ExplorerPane::goUp() {
    QDir dir(m_folder);
    // cdUp fails at the file system root, and the folder then stays as it is.
    if (dir.cdUp()) setFolder(dir.path());
}

void ExplorerPane::makeFolder() {
    QDir dir(m_folder);
    QString name = QStringLiteral("New Folder");
    // Picks the first free name. If "New Folder" and "New Folder 1" already exist, the loop ends
    // with "New Folder 2".
    for (int n = 1; dir.exists(name); ++n) name = QStringLiteral("New Folder %1").arg(n);
    // Creating the folder through the model makes its row appear at once. An invalid index means
    // the folder could not be made.
    QModelIndex created = m_files->mkdir(m_files->index(m_folder), name);
    // Opens the new name for editing in place; the rename is written to disk because the model is
    // not read-only.
    if (created.isValid()) m_list->edit(created);
}

}  // namespace orv::ui
