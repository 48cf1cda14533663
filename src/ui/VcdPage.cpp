/*
 * The main window's Video CD page, together with the main-window methods that create it and feed
 * it documents. The page owns one TVeltoVCDControl and shows it through three models: a folder
 * tree and a file list of the disc structure, and a track list that accepts dropped files. Adding,
 * deleting, saving and burning run between detachViews and reloadViews, so no model points into
 * the document while it changes. They also set m_jobRunning, so the window's status refresh waits.
 * Errors, save questions and title or status updates leave the page through the Hooks that
 * createVcdPage fills in.
 */
#include "ui/VcdPage.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/ConvertForms.h"
#include "ui/IsoModels.h"
#include "ui/ItemViews.h"
#include "ui/JobForms.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"
#include "ui/VcdBurnForm.h"
#include "writer/VeltoOuputControl.h"

namespace orv::ui {
namespace {

// "AVSEQ01.DAT" -> "AVSEQ01.mpg".
QString extractedName(const TVeltoVCDControl& doc, std::size_t index) {
    // The default name comes from the row: index 0 gives "AVSEQ01.DAT" and index 11 "AVSEQ12.DAT".
    // A track node's own name replaces it when one exists. Only the last extension is cut, so
    // "A.B.DAT" becomes "A.B.mpg", and a name without a dot just gains ".mpg".
    QString name = QStringLiteral("AVSEQ%1.DAT").arg(index + 1, 2, 10, QLatin1Char('0'));
    if (const vcd::VeltoISOVCDNodeFile* node = doc.TrackNode(index)) name = QString::fromStdString(node->name);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    return name + QStringLiteral(".mpg");
}

// Only MpegResult::CantOpen has a text of its own; every other code gets the invalid-MPEG text,
// and both are filled with the file's path.
QString mpegFailureText(const QObject* page, int result, const QString& path) {
    if (result == static_cast<int>(vcd::MpegResult::CantOpen)) return FillFirst(OwnText(page, "cantOpenText"), "%s", path);
    return FillFirst(OwnText(page, "invalidMpegText"), "%s", path);
}

}  // namespace

// ---- page ----

VcdPage::VcdPage(Hooks hooks, QWidget* parent) : QWidget(parent), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("VCDPage"));
    // Each "\\n" becomes a line break when OwnText reads loadAsVcdText back, and offerAsVcd fills
    // its %1 and %2.
    DeclareTexts(this,
                 {{"cantOpenText", "Can't open '%s' file"},
                  {"invalidMpegText", "'%s' is invalid VCD file or this mpeg file was not encoded in VCD format!"},
                  {"noTrackText", "There is no track in the video image file!"},
                  {"extractToText", "Extract to %s"},
                  {"loadAsVcdText", "Orvanta has detected '%1' is a %2 image file. \\nDo you want to load it as %2 image "
                                    "file? \\nClick OK to try to load it as %2 image file. \\nClick Cancel to load it "
                                    "as general CD/DVD image file. \\n"}});
    // Every dialog the commands open goes through these ask* members and showInfo, so they can be
    // swapped for canned replies.
    askSaveName = [this] { return chooseSaveName(); };
    askVideoFiles = [this] { return chooseVideoFiles(); };
    askLoadAsVcd = [this](const QString& question) {
        return QMessageBox::question(this, Msg(23, "Query"), question, QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Ok) == QMessageBox::Ok;
    };
    askExtractFolder = [this](QString& folder, bool& overwrite, bool& all) {
        return chooseExtractFolder(folder, overwrite, all);
    };
    showInfo = [this](const QString& text) { QMessageBox::information(this, Msg(35, "Information"), text); };
    m_treeModel = new IsoTreeModel(this);
    m_listModel = new IsoListModel(this);
    m_trackModel = new VcdTrackModel(this);
    // Dropped files go through the same addFiles as the menu command, and the drop is reported as
    // taken even when addFiles ignores it.
    m_trackModel->setDropHandler([this](const QStringList& paths) {
        addFiles(paths);
        return true;
    });
    // The actions must exist before createViews, which puts them on the toolbar and the menu by
    // name.
    createActions();
    createViews();
    updateActions();
}

