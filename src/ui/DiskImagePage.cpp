/*
 * Runs the disk-image page: it owns the current FAT document, builds the actions, toolbar, menus
 * and both views, and routes commands to the engine's edit functions. The tree's current folder
 * decides what the list shows. After an edit, afterEdit reloads both models while keeping the open
 * folders and the current folder, then calls the edited hook. A save runs a job window, then
 * reopens the saved file as the new document. Renames and drops that arrive inside a model
 * callback are deferred with a zero-delay timer and checked against the document still being
 * current.
 */
#include "ui/DiskImagePage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>
#include <unordered_set>

#include "diskimage/DIEditOperations.h"
#include "ui/FilePropertiesForm.h"
#include "ui/ItemViews.h"
#include "ui/JobForms.h"
#include "ui/UiText.h"

namespace orv::ui {
namespace {

// Puts up the wait cursor for one scope; the destructor restores it on every return path.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

QString nameOf(const VeltoDIObject& node) { return QString::fromStdString(node.name); }

}  // namespace

// The models must exist before createViews, which passes them to MakeFolderViews and gives them
// their handlers; askSaveName defaults to the file dialog.
DiskImagePage::DiskImagePage(Hooks hooks, QWidget* parent) : QWidget(parent), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("DiskImagePage"));
    DeclareTexts(this, {{"saveDialogTitle", "Save disk image file"}});
    askSaveName = [this] { return chooseSaveName(); };
    m_treeModel = new DiTreeModel(this);
    m_listModel = new DiListModel(this);
    createActions();
    createViews();
}

// The models are detached first so no view reads nodes of the freed document. Each releaser thread
// must be joined before the vector destroys it, and drag folders are removed last.
DiskImagePage::~DiskImagePage() {
    m_treeModel->setDocument(nullptr);
    m_listModel->setDirectory(nullptr);
    m_doc.reset();
    for (std::thread& t : m_releasers) t.join();
    for (const TempFolder& f : m_dragFolders) f.remove();
}

// Registers the action under its object name in m_actions, which the toolbar and menus look up.
// The widget-with-children context limits shortcuts such as Delete to focus inside the page.
QAction* DiskImagePage::action(const char* name, const QString& text, const char* icon, int fallback,
                               void (DiskImagePage::*slot)()) {
    auto* a = new QAction(ThemeIcon(icon, fallback), text, this);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this, slot);
    m_actions.insert(a->objectName(), a);
    return a;
}

void DiskImagePage::createActions() {
    using S = QStyle;
    action("DIUp", QStringLiteral("Up"), "go-up", S::SP_FileDialogToParent, &DiskImagePage::goUp);
    action("DIAddFiles", QStringLiteral("Add Files ..."), "list-add", S::SP_FileIcon, &DiskImagePage::addFilesCommand);
    action("DIAddDirectory", QStringLiteral("Add directory ..."), "folder-add", S::SP_DirIcon,
           &DiskImagePage::addDirectoryCommand);
    action("DINewFolder", QStringLiteral("New Folder"), "folder-new", S::SP_FileDialogNewFolder,
           &DiskImagePage::newFolder);
    action("DIRename", QStringLiteral("Rename"), "edit-rename", S::SP_FileDialogDetailedView,
           &DiskImagePage::renameCommand)->setShortcut(Qt::Key_F2);
    action("DIDelete", QStringLiteral("Delete"), "edit-delete", S::SP_TrashIcon, &DiskImagePage::deleteSelection)
        ->setShortcut(QKeySequence::Delete);
    action("DISelectAll", QStringLiteral("Select All"), "edit-select-all", S::SP_FileDialogListView,
           &DiskImagePage::selectAll)->setShortcut(QKeySequence::SelectAll);
    action("DIExtract", QStringLiteral("Extract ..."), "document-export", S::SP_ArrowDown,
           &DiskImagePage::extractSelection);
    action("DIView", QStringLiteral("View"), "document-preview", S::SP_FileDialogContentsView,
           &DiskImagePage::viewCommand);
    action("DIFileProperties", QStringLiteral("Properties ..."), "document-properties", S::SP_FileDialogInfoView,
           &DiskImagePage::showFileProperties);
}

