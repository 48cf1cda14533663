// Edit commands and jobs of the main window: adding, new folder, rename,
// delete, select all, extract, view, the converters.

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <functional>

#include "ui/ConvertForms.h"
#include "ui/AudioPage.h"
#include "ui/DiskImagePage.h"
#include "ui/ExplorerPane.h"
#include "ui/ItemViews.h"
#include "ui/JobForms.h"
#include "ui/TISOMakerForm.h"
#include "ui/VcdPage.h"
#include "ui/UiText.h"

namespace orv::ui {

void TISOMakerForm::wireViews() {
    connect(m_actions["ExplorerToggle"], &QAction::toggled, m_explorer, &QWidget::setVisible);
    connect(m_actions["ToolbarToggle"], &QAction::toggled, m_mainBar, &QWidget::setVisible);
    // When the tree's current item moves to a directory other than the one already listed, the
    // list switches to it and its sort indicator goes back to name, ascending.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        if (VeltoISONodeTree* dir = m_treeModel->dirAt(i); dir && dir != currentDirectory()) {
            m_listModel->setDirectory(dir);
            m_listView->header()->setSortIndicator(IsoListModel::NameColumn, Qt::AscendingOrder);
            refreshStatus();
        }
    });
    connect(m_listView, &QTreeView::doubleClicked, this, &TISOMakerForm::listActivated);
    InstallViewKeys(m_listView, {[this] { listActivated(m_listView->currentIndex()); }, [this] { goUp(); }});
    InstallViewKeys(m_treeView, {[this] { ToggleExpanded(*m_treeView); }, [this] { goUp(); }});
    connect(m_listView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_listMenu->popup(m_listView->viewport()->mapToGlobal(p)); });
    connect(m_treeView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_treeMenu->popup(m_treeView->viewport()->mapToGlobal(p)); });
    // Paths added from the explorer pane go to whichever page is showing: audio, VCD or disk
    // image; otherwise they go to the current directory of the data image.
    connect(m_explorer, &ExplorerPane::addRequested, this, [this](const QStringList& paths) {
        if (pageKind() == PageKind::Audio) return m_audioPage->addPaths(paths);
        if (pageKind() == PageKind::Vcd) return m_vcdPage->addFiles(paths);
        pageKind() == PageKind::DiskImage ? m_diskPage->addPaths(paths) : addPaths(paths);
    });
    // The same renameNode serves both views; the flag selects RenameInTree for the tree and
    // RenameInList for the list.
    m_listModel->setRenameHandler([this](VeltoISONodeObject* n, const QString& s) { return renameNode(n, s, false); });
    m_treeModel->setRenameHandler([this](VeltoISONodeObject* n, const QString& s) { return renameNode(n, s, true); });
    // Both views send drops to dropOnImage and drags out to extractForDrag, so the list and the
    // tree behave alike.
    auto drop = [this](const QMimeData* d, Qt::DropAction a, VeltoISONodeTree* t) { return dropOnImage(d, a, t); };
    m_listModel->setDropHandler(drop);
    m_treeModel->setDropHandler(drop);
    auto extractor = [this](const std::vector<VeltoISONodeObject*>& nodes) { return extractForDrag(nodes); };
    m_listModel->setExtractor(extractor);
    m_treeModel->setExtractor(extractor);
    m_explorer->setNodeDropHandler(
        [this](const std::vector<VeltoISONodeObject*>& nodes, const QString& folder) {
            return dropOnLocalFolder(nodes, folder);
        });
}

// Calling this stops any running search as a side effect, so it must be called before the edit
// starts, not after.
isodoc::EditCallbacks TISOMakerForm::editCallbacks() {
    // Every edit of the tree asks for these first: no search may walk it meanwhile.
    stopSearches();
    isodoc::EditCallbacks cb;
    cb.askOverwrite = [this](const std::string& name) { return askOverwrite(QString::fromStdString(name)); };
    cb.showError = [this](const std::string& text) { showError(QString::fromStdString(text)); };
    return cb;
}

