// The search window, its worker thread, the directory chooser behind
// "Browser ...", and the main window's side of searching: opening search
// windows and keeping them clear of nodes that an edit removes.

#include "ui/SearchForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "ui/ItemViews.h"
#include "ui/JobForms.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"

namespace orv::ui {
namespace {

// Height of the window while the result list and status bar are hidden. The constructor starts at
// this height, and setExpanded goes back to exactly this value on collapse, whatever height the
// user had dragged to.
constexpr int kCollapsedHeight = 275;
// Height added to the current height when the results are shown. For example, 275 becomes 515 on
// the first start.
constexpr int kResultHeight = 240;

// Walks with a text read file data through the document's one container,
// whose file position they would share: one such walk reads at a time.
std::timed_mutex g_imageReads;

// Sets the busy cursor for its own lifetime. The restore runs in the destructor, so an early
// return still puts the cursor back. Qt stacks override cursors, so nested instances balance each
// other.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Passes the picker's own calendar and clock fields to the job layer. The milliseconds are
// dropped; the seconds come from the picker, which shows only minutes.
std::int64_t fileTime(const QDateTime& t) {
    const QDate d = t.date();
    const QTime c = t.time();
    return jobs::FileTimeFromDate(d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second());
}

// forgetDocument calls this with nullptr, so the path shown then is whatever GetNodePath returns
// for a null directory.
QString pathText(const VeltoISONodeTree* dir) { return QString::fromStdString(isodoc::GetNodePath(dir, false)); }

// The image's folder tree in a small modal window.
VeltoISONodeTree* browseFolders(VeltoISOControl& doc, VeltoISONodeTree* current, QWidget* parent) {
    // Runs modally on the stack. A null result means the choice was cancelled, and the Browser
    // handler then keeps the old start directory.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ISOSearchBrowseForm"));
    dialog.setWindowTitle(Msg(25, "Please choose folder"));
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    IsoTreeModel model;
    model.setDocument(&doc);
    auto* tree = new QTreeView(&dialog);
    tree->setObjectName(QStringLiteral("ISOFolderTree"));
    tree->setModel(&model);
    tree->header()->hide();
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setDragDropMode(QAbstractItemView::NoDragDrop);
    // Opens the first row so the first folder level is visible at once.
    tree->expand(model.index(0, 0));
    const QModelIndex at = model.indexOf(current);
    // When the current start directory is null or not found in the model, the selection falls back
    // to the first row.
    tree->setCurrentIndex(at.isValid() ? at : model.index(0, 0));
    tree->scrollTo(tree->currentIndex());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double click chooses the folder just as OK does. The result is read below from the current
    // index.
    QObject::connect(tree, &QTreeView::doubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(tree, 1);
    layout->addWidget(buttons);
    dialog.resize(320, 400);
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    return model.dirAt(tree->currentIndex());
}

}  // namespace

// ---- worker ----

TISOSearchThread::TISOSearchThread(TISOMakerSearch& form, VeltoISONodeTree& start, jobs::SearchOptions options,
                                   int runId)
    : m_form(form), m_runId(runId) {
    // The job layer reports through plain function pointers plus a context pointer, so the static
    // trampolines receive this thread object as their context.
    m_run.options = std::move(options);
    m_run.hit = &TISOSearchThread::onHit;
    m_run.hitContext = this;
    m_run.progress = &TISOSearchThread::onProgress;
    m_run.progressContext = this;
    // The run is started before the thread exists, so Running() is already true when walk checks
    // it.
    m_run.Start();
    // The start node is captured by reference and must outlive the walk. The thread is created
    // last, so every member it reads is already set.
    m_thread = std::thread([this, &start] { walk(start); });
}

// Stop first: joining a walk that was not told to stop would block until the whole tree is
// searched. A std::thread destroyed while still joinable would terminate the program.
TISOSearchThread::~TISOSearchThread() {
    stop();
    wait();
}

// Safe to call twice, because the joinable check makes the second call do nothing. endRun and then
// the destructor both reach it.
void TISOSearchThread::wait() {
    if (m_thread.joinable()) m_thread.join();
}

// Runs on the worker thread. Everything it passes to the window goes through queued calls.
void TISOSearchThread::walk(VeltoISONodeTree& start) {
    // Deferred, so only walks with a text to find take the shared read lock.
    std::unique_lock reads(g_imageReads, std::defer_lock);
    // The lock is polled in 50 ms steps so that a stop request is still seen while another
    // window's text walk holds it. For example, if two windows search text, the second waits until
    // the first walk returns and its lock is released.
    if (!m_run.options.text.empty())
        while (m_run.Running() && !reads.try_lock_for(std::chrono::milliseconds(50))) {
        }
    // A run stopped while waiting for the lock skips the walk entirely but still reports that it
    // finished.
    if (m_run.Running()) jobs::SearchDirectory(start, m_run);
    m_run.Stop();
    // The id travels with the call, so finished ignores a report from an earlier run. The lock is
    // released only after this call is queued, when the function returns.
    QMetaObject::invokeMethod(&m_form, [form = &m_form, id = m_runId] { form->finished(id); }, Qt::QueuedConnection);
}

// Called on the worker thread. post is called with m_lock held, as post requires.
void TISOSearchThread::onHit(void* self, VeltoISONodeObject* node, const std::string& location) {
    auto* t = static_cast<TISOSearchThread*>(self);
    std::lock_guard lock(t->m_lock);
    t->m_pending.hits.emplace_back(node, location);
    t->post();
}

// Only the latest location is kept. Locations reported between two flushes overwrite one another.
void TISOSearchThread::onProgress(void* self, const std::string& location) {
    auto* t = static_cast<TISOSearchThread*>(self);
    std::lock_guard lock(t->m_lock);
    t->m_pending.location = location;
    t->post();
}

// With the lock held: one queued flush covers everything until it is taken.
void TISOSearchThread::post() {
    // Coalesces the queued calls. If 1000 hits arrive before the GUI thread runs the first flush,
    // there is one queued call and one batch of 1000 hits.
    if (m_posted) return;
    m_posted = true;
    QMetaObject::invokeMethod(&m_form, [form = &m_form, id = m_runId] { form->flush(id); }, Qt::QueuedConnection);
}

// Called on the GUI thread. Clearing m_posted lets the next hit queue a new flush.
TISOSearchThread::Batch TISOSearchThread::take() {
    std::lock_guard lock(m_lock);
    Batch out = std::move(m_pending);
    // Resets the pending batch to a known empty state, since a moved-from vector and string only
    // promise a valid state, not an empty one.
    m_pending = {};
    m_posted = false;
    return out;
}

// ---- window ----

TISOMakerSearch::TISOMakerSearch(TISOMakerForm& maker, VeltoISONodeTree* start)
    : QDialog(&maker), m_maker(maker), m_start(start) {
    setObjectName(QStringLiteral("ISOMakerSearch"));
    setWindowTitle(QStringLiteral("Search ..."));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Closing deletes the window, and the destructor unregisters it from the maker. closeEvent and
    // reject refuse while a walk runs, so the window cannot be deleted that way mid-walk.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setSizeGripEnabled(true);
    // The default chooser opens the folder browser on the maker's document, starting at the given
    // directory.
    chooseDirectory = [this](VeltoISONodeTree* current) { return browseFolders(m_maker.document(), current, this); };

    auto* pathLabel = new QLabel(QStringLiteral("Path:"), this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("ISOSearchPath"));
    // The path changes only through Browser or through edits that remove or rename the start
    // directory.
    m_path->setReadOnly(true);
    pathLabel->setBuddy(m_path);
    m_browse = new QPushButton(QStringLiteral("Browser ..."), this);
    m_browse->setObjectName(QStringLiteral("BrowseBitBtn"));
    m_browse->setAutoDefault(false);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(m_browse);

    m_startButton = new QPushButton(QStringLiteral("Start"), this);
    m_startButton->setObjectName(QStringLiteral("StartBitBtn"));
    // Start is the default button, so Enter in the name or text field starts a search. The other
    // buttons give up auto-default so they never take Enter.
    m_startButton->setDefault(true);
    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("StopBitBtn"));
    m_stopButton->setAutoDefault(false);
    m_resetButton = new QPushButton(QStringLiteral("Reset"), this);
    m_resetButton->setObjectName(QStringLiteral("ResetBitBtn"));
    m_resetButton->setAutoDefault(false);
    // The find animation: a busy bar that moves only while a search runs.
    m_animation = new QProgressBar(this);
    m_animation->setObjectName(QStringLiteral("Animate1"));
    m_animation->setTextVisible(false);
    // 0..1 is the idle range; setRunningControls switches to 0..0 while a walk runs.
    m_animation->setRange(0, 1);
    m_animation->setFixedHeight(12);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_startButton);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_resetButton);
    buttons->addStretch();
    buttons->addWidget(m_animation);
    auto* middle = new QHBoxLayout;
    middle->addWidget(createOptions(), 1);
    middle->addLayout(buttons);

    m_model = new SearchResultModel(this);
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("SearchListView"));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setItemsExpandable(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_list->setDragDropMode(QAbstractItemView::DragOnly);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSortingEnabled(true);
    // An indicator of -1 means unsorted, so rows stay in the order the walk found them.
    m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_list->header()->setStretchLastSection(false);
    // The time column holds a whole date text in any font.
    const int timeWidth = m_list->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 16;
    // One width per column, in column order. The time column gets its measured text width plus 16,
    // or 100 if that is smaller.
    const int widths[] = {145, 110, 100, 100, std::max(100, timeWidth)};
    for (int c = 0; c < SearchResultModel::ColumnCount; ++c) m_list->setColumnWidth(c, widths[c]);
    m_status = new QStatusBar(this);
    m_status->setObjectName(QStringLiteral("StatusBar1"));
    m_status->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pathRow);
    layout->addLayout(middle);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_status);
    setMinimumWidth(400);

    createActions();
    // Names edited in the list are renamed through the maker, so the document and the other views
    // see the change.
    m_model->setRenameHandler(
        [this](VeltoISONodeObject* n, const QString& s) { return m_maker.renameNode(n, s, false); });
    // Dragging rows out asks the maker to extract the nodes first.
    m_model->setExtractor(
        [this](const std::vector<VeltoISONodeObject*>& nodes) { return m_maker.extractForDrag(nodes); });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        // The chooser opens at the effective start directory; a null result, from Cancel, leaves
        // it unchanged.
        if (VeltoISONodeTree* dir = chooseDirectory(startDirectory())) setStartDirectory(dir);
    });
    connect(m_startButton, &QPushButton::clicked, this, &TISOMakerSearch::start);
    connect(m_stopButton, &QPushButton::clicked, this, &TISOMakerSearch::stop);
    connect(m_resetButton, &QPushButton::clicked, this, &TISOMakerSearch::reset);
    connect(m_list, &QTreeView::doubleClicked, this, [this] { viewRow(false); });
    // Enter (or the view key that InstallViewKeys sets) views the current row just as a double
    // click does.
    InstallViewKeys(m_list, {[this] { viewRow(false); }, {}});

    // A null start is stored as null, and startDirectory then reads it as the document root.
    setStartDirectory(start);
    setRunningControls(false);
    resize(640, kCollapsedHeight);
    // The list and status bar stay hidden until the first start.
    setExpanded(false);
    // Registering lets the maker stop, prune, clear and close every open search window. The
    // destructor undoes this.
    m_maker.m_searchForms.push_back(this);
}