void DiskImagePage::createViews() {
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("DIToolBar"));
    bar->setIconSize(QSize(16, 16));
    for (const char* name : {"DIUp", "DIAddFiles", "DIAddDirectory", "DINewFolder", "DIDelete", "DIRename", "DIExtract"})
        bar->addAction(m_actions[name]);
    FolderViews views = MakeFolderViews(this, m_treeModel, m_listModel, QStringLiteral("DI"),
                                        QStringLiteral("PTGroup9"), {145, 115, 135, 150}, m_actions.values());
    m_treeView = views.tree;
    m_listView = views.list;
    m_splitter = views.splitter;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_splitter, 1);

    m_listMenu = new QMenu(this);
    m_listMenu->setObjectName(QStringLiteral("DIListPopupMenu"));
    for (const char* name : {"DIAddFiles", "DIAddDirectory", "DINewFolder", "-", "DIRename", "DIDelete", "DISelectAll",
                             "-", "DIExtract", "DIView", "-", "DIFileProperties"})
        name[0] == '-' ? (void)m_listMenu->addSeparator() : m_listMenu->addAction(m_actions[name]);
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName(QStringLiteral("DITreePopupMenu"));
    for (const char* name : {"DIAddFiles", "DIAddDirectory", "DINewFolder", "-", "DIRename", "DIDelete", "-",
                             "DIExtract", "-", "DIFileProperties"})
        name[0] == '-' ? (void)m_treeMenu->addSeparator() : m_treeMenu->addAction(m_actions[name]);

    // The list follows the tree only when another folder becomes current, and its sort indicator
    // goes back to Name ascending.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        if (VeltoDIObject* dir = m_treeModel->dirAt(i); dir && dir != currentDirectory()) {
            m_listModel->setDirectory(dir);
            m_listView->header()->setSortIndicator(DiListModel::NameColumn, Qt::AscendingOrder);
            m_hooks.edited();
        }
    });
    connect(m_listView, &QTreeView::doubleClicked, this, &DiskImagePage::listActivated);
    InstallViewKeys(m_listView, {[this] { listActivated(m_listView->currentIndex()); }, [this] { goUp(); }});
    InstallViewKeys(m_treeView, {[this] { ToggleExpanded(*m_treeView); }, [this] { goUp(); }});
    connect(m_listView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_listMenu->popup(m_listView->viewport()->mapToGlobal(p)); });
    connect(m_treeView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_treeMenu->popup(m_treeView->viewport()->mapToGlobal(p)); });
    // Both models share one rename, drop and extractor handler, so the tree and the list behave
    // alike.
    auto rename = [this](VeltoDIObject* n, const QString& s) { return renameNode(n, s); };
    m_listModel->setRenameHandler(rename);
    m_treeModel->setRenameHandler(rename);
    auto drop = [this](const QMimeData* d, VeltoDIObject* t) { return dropOnImage(d, t); };
    m_listModel->setDropHandler(drop);
    m_treeModel->setDropHandler(drop);
    auto extractor = [this](const std::vector<VeltoDIObject*>& nodes) { return extractForDrag(nodes); };
    m_listModel->setExtractor(extractor);
    m_treeModel->setExtractor(extractor);
}

void DiskImagePage::showError(const QString& text) const { m_hooks.showError(text); }

// ---- documents ----

std::uint32_t DiskImagePage::openDocument(const QString& fileName, std::unique_ptr<VeltoFATControl>& opened) {
    // The document is handed out only on success; on failure opened is left untouched and the
    // engine's code is returned.
    WaitCursor wait;
    auto doc = std::make_unique<VeltoFATControl>();
    Result r = doc->Open(fileName.toStdString());
    if (r != Result::Success) return code(r);
    opened = std::move(doc);
    return 0;
}

std::unique_ptr<VeltoFATControl> DiskImagePage::newDocument(int formatIndex) const {
    auto doc = std::make_unique<VeltoFATControl>();
    // The blank image lives in the temporary folder until it is saved under a name.
    doc->tempFolder = m_hooks.tempFolder().toStdString();
    // Null when the engine could not build the format.
    if (doc->NewImage(formatIndex) != Result::Success) return nullptr;
    return doc;
}

void DiskImagePage::setDocument(std::unique_ptr<VeltoFATControl> doc) {
    // Both models let go before the old document moves away, so no view is left reading its nodes.
    m_listModel->setDirectory(nullptr);
    m_treeModel->setDocument(nullptr);
    if (m_doc) {
        // A large tree takes a while to free; the window goes on meanwhile.
        m_releasers.emplace_back([old = std::move(m_doc)]() mutable { old.reset(); });
    }
    m_doc = std::move(doc);
    // A null document leaves the page empty.
    if (!m_doc) return;
    m_treeModel->setDocument(m_doc.get());
    showDirectory(m_doc->root.get());
    // The root is expanded so the first level of folders shows at once.
    m_treeView->expand(m_treeModel->indexOf(m_doc->root.get()));
}