bool TISOMakerForm::treeIsActive() const { return m_treeView->hasFocus(); }

// With the tree focused, the result holds at most the current directory. Otherwise it holds the
// list's selected rows in ascending row order: a selection of rows 5 then 2 yields nodes 2, 5.
std::vector<VeltoISONodeObject*> TISOMakerForm::selectedNodes() const {
    std::vector<VeltoISONodeObject*> nodes;
    if (treeIsActive()) {
        if (VeltoISONodeTree* dir = m_treeModel->dirAt(m_treeView->currentIndex())) nodes.push_back(dir);
        return nodes;
    }
    QModelIndexList rows = m_listView->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : rows) nodes.push_back(m_listModel->nodeAt(i.row()));
    return nodes;
}

// The tree's current item and scroll position follow only when the model has an index for the
// directory.
void TISOMakerForm::showDirectory(VeltoISONodeTree* dir) {
    m_listModel->setDirectory(dir);
    m_listView->header()->setSortIndicator(IsoListModel::NameColumn, Qt::AscendingOrder);
    QModelIndex i = m_treeModel->indexOf(dir);
    if (i.isValid()) {
        m_treeView->setCurrentIndex(i);
        m_treeView->scrollTo(i);
    }
    refreshStatus();
}

// Reloads both views after the tree changed, keeping the folders that were
// open and the current directory (or its nearest surviving ancestor).
void TISOMakerForm::reloadViews() {
    // The expanded set and the current directory are read before reload, so they can be restored
    // afterwards.
    const auto expanded = ExpandedNodes(*m_treeView);
    VeltoISONodeTree* current = currentDirectory();
    m_treeModel->reload();
    ExpandNodes(*m_treeView, expanded);
    QModelIndex i = m_treeModel->indexOf(current);
    m_treeView->setCurrentIndex(i);
    m_listModel->reload();
    refreshStatus();
}

// Search rows are pruned before the reload, so the views are rebuilt only from nodes that still
// exist.
void TISOMakerForm::afterEdit() {
    pruneSearchRows();
    reloadViews();
    refreshStatus();
}

// An unchanged name returns true without calling the engine and without stopping searches.
bool TISOMakerForm::renameNode(VeltoISONodeObject* node, const QString& name, bool fromTree) {
    const std::string text = name.toStdString();
    // The root shows the label without its padding: the same text is no rename.
    if (text == node->name || name == NodeName(*node)) return true;
    auto cb = editCallbacks();
    bool ok = fromTree ? isodoc::RenameInTree(*m_doc, *node, text, cb) : isodoc::RenameInList(*m_doc, *node, text, cb);
    // The views are inside setData now: reload once it has returned.
    if (ok) QTimer::singleShot(0, this, &TISOMakerForm::afterEdit);
    return ok;
}

void TISOMakerForm::addFilesCommand() {
    QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("Add Files"));
    if (!files.isEmpty()) addPaths(files);
}

// A null target falls back to the current directory. Each path is normalised first:
// "/home/a/../b/" becomes "/home/b".
void TISOMakerForm::addPaths(const QStringList& paths, VeltoISONodeTree* target) {
    if (!target) target = currentDirectory();
    if (!target || paths.isEmpty()) return;
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(QDir::cleanPath(p).toStdString());
    runAdd(*target, [&](const isodoc::EditCallbacks& cb) { return isodoc::AddFiles(*m_doc, *target, list, cb); });
}