TISOMakerSearch::~TISOMakerSearch() {
    // Destroys the worker first, which stops and joins it. No walk can then queue calls to, or
    // report to, a window whose members are going away.
    m_thread.reset();
    auto& forms = m_maker.m_searchForms;
    // Erase-remove drops this window, and only this window, from the maker's list.
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

QWidget* TISOMakerSearch::createOptions() {
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("PageControl1"));
    auto* page = new QWidget(pages);
    page->setObjectName(QStringLiteral("NameTabSheet"));
    m_name = new QLineEdit(page);
    m_name->setObjectName(QStringLiteral("NameEdit"));
    m_text = new QLineEdit(page);
    m_text->setObjectName(QStringLiteral("TextEdit"));
    auto* nameLabel = new QLabel(QStringLiteral("&Name:"), page);
    nameLabel->setBuddy(m_name);
    auto* textLabel = new QLabel(QStringLiteral("Text to find:"), page);
    textLabel->setBuddy(m_text);
    m_subfolders = new QCheckBox(QStringLiteral("Include sub folder"), page);
    m_subfolders->setObjectName(QStringLiteral("SubFoldCheckBox"));
    m_subfolders->setChecked(true);

    // Each limit is a picker with a check box; unchecked means no limit.
    const QTime clock = QTime::currentTime();
    // Seconds are dropped so that both pickers start on a whole minute, matching their display
    // format.
    const QDateTime now(QDate::currentDate(), QTime(clock.hour(), clock.minute()));
    // Creates one check box and its picker through the reference parameters, so the members are
    // set in place.
    auto picker = [&](const char* name, const char* caption, QCheckBox*& check, QDateTimeEdit*& edit) {
        check = new QCheckBox(QString::fromLatin1(caption), page);
        check->setObjectName(QString::fromLatin1(name) + QStringLiteral("CheckBox"));
        edit = new QDateTimeEdit(now, page);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setEnabled(false);
        // The picker is disabled until its box is checked, and it follows the box from then on.
        connect(check, &QCheckBox::toggled, edit, &QWidget::setEnabled);
    };
    picker("AfterDate", "Date after", m_afterCheck, m_after);
    picker("BeforeDate", "before", m_beforeCheck, m_before);

    auto* grid = new QGridLayout(page);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 3);
    grid->addWidget(textLabel, 1, 0);
    grid->addWidget(m_text, 1, 1, 1, 3);
    grid->addWidget(m_subfolders, 2, 1, 1, 3);
    grid->addWidget(m_afterCheck, 3, 0);
    grid->addWidget(m_after, 3, 1);
    grid->addWidget(m_beforeCheck, 3, 2);
    grid->addWidget(m_before, 3, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(4, 1);
    // The minimum width comes from the size hint, so the full date text is never cut off.
    for (QDateTimeEdit* edit : {m_after, m_before}) edit->setMinimumWidth(edit->sizeHint().width());
    pages->addTab(page, QStringLiteral("Name"));
    return pages;
}