VcdPage::~VcdPage() {
    // The views are detached first, then the document is freed. Then the threads that free earlier
    // documents are joined, so none outlives the page.
    detachViews();
    m_doc.reset();
    for (std::thread& t : m_releasers) t.join();
}

QAction* VcdPage::action(const char* name, const QString& text, const char* icon, int fallback,
                         void (VcdPage::*slot)()) {
    auto* a = new QAction(ThemeIcon(icon, fallback), text, this);
    a->setObjectName(QString::fromLatin1(name));
    // Shortcuts such as Delete work only while the focus is inside this page.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this, slot);
    m_actions.insert(a->objectName(), a);
    // addAction lets the shortcut work on the page, and m_actions lets the other methods look the
    // action up by its object name.
    addAction(a);
    return a;
}

void VcdPage::createActions() {
    using S = QStyle;
    action("VCDAddFiles", QStringLiteral("Add Video File ..."), "list-add", S::SP_FileIcon, &VcdPage::addFilesCommand);
    action("VCDDelete", QStringLiteral("Delete"), "edit-delete", S::SP_TrashIcon, &VcdPage::deleteSelection)
        ->setShortcut(QKeySequence::Delete);
    action("VCDExtract", QStringLiteral("Extract ..."), "document-export", S::SP_ArrowDown, &VcdPage::extractSelection);
    action("VCDBurn", QStringLiteral("Burn VCD image on the fly ..."), "media-optical-burn", S::SP_DriveCDIcon,
           &VcdPage::burnCommand);
}

void VcdPage::createViews() {
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("VCDToolBar"));
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (const char* name : {"VCDAddFiles", "VCDDelete", "VCDExtract", "VCDBurn"}) bar->addAction(m_actions[name]);

    // The disc's folders and files, to look at: the structure is the
    // document's own and the tracks follow the list below.
    FolderViews views = MakeFolderViews(this, m_treeModel, m_listModel, QStringLiteral("VCD"),
                                        QStringLiteral("VCDTreePane"), {145, 115, 135, 150, 75}, {});
    m_treeView = views.tree;
    m_listView = views.list;
    for (QTreeView* v : {m_treeView, m_listView}) {
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setDragDropMode(QAbstractItemView::NoDragDrop);
    }

    m_trackView = new QTreeView(this);
    m_trackView->setObjectName(QStringLiteral("VCDTrackListView"));
    m_trackView->setModel(m_trackModel);
    m_trackView->setRootIsDecorated(false);
    m_trackView->setUniformRowHeights(true);
    m_trackView->setAlternatingRowColors(true);
    m_trackView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_trackView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Only drops are accepted; the model's drop handler passes the paths to addFiles.
    m_trackView->setAcceptDrops(true);
    m_trackView->setDragDropMode(QAbstractItemView::DropOnly);
    m_trackView->setDropIndicatorShown(false);
    m_trackView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_trackView->header()->setStretchLastSection(false);
    const int widths[] = {55, 300, 90, 80, 100};
    // The columns get fixed widths, and the title column stretches to fill the rest.
    for (int c = 0; c < VcdTrackModel::ColumnCount; ++c) m_trackView->setColumnWidth(c, widths[c]);
    m_trackView->header()->setSectionResizeMode(VcdTrackModel::TitleColumn, QHeaderView::Stretch);

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("VCDSplitter"));
    m_splitter->addWidget(views.splitter);
    m_splitter->addWidget(m_trackView);
    // Equal stretch factors share the height evenly between the folder views and the track list.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_splitter, 1);

    m_trackMenu = new QMenu(this);
    m_trackMenu->setObjectName(QStringLiteral("VCDListPopupMenu"));
    // A "-" entry stands for a separator.
    for (const char* name : {"VCDAddFiles", "VCDExtract", "VCDDelete", "-", "VCDBurn"})
        name[0] == '-' ? (void)m_trackMenu->addSeparator() : m_trackMenu->addAction(m_actions[name]);
    connect(m_trackView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_trackMenu->popup(m_trackView->viewport()->mapToGlobal(p)); });
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        // The file list follows the tree's current folder; choosing the folder already shown does
        // nothing.
        if (VeltoISONodeTree* dir = m_treeModel->dirAt(i); dir && dir != m_listModel->directory())
            m_listModel->setDirectory(dir);
    });
    connect(m_listView, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        VeltoISONodeObject* node = i.isValid() ? m_listModel->nodeAt(i.row()) : nullptr;
        // Double-clicking a folder in the list opens it and moves the tree to match;
        // double-clicking a file does nothing.
        if (node && node->IsDirectory()) {
            auto* dir = static_cast<VeltoISONodeTree*>(node);
            m_listModel->setDirectory(dir);
            m_treeView->setCurrentIndex(m_treeModel->indexOf(dir));
        }
    });
    // Delete depends on the selection and the other actions depend on the track count, so both
    // kinds of change update them.
    connect(m_trackView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateActions(); });
    connect(m_trackModel, &QAbstractItemModel::modelReset, this, [this] { updateActions(); });
}