// Runs an add; when nothing was added or replaced (every name refused or
// skipped) the document stays unmarked, as the engine marks it on the way.
void TISOMakerForm::runAdd(VeltoISONodeTree& target,
                           const std::function<isodoc::EditResult(const isodoc::EditCallbacks&)>& add) {
    // These snapshots are taken before the add and compared after it, to tell whether anything
    // really changed.
    const bool wasModified = m_doc->modified;
    const std::size_t children = target.Children().size();
    const std::uint64_t used = m_doc->UsedSectors();
    bool replaced = false;
    isodoc::EditCallbacks cb = editCallbacks();
    // This wraps the window's overwrite question and records whether any answer was Yes or Yes to
    // all, i.e. whether something was replaced.
    cb.askOverwrite = [this, &replaced](const std::string& name) {
        isodoc::OverwriteAnswer a = askOverwrite(QString::fromStdString(name));
        replaced |= a == isodoc::OverwriteAnswer::Yes || a == isodoc::OverwriteAnswer::YesToAll;
        return a;
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    isodoc::EditResult r = add(cb);
    QApplication::restoreOverrideCursor();
    // Every check must hold. For example, adding one file whose name is refused leaves added
    // empty, nothing replaced, the child count the same and the sectors the same, so the mark is
    // cleared. A document that was already modified is never cleared here.
    if (!wasModified && r.added.empty() && !replaced && target.Children().size() == children &&
        m_doc->UsedSectors() == used)
        m_doc->SetModified(false);
    afterEdit();
}

// An empty argument opens the folder dialog; cancelling it gives an empty folder, and nothing is
// added.
void TISOMakerForm::addDirectory(const QString& chosen) {
    QString folder = chosen.isEmpty()
                         ? QFileDialog::getExistingDirectory(this, Msg(25, "Please choose folder"))
                         : chosen;
    VeltoISONodeTree* target = currentDirectory();
    if (folder.isEmpty() || !target) return;
    const std::string path = QDir::cleanPath(folder).toStdString();
    runAdd(*target, [&](const isodoc::EditCallbacks& cb) { return isodoc::AddDirectory(*m_doc, *target, path, cb); });
}

// afterEdit runs before the row lookup so the list model already contains the new folder; its name
// then opens for editing.
void TISOMakerForm::newFolder() {
    VeltoISONodeTree* dir = currentDirectory();
    if (!dir) return;
    VeltoISONodeTree* created = isodoc::CreateFolder(*m_doc, *dir, editCallbacks());
    afterEdit();
    if (!created) return;
    int row = m_listModel->rowOf(created);
    QModelIndex i = m_listModel->index(row, IsoListModel::NameColumn);
    m_listView->setCurrentIndex(i);
    m_listView->edit(i);
}

// Editing always starts in column 0 of the focused view's current row, whichever column was
// clicked.
void TISOMakerForm::renameCommand() {
    QTreeView* view = treeIsActive() ? m_treeView : m_listView;
    QModelIndex i = view->currentIndex();
    if (i.isValid()) view->edit(i.siblingAtColumn(0));
}

void TISOMakerForm::deleteSelection() { deleteNodes(selectedNodes()); }

// Search rows for these nodes are dropped before the engine deletes them.
void TISOMakerForm::deleteNodes(const std::vector<VeltoISONodeObject*>& nodes) {
    if (nodes.empty()) return;
    forgetSearchRows(nodes);
    // Deleting the shown directory (from the tree) shows its parent.
    VeltoISONodeTree* show = currentDirectory();
    // If a deleted node is the shown directory or one of its ancestors, the parent of that node is
    // shown instead. Showing /a/b/c and deleting /a gives the root; deleting the root gives null,
    // which falls back to the new root.
    for (VeltoISONodeObject* n : nodes)
        for (VeltoISONodeTree* d = show; d; d = d->parent)
            if (d == n) show = n->parent;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    isodoc::DeleteNodes(*m_doc, nodes);
    QApplication::restoreOverrideCursor();
    // The tree is reloaded first so that showDirectory can find an index for the new directory.
    if (show != currentDirectory()) {
        m_treeModel->reload();
        showDirectory(show ? show : m_doc->root.get());
    }
    afterEdit();
}

// Giving the list focus makes treeIsActive false, so later commands act on the list's selection.
void TISOMakerForm::selectAll() {
    m_listView->setFocus();
    m_listView->selectAll();
}

void TISOMakerForm::goUp() {
    if (VeltoISONodeTree* dir = currentDirectory(); dir && dir->parent) showDirectory(dir->parent);
}

// A directory is expanded in the tree first so its child becomes visible there. A file opens with
// the desktop's default viewer.
void TISOMakerForm::listActivated(const QModelIndex& index) {
    VeltoISONodeObject* node = m_listModel->nodeAt(index.row());
    if (!node) return;
    if (node->IsDirectory()) {
        m_treeView->expand(m_treeModel->indexOf(currentDirectory()));
        showDirectory(static_cast<VeltoISONodeTree*>(node));
    } else {
        viewSelection(false);
    }
}

// While the dialog runs, m_jobRunning blocks the property dialogs. A list of problems takes
// precedence over the result code, skipped files are reported separately, and the folder opens
// afterwards even if the extraction failed.
void TISOMakerForm::runExtraction(const std::vector<VeltoISONodeObject*>& nodes, const QString& folder,
                                  bool overwrite, bool openAfter) {
    stopSearches();  // the image has one file position
    std::uint32_t rc = 0;
    QStringList skipped, problems;
    {
        TISOExtractNotifyForm form(nodes, overwrite, folder, this);
        form.askOverwrite = [this](const QString& name) { return askOverwrite(name); };
        m_jobRunning = true;
        form.exec();
        m_jobRunning = false;
        rc = form.resultCode();
        skipped = form.skipped();
        problems = form.problems();
    }
    if (!problems.isEmpty()) showError(ProblemsText(problems));
    else if (rc != 0) showError(ResultText(rc));
    if (!skipped.isEmpty()) showInfo(SkippedFilesText(skipped));
    if (openAfter) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// The dialog is told whether a selection exists. Choosing all files extracts from the root instead
// of the selection.
void TISOMakerForm::extractSelection() {
    std::vector<VeltoISONodeObject*> selection = selectedNodes();
    TISOExtractForm form(!selection.empty(), this);
    if (form.exec() != QDialog::Accepted) return;
    std::vector<VeltoISONodeObject*> nodes;
    if (form.allFiles()) nodes.push_back(m_doc->root.get());
    else nodes = selection;
    if (nodes.empty()) return;
    runExtraction(nodes, form.destination(), form.overwrite(), form.openFolder());
}

// The desktop's plain-text editor: the first of the common ones installed.
static QString textEditor() {
    // Editors are checked in this order and the first one found wins; an empty result means none
    // is installed.
    for (const char* name : {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "xed", "pluma",
                             "featherpad", "leafpad", "geany"}) {
        QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty()) return path;
    }
    return {};
}

// With no current list row, a null node is passed and nothing is viewed.
void TISOMakerForm::viewSelection(bool withTextEditor) {
    QModelIndex i = m_listView->currentIndex();
    viewNode(i.isValid() ? m_listModel->nodeAt(i.row()) : nullptr, withTextEditor);
}

// The file is extracted into the window's temporary folder, overwriting any older copy. Its path
// is built with SafeEntryName, as extractForDrag does. If the file is missing afterwards, nothing
// opens. A text editor is used when one is asked for and found; otherwise the desktop's default
// handler opens the file.
void TISOMakerForm::viewNode(VeltoISONodeObject* node, bool withTextEditor) {
    if (!node || node->IsDirectory()) return;
    runExtraction({node}, m_temp.path, true, false);
    const QString file = m_temp.path + QLatin1Char('/') + QString::fromStdString(jobs::SafeEntryName(node->name));
    if (!QFileInfo::exists(file)) return;
    QString editor = withTextEditor ? textEditor() : QString();
    if (!editor.isEmpty()) QProcess::startDetached(editor, {file});
    else QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

// The converter's file dialog is given the same CD/DVD image filter as File > Open, without the
// floppy types.
void TISOMakerForm::convert(jobs::ConvertKind kind) { RunConverter(kind, imageOpenFilter(), this); }

}  // namespace orv::ui