void TISOMakerSearch::createActions() {
    // Only actions with a key are added to the list. Their shortcuts then work while the list or
    // its inline editor has the focus; the other actions are reached only through the menu.
    auto make = [this](const char* name, const QString& text, const QKeySequence& key,
                       void (TISOMakerSearch::*slot)()) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            m_list->addAction(a);
        }
        if (slot) connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_openFolderAction =
        make("OpenFolder", QStringLiteral("Open contained folder"), {}, &TISOMakerSearch::openContainedFolder);
    m_extractAction = make("Extract", QStringLiteral("Extract ..."), {}, &TISOMakerSearch::extractRows);
    // No slot is given here, because viewRow takes a flag; the lambdas below pass it.
    m_viewAction = make("View", QStringLiteral("View"), {}, nullptr);
    connect(m_viewAction, &QAction::triggered, this, [this] { viewRow(false); });
    // The desktop's text editor stands where Windows has Notepad.
    m_viewWithAction = make("ViewWith", QStringLiteral("View with Text Editor"), {}, nullptr);
    connect(m_viewWithAction, &QAction::triggered, this, [this] { viewRow(true); });
    m_renameAction = make("Rename", QStringLiteral("Rename"), QKeySequence(Qt::Key_F2), &TISOMakerSearch::renameRow);
    m_deleteAction = make("Delete", QStringLiteral("Delete"), QKeySequence::Delete, &TISOMakerSearch::deleteRows);
    m_selectAllAction = make("SelectAll", QStringLiteral("Select All"), QKeySequence::SelectAll, nullptr);
    connect(m_selectAllAction, &QAction::triggered, this, [this] {
        // While a name is being edited, the shortcut leaves the rows alone.
        if (!editing()) m_list->selectAll();
    });
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("SearchPopupMenu"));
    m_menu->addActions({m_openFolderAction, m_extractAction, m_viewAction, m_viewWithAction});
    m_menu->addSeparator();
    m_menu->addActions({m_renameAction, m_deleteAction});
    m_menu->addSeparator();
    m_menu->addAction(m_selectAllAction);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // The actions are updated before the menu opens, so their states match the selection under
        // the click.
        updateActions();
        m_menu->popup(m_list->viewport()->mapToGlobal(p));
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TISOMakerSearch::updateActions);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TISOMakerSearch::updateActions);
    // After a reset or a removal the selection may be gone, so the actions are judged again.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TISOMakerSearch::updateActions);
    updateActions();
}