void VcdPage::updateActions() {
    const bool rows = m_doc && !selectedRows().empty();
    m_actions["VCDAddFiles"]->setEnabled(m_doc != nullptr);
    m_actions["VCDDelete"]->setEnabled(rows);
    m_actions["VCDExtract"]->setEnabled(m_doc && m_doc->SourceCount() > 0);
    // Burn is shown only when the main window has set burnOnTheFly.
    m_actions["VCDBurn"]->setVisible(bool(burnOnTheFly));
    m_actions["VCDBurn"]->setEnabled(m_doc && m_doc->SourceCount() > 0 && burnOnTheFly);
}

// The rows come back in ascending order; deleteSelection relies on that to remove them from the
// end.
std::vector<std::size_t> VcdPage::selectedRows() const {
    std::vector<std::size_t> rows;
    if (!m_trackView->selectionModel()) return rows;
    for (const QModelIndex& i : m_trackView->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(i.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void VcdPage::detachViews() {
    // The shown folder is kept so reloadViews can show it again. The models then drop every
    // pointer into the document before it changes.
    if (VeltoISONodeTree* dir = m_listModel->directory()) m_keptDir = dir;
    m_trackModel->setDocument(nullptr);
    m_listModel->setDirectory(nullptr);
    m_treeModel->setDocument(nullptr);
}

void VcdPage::reloadViews() {
    // The folders stay while tracks come and go: the shown one is shown again.
    VeltoISONodeTree* dir = m_keptDir;
    m_keptDir = nullptr;
    m_trackModel->setDocument(m_doc.get());
    m_treeModel->setDocument(m_doc.get());
    // Without a document the models stay empty and only the actions are updated.
    if (!m_doc) return updateActions();
    // A kept folder is shown again; otherwise the root.
    if (!dir) dir = m_doc->root.get();
    m_listModel->setDirectory(dir);
    m_treeView->expand(m_treeModel->indexOf(m_doc->root.get()));
    m_treeView->setCurrentIndex(m_treeModel->indexOf(dir));
    updateActions();
}

// ---- documents ----

void VcdPage::setDocument(std::unique_ptr<TVeltoVCDControl> doc) {
    detachViews();
    m_keptDir = nullptr;  // a folder of the old document
    if (m_doc) {
        // A long track list takes a moment to free; the window goes on meanwhile.
        m_releasers.emplace_back([old = std::move(m_doc)]() mutable { old.reset(); });
    }
    m_doc = std::move(doc);
    reloadViews();
}

std::unique_ptr<TVeltoVCDControl> VcdPage::newDocument(VcdKind kind) { return std::make_unique<TVeltoVCDControl>(kind); }

std::uint32_t VcdPage::openDocument(const QString& fileName, int expectedTracks,
                                    std::unique_ptr<TVeltoVCDControl>& opened) {
    auto doc = std::make_unique<TVeltoVCDControl>();
    const std::string path = fileName.toStdString();
    TVeltoVCDControl* d = doc.get();
    // The track-scanning form runs OpenImage on a new document; a nonzero result code means
    // nothing is handed back.
    TVCDTrackAddForm form(*doc, expectedTracks, [d, path] { return d->OpenImage(path); }, this);
    form.exec();
    if (form.resultCode() != 0) {
        // A cancel is silent, and any other failure shows the document's last error. Either way 1
        // is returned and `opened` is left untouched.
        if (!form.wasCancelled()) m_hooks.showError(QString::fromStdString(doc->LastError()));
        return 1;
    }
    // Tracks that are no MPEG stream were left out; the rest opened.
    if (!doc->OpenNotes().empty()) {
        QStringList lines;
        for (const std::string& note : doc->OpenNotes()) lines << QString::fromStdString(note);
        m_hooks.showError(lines.join(QLatin1Char('\n')));
    }
    // On success the caller gets the document through `opened`, and 0 is returned.
    opened = std::move(doc);
    return 0;
}

bool VcdPage::offerAsVcd(const QString& fileName, VcdKind kind) {
    const QString what = kind == VcdKind::Svcd ? QStringLiteral("Super Video-CD") : QStringLiteral("Video-CD");
    // For an SVCD, each %2 becomes "Super Video-CD" and %1 the file name.
    const QString question = OwnText(this, "loadAsVcdText").arg(fileName, what);
    return askLoadAsVcd(question);
}

QString VcdPage::documentTitle() const {
    // The title uses imageFileName once the document has one, and message 1 otherwise.
    if (m_doc && !m_doc->imageFileName.empty())
        return QStringLiteral("Orvanta Maker - %1").arg(QString::fromStdString(m_doc->imageFileName));
    return Msg(1, "Orvanta Maker - New image file");
}

// ---- commands ----

QStringList VcdPage::chooseVideoFiles() {
    QFileDialog dialog(this, QStringLiteral("Add Video File ..."), QString(),
                       DialogFilter(QStringLiteral("Video File(*.mpg;*.mpeg)|*.mpg;*.mpeg|Data File(*.dat)|*.dat|"
                                                   "All Files(*.*)|*.*")));
    dialog.setObjectName(QStringLiteral("VCDOpenDialog"));
    // Several files may be picked; a cancel returns an empty list, which addFilesCommand ignores.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

void VcdPage::addFilesCommand() {
    if (!m_doc) return;
    const QStringList files = askVideoFiles();
    if (!files.isEmpty()) addFiles(files);
}

void VcdPage::addFiles(const QStringList& paths) {
    // Nothing happens while another job runs, so a drop during a long add or save is ignored.
    if (!m_doc || paths.isEmpty() || m_jobRunning) return;
    const std::size_t before = m_doc->SourceCount();
    int result = 0, index = 0;
    QString reason;
    detachViews();
    // The form adds the files to the document itself. Its result, the failing path's index and the
    // reason are read before the form is destroyed at the end of the block.
    m_jobRunning = true;
    {
        TVCDTrackAddForm form(*m_doc, paths, this);
        form.exec();
        result = form.resultCode();
        index = form.index();
        reason = form.reason();
    }
    m_jobRunning = false;
    // The modified flag is set only when the track count changed, so an add that failed on the
    // first file leaves it alone.
    if (m_doc->SourceCount() != before) m_doc->modified = true;
    reloadViews();
    m_hooks.edited();
    // The views reload and the status refreshes even after a failure, because files before the
    // failing one may have been added.
    if (result == 0 || result == static_cast<int>(vcd::MpegResult::Cancelled)) return;
    const QString path = paths.value(index);
    // A negative result shows only the reason. A positive one names paths[index] (empty when the
    // index is out of range) and appends the reason; CantOpen at index 2 gives "Can't open '<third
    // path>' file".
    QString text = result < 0 ? reason : mpegFailureText(this, result, path);
    if (result > 0 && !reason.isEmpty()) text += QLatin1Char('\n') + reason;
    m_hooks.showError(text);
}

void VcdPage::deleteSelection() {
    if (!m_doc || m_jobRunning) return;
    const std::vector<std::size_t> rows = selectedRows();
    if (rows.empty()) return;
    detachViews();
    // From the last row up, so the earlier indexes stay valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) m_doc->RemoveSource(*it);
    m_doc->modified = true;
    reloadViews();
    m_hooks.edited();
}

bool VcdPage::chooseExtractFolder(QString& folder, bool& overwrite, bool& all) {
    // The form is told whether any tracks are selected; an accepted form with an empty destination
    // counts as a cancel.
    TISOExtractForm form(!selectedRows().empty(), this);
    if (form.exec() != QDialog::Accepted) return false;
    folder = form.destination();
    overwrite = form.overwrite();
    all = form.allFiles();
    return !folder.isEmpty();
}

void VcdPage::extractSelection() {
    if (!m_doc || m_doc->SourceCount() == 0 || m_jobRunning) return;
    QString folder;
    bool overwrite = false, all = false;
    if (!askExtractFolder(folder, overwrite, all)) return;
    std::vector<std::size_t> rows = selectedRows();
    // With "all" chosen or nothing selected, every track is extracted in order.
    if (all || rows.empty()) {
        rows.clear();
        for (std::size_t i = 0; i < m_doc->SourceCount(); ++i) rows.push_back(i);
    }
    extractTracks(rows, folder, overwrite);
}

bool VcdPage::extractTracks(const std::vector<std::size_t>& rows, const QString& folder, bool overwrite) {
    if (!m_doc || rows.empty()) return false;
    // Run is the user pointer given to ExtractTrack's plain-function progress callback. It carries
    // the form's job and a cancel flag that ExtractTrack also watches.
    struct Run {
        TVeltoVCDControl* doc;
        jobs::ConvertJob* job = nullptr;
        std::atomic<bool> cancel {false};
        QStringList skipped {};
    } run {m_doc.get(), nullptr, {}, {}};
    std::vector<QString> targets;
    for (std::size_t row : rows) targets.push_back(QDir(folder).filePath(extractedName(*m_doc, row)));
    // The targets that already exist are listed before extraction starts; with overwrite off,
    // these are what the summary names afterwards.
    for (const QString& t : targets)
        if (!overwrite && QFileInfo::exists(t)) run.skipped << t;
    auto work = [&](jobs::ConvertJob& job) -> std::uint32_t {
        run.job = &job;
        auto progress = [](void* user, std::uint64_t total, std::uint64_t done) -> int {
            auto* r = static_cast<Run*>(user);
            // ExtractTrack reports (total, done) and the job's progress takes (done, total), so
            // the order is swapped here. A cancel on the form is copied to run.cancel, and the
            // return of 1 asks ExtractTrack to stop.
            r->job->progress(r->job->progressContext, done, total);
            if (r->job->cancel.load()) r->cancel.store(true);
            return r->cancel.load() ? 1 : 0;
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A cancel between tracks ends the run with 1, and the first failing track's code ends
            // it at once.
            if (job.cancel.load()) return 1;
            if (std::uint32_t rc = run.doc->ExtractTrack(rows[i], targets[i].toStdString(), overwrite, progress,
                                                         &run, &run.cancel))
                return rc;
        }
        return 0;
    };
    m_jobRunning = true;
    std::uint32_t rc = 0;
    bool cancelled = false;
    {
        TISOConvertProgressForm form(QStringLiteral("Extracting ..."),
                                     FillFirst(OwnText(this, "extractToText"), "%s", folder), work, this);
        form.setObjectName(QStringLiteral("ISOExtractNotifyForm"));
        form.exec();
        rc = form.resultCode();
        cancelled = form.cancelled();
    }
    m_jobRunning = false;
    // A cancel shows nothing and returns false.
    if (cancelled) return false;
    if (rc != 0) {
        // ResultText gives the code's message, and LastError adds the document's detail.
        m_hooks.showError(ResultText(rc) + QLatin1Char('\n') + QString::fromStdString(m_doc->LastError()));
        return false;
    }
    if (!run.skipped.isEmpty()) showInfo(SkippedFilesText(run.skipped));
    return true;
}

void VcdPage::burnCommand() {
    if (!m_doc || m_doc->SourceCount() == 0 || !burnOnTheFly || m_jobRunning) return;
    // The burn prepares and reads the document on its worker thread.
    detachViews();
    m_jobRunning = true;
    // With the main window's handler this opens the modal burn window, so the call returns when
    // that window closes. m_jobRunning keeps the status refresh and the other commands out until
    // then.
    burnOnTheFly(*m_doc);
    m_jobRunning = false;
    reloadViews();
    m_hooks.edited();
}

// ---- saving ----

QString VcdPage::chooseSaveName() {
    QFileDialog dialog(this, QStringLiteral("Save VCD image file ..."), QString(),
                       DialogFilter(QStringLiteral("*.CUE(Cue/Bin File)|*.cue")));
    dialog.setObjectName(QStringLiteral("VCDSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The only filter is *.cue, and ".cue" is appended when the chosen name has no suffix.
    dialog.setDefaultSuffix(QStringLiteral("cue"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

bool VcdPage::save() { return saveAs(); }  // a Video CD is always written anew

bool VcdPage::saveAs(QString fileName) {
    if (!m_doc || m_jobRunning) return false;
    // With no tracks an error is shown and the file dialog never opens.
    if (m_doc->SourceCount() == 0) {
        m_hooks.showError(OwnText(this, "noTrackText"));
        return false;
    }
    // An empty name makes the page ask the user; a cancelled dialog gives false.
    if (fileName.isEmpty()) fileName = askSaveName();
    if (fileName.isEmpty()) return false;
    return runSave(fileName);
}

bool VcdPage::runSave(const QString& fileName) {
    // Run carries the form's job and a cancel flag into SaveAs's notify callback, the same way as
    // in extractTracks.
    struct Run {
        jobs::ConvertJob* job = nullptr;
        std::atomic<bool> cancel {false};
    } run;
    TVeltoVCDControl* doc = m_doc.get();
    const std::string target = fileName.toStdString();
    auto work = [&run, doc, target](jobs::ConvertJob& job) -> std::uint32_t {
        run.job = &job;
        auto notify = [](writer::VeltoOuputControl*, void* user, int code, std::uintptr_t first,
                         std::uintptr_t second) -> int {
            auto* r = static_cast<Run*>(user);
            // Only progress notices move the gauge, but any notice can return 1 to pass a cancel
            // from the form back to SaveAs.
            if (code == writer::kNotifyProgress) r->job->progress(r->job->progressContext, first, second);
            if (r->job->cancel.load()) r->cancel.store(true);
            return r->cancel.load() ? 1 : 0;
        };
        return doc->SaveAs(target, notify, &run, &run.cancel);
    };
    detachViews();
    m_jobRunning = true;
    std::uint32_t rc = 0;
    bool cancelled = false;
    {
        TISOConvertProgressForm form(MsgArg(27, "Saving %s", QFileInfo(fileName).fileName()),
                                     MsgArg(28, "Now saving %s ...", fileName), work, this);
        form.setObjectName(QStringLiteral("ISOSaveForm"));
        form.exec();
        rc = form.resultCode();
        cancelled = form.cancelled();
    }
    m_jobRunning = false;
    // The views reload before any message, whatever the outcome.
    reloadViews();
    if (cancelled) return false;  // the user's own choice needs no message
    if (rc != 0) {
        QString text = ResultText(rc);
        if (!doc->LastError().empty()) text += QLatin1Char('\n') + QString::fromStdString(doc->LastError());
        m_hooks.showError(text);
        return false;
    }
    // The saved image becomes the document, its tracks read from the BIN.
    std::unique_ptr<TVeltoVCDControl> opened;
    // After a successful save the CUE file is opened again, and the scanning form expects as many
    // tracks as were saved: 5 sources mean 5 expected tracks.
    if (openDocument(fileName, static_cast<int>(doc->SourceCount()), opened) != 0) {
        doc->modified = false;  // written all the same
        m_hooks.edited();
        return true;
    }
    // The reopened document replaces the current one, and the old one is freed on a releaser
    // thread. The hooks then record the file and refresh the title and status.
    setDocument(std::move(opened));
    m_hooks.fileOpened(fileName);
    m_hooks.documentReplaced();
    return true;
}

bool VcdPage::confirmDiscard() {
    // Without tracks there is nothing a save could write.
    if (!m_doc || !m_doc->modified || m_doc->SourceCount() == 0) return true;
    const QString question = m_doc->imageFileName.empty()
                                 ? Msg(22, "Do you want to save new image file?")
                                 : MsgArg(21, "Do you want to save %s?", QString::fromStdString(m_doc->imageFileName));
    // The button from askSave decides: No discards, Yes saves under a name the user picks, and
    // anything else, such as Cancel, keeps the document.
    switch (m_hooks.askSave(question)) {
    case QMessageBox::No: return true;
    case QMessageBox::Yes: return saveAs();
    default: return false;
    }
}

VcdPage::Status VcdPage::status() const {
    Status s;
    std::uint64_t sectors = 0;
    double seconds = 0;
    if (m_doc) {
        // The BIN's size: the ISO part (at least 300 sectors) and the tracks.
        sectors = std::max<std::uint64_t>(m_doc->UsedSectors(), TVeltoVCDControl::kMinIsoSectors) +
                  m_doc->trackSectorsTotal;
        for (std::size_t i = 0; i < m_doc->SourceCount(); ++i) seconds += m_doc->Source(i)->duration;
    }
    // The size is sectors times 2352 over 1048576, truncated: 300000 sectors give 705,600,000
    // bytes, shown as 672.
    s.capacity = FillFirst(Msg(3, "Total Size: %dM"), "%d", QString::number(sectors * 2352 / 1048576));
    s.maxSectors = static_cast<int>(TVeltoVCDControl::kMaxImageSectors);
    // The gauge value is capped at the maximum, so an oversized image shows a full gauge.
    s.usedSectors = static_cast<int>(std::min<std::uint64_t>(sectors, s.maxSectors));
    if (m_doc) {
        // The durations are summed as doubles and rounded once: 3725.4 seconds give 3725, shown as
        // "62:05". Minutes are not carried over into hours.
        const int total = static_cast<int>(seconds + 0.5);
        const QString time = QStringLiteral("%1:%2")
                                 .arg(total / 60, 2, 10, QLatin1Char('0'))
                                 .arg(total % 60, 2, 10, QLatin1Char('0'));
        // m_tracksText holds a %d for the track count and a %s for the time.
        s.panels[0] = FillFirst(FillFirst(m_tracksText, "%d", QString::number(m_doc->SourceCount())), "%s", time);
        s.panels[1] = QString::fromLatin1(m_doc->KindName());
        s.panels[2] = m_doc->Kind() == VcdKind::Svcd ? QStringLiteral("SVCD") : QStringLiteral("VCD");
    }
    return s;
}

// ---- the main window's side of the page ----

void TISOMakerForm::createVcdPage() {
    VcdPage::Hooks hooks;
    // Through the window's own questions, which tests may replace later.
    hooks.showError = [this](const QString& text) { showError(text); };
    hooks.askSave = [this](const QString& question) { return askSave(question); };
    hooks.fileOpened = [this](const QString& fileName) {
        m_reopen.add(fileName);
        rebuildReopenMenu();
    };
    // m_markerShown is reset so that refreshVcdStatus marks the title again once the new document
    // is modified.
    hooks.documentReplaced = [this] {
        m_markerShown = false;
        updateTitle();
        refreshStatus();
    };
    hooks.edited = [this] { refreshStatus(); };
    m_vcdPage = new VcdPage(std::move(hooks), m_pages);
    // Burning opens the modal burn window, with the main window's temp folder.
    m_vcdPage->burnOnTheFly = [this](TVeltoVCDControl& doc) { ShowVcdBurnForm(doc, this, m_temp.path); };
    m_pages->addWidget(m_vcdPage);
}

void TISOMakerForm::createVcdMenu(QMenu* newMenu) {
    QAction* vcd = newMenu->addAction(ThemeIcon("media-optical-video", QStyle::SP_DriveCDIcon),
                                      QStringLiteral("Video CD image"), this, [this] { newVcdImage(false); });
    vcd->setObjectName(QStringLiteral("NewVCDImage"));
    QAction* svcd = newMenu->addAction(ThemeIcon("media-optical-video", QStyle::SP_DriveCDIcon),
                                       QStringLiteral("Super Video CD Image"), this, [this] { newVcdImage(true); });
    svcd->setObjectName(QStringLiteral("NewSVCDImage"));
    m_actions.insert(vcd->objectName(), vcd);
    m_actions.insert(svcd->objectName(), svcd);
}

bool TISOMakerForm::newVcdImage(bool superVcd) {
    // If confirmDiscard declines, nothing changes and false is returned.
    if (!confirmDiscard()) return false;
    showVcdDocument(VcdPage::newDocument(superVcd ? VcdKind::Svcd : VcdKind::Vcd20));
    return true;
}

void TISOMakerForm::showVcdDocument(std::unique_ptr<TVeltoVCDControl> doc) {
    // The data page starts over with an empty image.
    setDocument(makeNewDocument());
    m_vcdPage->setDocument(std::move(doc));
    showPage(PageKind::Vcd);
    m_markerShown = false;
    updateTitle();
    refreshStatus();
}

bool TISOMakerForm::offerVcd(const QString& fileName) {
    VcdKind kind = VcdKind::Vcd20;
    // Only a data image that DetectKind recognises is offered; `kind` starts as Vcd20 and
    // DetectKind may change it.
    if (!m_doc || !TVeltoVCDControl::DetectKind(*m_doc, kind)) return false;
    if (!m_vcdPage->offerAsVcd(fileName, kind)) return false;
    // How many track files the scanning window may expect.
    int tracks = 0;
    // Tracks are counted as AVSEQ* entries in the root's MPEG2 folder for an SVCD or MPEGAV for a
    // VCD, with case ignored; MPEGAV holding AVSEQ01.DAT and AVSEQ02.DAT gives 2.
    const char* folder = kind == VcdKind::Svcd ? "MPEG2" : "MPEGAV";
    for (const auto& child : m_doc->root->Children()) {
        if (!child->IsDirectory() || QString::fromStdString(child->name).compare(QLatin1String(folder),
                                                                                 Qt::CaseInsensitive) != 0)
            continue;
        for (const auto& file : static_cast<VeltoISONodeTree*>(child.get())->Children())
            if (QString::fromStdString(file->name).startsWith(QLatin1String("AVSEQ"), Qt::CaseInsensitive)) ++tracks;
    }
    std::unique_ptr<TVeltoVCDControl> opened;
    // A failure keeps the plain data image.
    if (m_vcdPage->openDocument(fileName, tracks, opened) != 0) return false;
    showVcdDocument(std::move(opened));
    return true;
}

void TISOMakerForm::refreshVcdStatus() {
    // A worker thread is changing or writing the document; the status waits.
    if (m_vcdPage->jobRunning()) return;
    const VcdPage::Status s = m_vcdPage->status();
    m_capacityLabel->setText(s.capacity);
    m_limitLabel->setText(m_vcdLimitText);
    // The range is at least 0..1, so a zero maximum never leaves the gauge with an empty range.
    m_gauge->setRange(0, std::max(1, s.maxSectors));
    m_gauge->setValue(s.usedSectors);
    for (int i = 0; i < 3; ++i) m_panels[i]->setText(s.panels[i]);
    const TVeltoVCDControl* doc = m_vcdPage->document();
    // The marker is added once per document; m_markerShown stops the title from being updated
    // again on every refresh.
    if (doc && doc->modified && !m_markerShown) {
        m_markerShown = true;
        updateTitle();
    }
}

}  // namespace orv::ui