QString DiskImagePage::documentTitle() const {
    if (m_doc && !m_doc->IsNew()) return QStringLiteral("Orvanta Maker - %1").arg(QString::fromStdString(m_doc->path));
    return Msg(1, "Orvanta Maker - New Disk image file");
}

QString DiskImagePage::chooseSaveName() {
    QFileDialog dialog(this, OwnText(this, "saveDialogTitle"), QString(),
                       DialogFilter(QStringLiteral("Disk Image files(*.flp,*.ima,*.bif,*.wbt,*.img)|"
                                                   "*.flp;*.ima;*.bif;*.wbt;*.img|All Files(*.*)|*")));
    dialog.setObjectName(QStringLiteral("DISaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("ima"));
    // An empty name means cancelled, which saveAs treats as no save.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

bool DiskImagePage::save() {
    if (!m_doc) return false;
    // A blank image still lives in the temporary folder: it needs a name.
    if (m_doc->IsNew()) return saveAs();
    // A saved image with no changes needs no writing and counts as a success.
    if (!m_doc->modified) return true;
    // An empty name tells the save form to write back to the document's own path.
    return runSave(QString());
}

bool DiskImagePage::saveAs(QString fileName) {
    if (!m_doc) return false;
    if (fileName.isEmpty()) fileName = askSaveName();
    if (fileName.isEmpty()) return false;
    return runSave(fileName);
}

// Setting m_jobRunning while the form runs makes showFileProperties refuse. The form is closed in
// its own scope before the file is read again.
bool DiskImagePage::runSave(const QString& fileName) {
    std::uint32_t rc = 0;
    {
        TISOSaveForm form(*m_doc, fileName, this);
        m_jobRunning = true;
        form.exec();
        m_jobRunning = false;
        rc = form.resultCode();
    }
    if (rc != 0) {
        showError(ResultText(rc));
        return false;
    }
    // The saved file is read again, so every item now comes from the image.
    const bool newName = !fileName.isEmpty();
    const QString saved = newName ? fileName : QString::fromStdString(m_doc->path);
    std::unique_ptr<VeltoFATControl> opened;
    if (std::uint32_t openRc = openDocument(saved, opened)) {
        if (newName) showError(ResultText(openRc));
        return true;  // the image was written; only showing it again failed
    }
    setDocument(std::move(opened));
    m_hooks.documentReplaced();
    // Only a save under a new name reports a newly opened file.
    if (newName) m_hooks.fileOpened(saved);
    return true;
}

bool DiskImagePage::confirmDiscard() {
    // Nothing to lose means no question. Answering No discards the edits, and any other answer
    // than Yes or No cancels the command.
    if (!m_doc || !m_doc->modified) return true;
    const QString question = m_doc->IsNew()
                                 ? Msg(22, "Do you want to save new image file?")
                                 : MsgArg(21, "Do you want to save %s?", QString::fromStdString(m_doc->path));
    switch (m_hooks.askSave(question)) {
    case QMessageBox::No: return true;
    case QMessageBox::Yes: break;
    default: return false;
    }
    // A failed or cancelled save stops the command, so edits are not thrown away.
    return save();
}

// ---- views ----

bool DiskImagePage::treeIsActive() const { return m_treeView->hasFocus(); }

std::vector<VeltoDIObject*> DiskImagePage::selectedNodes() const {
    // With the tree focused, the selection is just the current folder. Otherwise the list's rows
    // are sorted by row number, so the nodes follow the list's order rather than the click order.
    std::vector<VeltoDIObject*> nodes;
    if (treeIsActive()) {
        if (VeltoDIObject* dir = m_treeModel->dirAt(m_treeView->currentIndex())) nodes.push_back(dir);
        return nodes;
    }
    QModelIndexList rows = m_listView->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : rows) nodes.push_back(m_listModel->nodeAt(i.row()));
    return nodes;
}

void DiskImagePage::showDirectory(VeltoDIObject* dir) {
    m_listModel->setDirectory(dir);
    m_listView->header()->setSortIndicator(DiListModel::NameColumn, Qt::AscendingOrder);
    // A folder with no tree index leaves the tree's current item as it was.
    QModelIndex i = m_treeModel->indexOf(dir);
    if (i.isValid()) {
        m_treeView->setCurrentIndex(i);
        m_treeView->scrollTo(i);
    }
    m_hooks.edited();
}

// Reloads both views after the tree changed, keeping the folders that were
// open and the current folder.
void DiskImagePage::reloadViews() {
    // The open folders and the current folder are captured first, because the reset collapses the
    // tree and drops its current item.
    const auto expanded = ExpandedNodes(*m_treeView);
    VeltoDIObject* current = currentDirectory();
    m_treeModel->reload();
    ExpandNodes(*m_treeView, expanded);
    m_treeView->setCurrentIndex(m_treeModel->indexOf(current));
    m_listModel->reload();
}

void DiskImagePage::afterEdit() {
    reloadViews();
    m_hooks.edited();
}

DiskImagePage::Status DiskImagePage::status() const {
    // KB values are clamped to INT32_MAX for the gauge; for example, 1474560 total bytes give 1440
    // KB. Panel 0 counts all children, folders included, but sums only file sizes: three 1000-byte
    // files plus one folder give 4 files and 3000 bytes, grouped. Panel 2 reads FAT16 only when
    // fatBits is 16, otherwise FAT12.
    Status s;
    std::uint64_t used = 0, total = 0;
    if (m_doc) m_doc->GetSpace(used, total);
    s.usedBytes = used;
    s.totalBytes = total;
    s.usedKB = static_cast<int>(std::min<std::uint64_t>(used / 1024, INT32_MAX));
    s.totalKB = static_cast<int>(std::min<std::uint64_t>(total / 1024, INT32_MAX));
    if (VeltoDIObject* dir = currentDirectory()) {
        std::uint64_t bytes = 0;
        for (const auto& c : dir->children)
            if (!c->IsDirectory()) bytes += c->size;
        QString text = FillFirst(Msg(4, "%d files  %s bytes"), "%d", QString::number(dir->children.size()));
        s.panels[0] = FillFirst(text, "%s", GroupThousands(bytes));
    }
    if (m_doc && m_doc->root) {
        s.panels[1] = nameOf(*m_doc->root);
        s.panels[2] = m_doc->fatBits == 16 ? QStringLiteral("FAT16") : QStringLiteral("FAT12");
    }
    return s;
}

// ---- edits ----

bool DiskImagePage::renameNode(VeltoDIObject* node, const QString& name) {
    if (!m_doc) return false;
    if (!node->parent) {
        // The root item shows the volume label: editing it sets the label.
        m_doc->SetLabel(name.toStdString());
        // The reload is deferred for the same reason as for a renamed item below.
        QTimer::singleShot(0, this, &DiskImagePage::afterEdit);
        return true;
    }
    const std::string text = name.toStdString();
    // An unchanged name is accepted without calling the engine.
    if (text == node->name) return true;
    if (text.empty()) {
        showError(Msg(7, "Name can not be empty!"));
        return false;
    }
    // The item's own name in another case counts as taken.
    if (node->parent->ChildExists(text)) {
        showError(MsgArg(6, "%s has already been existed!", name));
        return false;
    }
    if (Result r = node->Rename(text); r != Result::Success) {
        showError(ResultText(code(r)));
        return false;
    }
    // The views are inside setData now: reload once it has returned.
    QTimer::singleShot(0, this, &DiskImagePage::afterEdit);
    return true;
}

void DiskImagePage::addFilesCommand() {
    QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("Add Files"));
    if (!files.isEmpty()) addPaths(files);
}

// The target defaults to the shown folder, and paths are cleaned before the engine sees them.
// Overwrite questions go to the askOverwrite hook. afterEdit runs even on failure, so the views
// match whatever the engine left.
void DiskImagePage::addPaths(const QStringList& paths, VeltoDIObject* target) {
    if (!m_doc) return;
    if (!target) target = currentDirectory();
    if (!target || paths.isEmpty()) return;
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(QDir::cleanPath(p).toStdString());
    auto ask = [this](const std::string& name) { return m_hooks.askOverwrite(QString::fromStdString(name)); };
    diskimage::DIAddResult r = diskimage::AddLocalPaths(*target, list, ask);
    if (r.code != Result::Success) showError(ResultText(code(r.code)));
    afterEdit();
}

void DiskImagePage::addDirectory(const QString& chosen) {
    // An empty argument asks for the folder with a dialog; cancelling it adds nothing.
    QString folder =
        chosen.isEmpty() ? QFileDialog::getExistingDirectory(this, Msg(25, "Please choose folder")) : chosen;
    if (!folder.isEmpty()) addPaths({folder});
}

void DiskImagePage::newFolder() {
    VeltoDIObject* dir = currentDirectory();
    if (!m_doc || !dir) return;
    VeltoDIObject* made = nullptr;
    // The views are reloaded before the result is checked, so the list's rows include the new
    // folder and rowOf can find it; its name is then opened for editing in place.
    Result r = dir->Command(diskimage::DICommand::NewFolder, nullptr, nullptr, &made);
    afterEdit();
    if (r != Result::Success) {
        showError(ResultText(code(r)));
        return;
    }
    if (!made) return;
    QModelIndex i = m_listModel->index(m_listModel->rowOf(made), DiListModel::NameColumn);
    m_listView->setCurrentIndex(i);
    m_listView->edit(i);
}

void DiskImagePage::renameCommand() {
    QTreeView* view = treeIsActive() ? m_treeView : m_listView;
    QModelIndex i = view->currentIndex();
    // Edits column 0 of the focused view's current row; the model's rename handler then applies
    // the name.
    if (i.isValid()) view->edit(i.siblingAtColumn(0));
}

void DiskImagePage::deleteSelection() {
    std::vector<VeltoDIObject*> nodes = selectedNodes();
    if (!m_doc || nodes.empty()) return;
    // Deleting the shown folder (from the tree) shows its parent.
    VeltoDIObject* show = currentDirectory();
    for (VeltoDIObject* n : nodes)
        for (VeltoDIObject* d = show; n->parent && d; d = d->parent)
            if (d == n) show = n->parent;
    diskimage::DeleteNodes(nodes);
    if (show != currentDirectory()) {
        m_treeModel->reload();
        showDirectory(show);
    }
    afterEdit();
}

void DiskImagePage::selectAll() {
    // Focusing the list first makes selectedNodes read the list rather than the tree.
    m_listView->setFocus();
    m_listView->selectAll();
}

void DiskImagePage::goUp() {
    // The root has no parent, so Up does nothing there.
    if (VeltoDIObject* dir = currentDirectory(); dir && dir->parent) showDirectory(dir->parent);
}

void DiskImagePage::showFileProperties() {
    // Refused while a job window is working on the document.
    if (!m_doc || m_jobRunning) return;
    std::vector<VeltoDIObject*> nodes = selectedNodes();
    if (nodes.empty()) return;
    TFilePropertiesForm form(*m_doc, std::move(nodes), this);
    if (form.exec() == QDialog::Accepted) afterEdit();
}

// ---- extraction and viewing ----

std::uint32_t DiskImagePage::runExtraction(const std::vector<VeltoDIObject*>& nodes, const QString& folder,
                                           bool overwrite) {
    // The problem list, when present, is shown in place of the bare result code.
    TISOExtractNotifyForm form(nodes, overwrite, folder, this);
    m_jobRunning = true;
    form.exec();
    m_jobRunning = false;
    const std::uint32_t rc = form.resultCode();
    if (QStringList problems = form.problems(); !problems.isEmpty()) showError(ProblemsText(problems));
    else if (rc != 0) showError(ResultText(rc));
    return rc;
}

void DiskImagePage::extractSelection() {
    if (!m_doc) return;
    std::vector<VeltoDIObject*> selection = selectedNodes();
    TISOExtractForm form(!selection.empty(), this);
    if (form.exec() != QDialog::Accepted) return;
    std::vector<VeltoDIObject*> nodes;
    // "All files" extracts the root; otherwise only the selected items, and nothing happens when
    // there is no selection.
    if (form.allFiles()) nodes.push_back(m_doc->root.get());
    else nodes = selection;
    if (nodes.empty()) return;
    runExtraction(nodes, form.destination(), form.overwrite());
    if (form.openFolder()) QDesktopServices::openUrl(QUrl::fromLocalFile(form.destination()));
}

void DiskImagePage::viewCommand() {
    QModelIndex i = m_listView->currentIndex();
    VeltoDIObject* node = i.isValid() ? m_listModel->nodeAt(i.row()) : nullptr;
    if (!node || node->IsDirectory()) return;
    // Extracts the file with overwrite into the program's temporary folder, then opens it with the
    // desktop's default program; a nonzero code stops before opening.
    const QString folder = m_hooks.tempFolder();
    if (runExtraction({node}, folder, true)) return;
    const QString file = folder + QLatin1Char('/') + nameOf(*node);
    if (QFileInfo::exists(file)) QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void DiskImagePage::listActivated(const QModelIndex& index) {
    // A file opens as in View. A folder first expands the shown folder in the tree so the child's
    // entry exists, then becomes the shown folder.
    VeltoDIObject* node = m_listModel->nodeAt(index.row());
    if (!node) return;
    if (!node->IsDirectory()) return viewCommand();
    m_treeView->expand(m_treeModel->indexOf(currentDirectory()));
    showDirectory(node);
}

// ---- drag and drop ----

bool DiskImagePage::dropOnImage(const QMimeData* data, VeltoDIObject* target) {
    if (!m_doc) return false;
    // An item drag is accepted only from this same document, and never onto one of the dragged
    // items. The move waits for the next event-loop turn and runs only if the document was not
    // replaced meanwhile.
    if (auto* dragged = qobject_cast<const DiNodeMimeData*>(data)) {
        std::vector<VeltoDIObject*> nodes = dragged->nodes();
        if (nodes.empty() || nodes.front()->control != m_doc.get()) return false;
        if (std::find(nodes.begin(), nodes.end(), target) != nodes.end()) return false;
        // Messages may follow: leave the drop handler first.
        QTimer::singleShot(0, this, [this, nodes, target, doc = m_doc.get()] {
            if (m_doc.get() == doc) moveHere(nodes, target);
        });
        return true;
    }
    // From outside, only local file URLs are added; when none remain the drop is refused.
    if (!data->hasUrls()) return false;
    QStringList paths;
    for (const QUrl& u : data->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    if (paths.isEmpty()) return false;
    QTimer::singleShot(0, this, [this, paths, target, doc = m_doc.get()] {
        if (m_doc.get() == doc) addPaths(paths, target);
    });
    return true;
}

void DiskImagePage::moveHere(const std::vector<VeltoDIObject*>& nodes, VeltoDIObject* target) {
    // Items already in the target are skipped. A move into the item itself or one of its own
    // subfolders, a name clash, or an engine error stops the remaining items, and the views are
    // reloaded either way.
    for (VeltoDIObject* n : nodes) {
        if (n->parent == target) continue;
        bool intoItself = false;
        for (const VeltoDIObject* p = target; p; p = p->parent) intoItself |= p == n;
        if (intoItself) {
            showError(Msg(1003, "A folder can not be moved or copied into itself!"));
            break;
        }
        if (target->ChildExists(n->name)) {
            showError(MsgArg(6, "%s has already been existed!", nameOf(*n)));
            break;
        }
        if (Result r = target->Command(diskimage::DICommand::MoveHere, nullptr, n, nullptr); r != Result::Success) {
            showError(ResultText(code(r)));
            break;
        }
    }
    afterEdit();
}

QList<QUrl> DiskImagePage::extractForDrag(const std::vector<VeltoDIObject*>& nodes) {
    // Each drag extracts into a fresh temporary folder, which is kept until the page is destroyed.
    // Clearing cancelled keeps an earlier cancellation from stopping this run. The returned URLs
    // are each item's name directly under that folder.
    if (!m_doc) return {};
    TempFolder folder = TempFolder::create();
    if (!folder.owned) return {};  // never extract loose into the system's temporary folder
    m_dragFolders.push_back(folder);
    Result r;
    {
        WaitCursor wait;
        m_doc->cancelled = false;
        r = diskimage::ExtractNodes(*m_doc, nodes, folder.path.toStdString(), true, nullptr, nullptr);
    }
    if (r != Result::Success) return {};
    QList<QUrl> urls;
    for (const VeltoDIObject* n : nodes) urls << QUrl::fromLocalFile(folder.path + QLatin1Char('/') + nameOf(*n));
    return urls;
}

bool DiskImagePage::dropOnLocalFolder(const QMimeData* data, const QString& folder) {
    // Only items of this same document are taken. They are extracted on the next turn without
    // overwrite, and only if the document was not replaced meanwhile.
    auto* dragged = qobject_cast<const DiNodeMimeData*>(data);
    if (!m_doc || !dragged || folder.isEmpty()) return false;
    std::vector<VeltoDIObject*> nodes = dragged->nodes();
    if (nodes.empty() || nodes.front()->control != m_doc.get()) return false;
    // Straight into the folder, without the temporary copy.
    QTimer::singleShot(0, this, [this, nodes, folder, doc = m_doc.get()] {
        if (m_doc.get() != doc) return;  // the image went meanwhile
        runExtraction(nodes, folder, false);
    });
    return true;
}

}  // namespace orv::ui