void TISOMakerSearch::updateActions() {
    VeltoISONodeObject* node = firstSelected();
    // With nothing selected these five are disabled. Extract stays enabled, since it can still
    // take all rows.
    for (QAction* a : {m_openFolderAction, m_viewAction, m_viewWithAction, m_renameAction, m_deleteAction})
        a->setEnabled(node != nullptr);
    if (!node) return;
    // Only the first selected row is judged. A file followed by a system object in the selection
    // still enables Delete.
    m_viewWithAction->setEnabled(!node->IsDirectory());
    m_renameAction->setEnabled(!node->IsSystemObject());
    m_deleteAction->setEnabled(!node->IsSystemObject());
}

VeltoISONodeTree* TISOMakerSearch::startDirectory() const {
    // A null start means the document root. This is also null when the document has no root.
    return m_start ? m_start : m_maker.document().root.get();
}

void TISOMakerSearch::setStartDirectory(VeltoISONodeTree* dir) {
    m_start = dir;
    m_path->setText(pathText(m_start));
}

void TISOMakerSearch::setExpanded(bool on) {
    if (on == m_expanded) return;
    m_expanded = on;
    m_list->setVisible(on);
    m_status->setVisible(on);
    // The early return above keeps the height from growing twice. Collapsing always returns to the
    // fixed height.
    resize(width(), on ? height() + kResultHeight : kCollapsedHeight);
}

void TISOMakerSearch::setRunningControls(bool running) {
    m_startButton->setEnabled(!running);
    m_resetButton->setEnabled(!running);
    m_browse->setEnabled(!running);
    m_stopButton->setEnabled(running);
    m_animation->setRange(0, running ? 0 : 1);  // an empty range keeps the bar moving
    m_animation->setVisible(running);
}

void TISOMakerSearch::start() {
    // Each window runs at most one walk at a time. A null directory means there is nothing to
    // search.
    if (m_thread) return;
    VeltoISONodeTree* dir = startDirectory();
    if (!dir) return;
    setExpanded(true);
    setRunningControls(true);
    m_model->clear();
    m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // The old rows and any sort order are cleared, so the new hits appear in the order they are
    // found.
    m_model->sort(-1, Qt::AscendingOrder);
    jobs::SearchOptions options;
    options.namePattern = m_name->text().toStdString();
    options.text = m_text->text().toStdString();
    options.includeSubfolders = m_subfolders->isChecked();
    // A value of 0 means that limit is not set, because its box is unchecked.
    options.beforeLimit = m_beforeCheck->isChecked() ? fileTime(m_before->dateTime()) : 0;
    options.afterLimit = m_afterCheck->isChecked() ? fileTime(m_after->dateTime()) : 0;
    // Each run gets a fresh id, so queued flushes and finishes from an earlier run no longer match
    // and are ignored.
    m_thread = std::make_unique<TISOSearchThread>(*this, *dir, std::move(options), ++m_runId);
}

void TISOMakerSearch::stop() {
    // Only raises the stop flag. The window keeps its running state until finished arrives and
    // endRun runs.
    if (m_thread) m_thread->stop();
}

// Ends the run synchronously: endRun joins the worker and collects its last hits before returning.
void TISOMakerSearch::stopAndWait() {
    if (!m_thread) return;
    m_thread->stop();
    endRun();
}

void TISOMakerSearch::flush(int runId) {
    // Drops calls from older runs and calls that arrive after endRun, which has already taken what
    // was pending.
    if (runId != m_runId || !m_thread) return;
    TISOSearchThread::Batch batch = m_thread->take();
    // An empty location means no new progress arrived since the last flush, so the previous
    // message stays.
    if (!batch.location.empty())
        m_status->showMessage(Msg(49, "Searching ") + QString::fromStdString(batch.location) + QStringLiteral(" ..."));
    m_model->append(batch.hits);
}

void TISOMakerSearch::finished(int runId) {
    // When stopAndWait has already ended the run, m_thread is null and this late report is
    // ignored.
    if (runId == m_runId && m_thread) endRun();
}

// The walk has ended or is ending: its last hits become rows.
void TISOMakerSearch::endRun() {
    // Joining before the final take means no hit can be added after it.
    m_thread->wait();
    m_model->append(m_thread->take().hits);
    m_thread.reset();
    setRunningControls(false);
    const QString count = QString::number(m_model->rowCount());
    // FillFirst puts the row count where %d stands.
    m_status->showMessage(FillFirst(Msg(50, "Found %d files or directories"), "%d", count));
}

void TISOMakerSearch::reset() {
    // Disabled while a walk runs, both by this check and by the button state.
    if (m_thread) return;
    setExpanded(false);
    m_name->clear();
    m_text->clear();
    m_afterCheck->setChecked(false);
    m_beforeCheck->setChecked(false);
    m_subfolders->setChecked(true);
    m_model->clear();
    m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_model->sort(-1, Qt::AscendingOrder);
    m_status->clearMessage();
}

void TISOMakerSearch::closeEvent(QCloseEvent* event) {
    // A running walk blocks closing; the user stops it first.
    if (m_thread) event->ignore();
    else QDialog::closeEvent(event);
}

void TISOMakerSearch::reject() {
    // Escape, too, is ignored while a walk runs.
    if (!m_thread) QDialog::reject();
}

void TISOMakerSearch::removeRowsOf(const std::vector<VeltoISONodeObject*>& nodes) {
    // The walk is ended, and its last batch added, before removal. No pending hit can then bring
    // back a row for a node that is going.
    stopAndWait();
    m_model->removeNodes(nodes);
    // A start directory that goes gives way to the nearest directory that stays.
    const std::unordered_set<const VeltoISONodeObject*> going(nodes.begin(), nodes.end());
    VeltoISONodeTree* start = m_start;
    // Walks up from the start directory to the root, and the highest removed ancestor wins. For
    // example, with a start of /a/b/c and /a/b removed, the start becomes /a; if /a is removed
    // too, it becomes the root's parent step, the root.
    for (VeltoISONodeTree* p = m_start; p; p = p->parent)
        if (going.count(p)) start = p->parent;
    if (start != m_start) setStartDirectory(start);
}

void TISOMakerSearch::keepOnly(const std::unordered_set<const VeltoISONodeObject*>& live) {
    // live holds every node still in the tree, the root included.
    m_model->keepOnly(live);
    // The path may have been renamed; a start directory no longer there is the root's.
    setStartDirectory(m_start && live.count(m_start) ? m_start : nullptr);
}

void TISOMakerSearch::forgetDocument() {
    // After this no node pointer of the old document remains in the window.
    stopAndWait();
    m_model->clear();
    m_start = nullptr;
    m_path->setText(pathText(nullptr));
}

std::vector<VeltoISONodeObject*> TISOMakerSearch::selectedNodes() const {
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // Nodes follow the row order of the list, not the order in which rows were clicked.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<VeltoISONodeObject*> nodes;
    for (const QModelIndex& i : rows) nodes.push_back(m_model->nodeAt(i.row()));
    return nodes;
}

VeltoISONodeObject* TISOMakerSearch::firstSelected() const {
    std::vector<VeltoISONodeObject*> nodes = selectedNodes();
    return nodes.empty() ? nullptr : nodes.front();
}

// A row's name is being edited: its editor, inside the list, has the focus.
bool TISOMakerSearch::editing() const {
    QWidget* focus = QApplication::focusWidget();
    // Focus on the list itself is not editing; focus on one of its children is the inline editor.
    return focus && focus != m_list && m_list->isAncestorOf(focus);
}

void TISOMakerSearch::showDirectoryInMaker(VeltoISONodeTree* dir) {
    // The search window is non-modal, so the maker is brought to the front to show the folder.
    m_maker.showDirectory(dir);
    m_maker.raise();
    m_maker.activateWindow();
}

void TISOMakerSearch::openContainedFolder() {
    VeltoISONodeObject* node = firstSelected();
    if (!node) return;
    // A file shows the folder that holds it. A node without a parent, the root, is shown itself.
    showDirectoryInMaker(node->parent ? node->parent : static_cast<VeltoISONodeTree*>(node));
}

void TISOMakerSearch::viewRow(bool withTextEditor) {
    const QModelIndex current = m_list->currentIndex();
    // Uses the current row, not the selection.
    VeltoISONodeObject* node = current.isValid() ? m_model->nodeAt(current.row()) : nullptr;
    if (!node) return;
    if (node->IsDirectory()) {
        // A directory opens in the maker; asking to view a directory with the text editor does
        // nothing.
        if (!withTextEditor) showDirectoryInMaker(static_cast<VeltoISONodeTree*>(node));
        return;
    }
    WaitCursor wait;
    m_maker.viewNode(node, withTextEditor);
}

void TISOMakerSearch::extractRows() {
    const std::vector<VeltoISONodeObject*> selection = selectedNodes();
    // The extract form is told whether there is a selection. Choosing all files takes every row in
    // the list.
    TISOExtractForm form(!selection.empty(), this);
    if (form.exec() != QDialog::Accepted) return;
    const std::vector<VeltoISONodeObject*> nodes = form.allFiles() ? m_model->nodes() : selection;
    if (nodes.empty()) return;
    m_maker.runExtraction(nodes, form.destination(), form.overwrite(), form.openFolder());
}

void TISOMakerSearch::renameRow() {
    // F2 inside an active editor does not start another edit.
    if (editing()) return;
    const QModelIndex current = m_list->currentIndex();
    VeltoISONodeObject* node = current.isValid() ? m_model->nodeAt(current.row()) : nullptr;
    if (!node) return;
    if (node->IsSystemObject()) {
        m_status->showMessage(QStringLiteral("'%1' is system object so that it can't be renamed")
                                  .arg(QString::fromStdString(node->name)));
        return;
    }
    // Opens the inline editor on the name column of the current row.
    m_list->edit(current.siblingAtColumn(SearchResultModel::NameColumn));
}

void TISOMakerSearch::deleteRows() {
    if (editing()) return;
    const std::vector<VeltoISONodeObject*> nodes = selectedNodes();
    if (nodes.empty()) return;
    WaitCursor wait;
    // Every search window, this one too, drops the rows before the nodes go.
    m_maker.deleteNodes(nodes);
}

// ---- the main window's side ----

TISOMakerSearch* TISOMakerForm::openSearch(VeltoISONodeTree* start) {
    // The window is non-modal and deletes itself on close. The returned pointer is valid only
    // until then.
    auto* form = new TISOMakerSearch(*this, start);
    form->show();
    return form;
}

void TISOMakerForm::searchCommand() {
    VeltoISONodeTree* dir = nullptr;
    // The start directory comes from the tree's current folder when the tree is active. Otherwise
    // it is the current directory when nothing is selected, the first selected node if it is a
    // directory, or the folder of the first selected file.
    if (treeIsActive()) {
        dir = m_treeModel->dirAt(m_treeView->currentIndex());
    } else if (std::vector<VeltoISONodeObject*> nodes = selectedNodes(); nodes.empty()) {
        dir = currentDirectory();
    } else if (nodes.front()->IsDirectory()) {
        dir = static_cast<VeltoISONodeTree*>(nodes.front());
    } else {
        // A file: search the folder that holds it.
        dir = nodes.front()->parent ? nodes.front()->parent : currentDirectory();
    }
    // A null directory opens no window.
    if (dir) openSearch(dir);
}

void TISOMakerForm::stopSearches() {
    // Every flag first, so the walks end side by side.
    for (TISOMakerSearch* s : m_searchForms) s->stop();
    // Each wait then joins one walk in turn, adding its last hits before the next.
    for (TISOMakerSearch* s : m_searchForms) s->stopAndWait();
}

void TISOMakerForm::forgetSearchRows(const std::vector<VeltoISONodeObject*>& nodes) {
    // Searches are stopped even when none of the given nodes qualifies for removal.
    stopSearches();
    std::vector<VeltoISONodeObject*> going;
    for (VeltoISONodeObject* n : nodes)
        if (n && n->parent && !n->IsSystemObject()) going.push_back(n);
    if (going.empty()) return;
    for (TISOMakerSearch* s : m_searchForms) s->removeRowsOf(going);
}

void TISOMakerForm::pruneSearchRows() {
    // Nothing to prune without windows, and no tree to walk without a root.
    if (m_searchForms.empty() || !m_doc->root) return;
    // Edits that replace or move nodes do not name them: what is no longer
    // in the tree goes.
    std::unordered_set<const VeltoISONodeObject*> live;
    // Depth-first walk with an explicit stack; every node reached, directories included, goes into
    // live.
    std::vector<const VeltoISONodeTree*> pending{m_doc->root.get()};
    live.insert(m_doc->root.get());
    while (!pending.empty()) {
        const VeltoISONodeTree* dir = pending.back();
        pending.pop_back();
        for (const auto& c : dir->Children()) {
            live.insert(c.get());
            if (c->IsDirectory()) pending.push_back(static_cast<const VeltoISONodeTree*>(c.get()));
        }
    }
    for (TISOMakerSearch* s : m_searchForms) s->keepOnly(live);
}

void TISOMakerForm::forgetSearchDocument() {
    // Every flag is raised first, then each window ends its walk and drops its rows.
    for (TISOMakerSearch* s : m_searchForms) s->stop();
    for (TISOMakerSearch* s : m_searchForms) s->forgetDocument();
}

void TISOMakerForm::closeSearches() {
    // Iterates over a copy, because each window's destructor erases itself from m_searchForms.
    const std::vector<TISOMakerSearch*> forms = m_searchForms;
    // Deleting runs the destructor, which stops and joins that window's walk.
    for (TISOMakerSearch* s : forms) delete s;
}

}  // namespace orv::ui
