/*
 * The audio CD page of the main window. AudioTrackModel shows a TVeltoAudioControl's tracks in a
 * QTreeView and passes dropped local files to a handler. AudioPage owns the document, its actions,
 * toolbar, context menu and the playback object. Every edit goes through the document and then
 * afterEdit, which resets the model, refreshes the buttons and tells the window through Hooks.
 * Extracting, saving and burning run in modal forms while m_jobRunning is set, which makes the
 * window's status refresh wait. The last section is the TISOMakerForm side, which creates the
 * page, starts new or opened audio documents and shows their status.
 */
#include "ui/AudioPage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/AudioBurnForm.h"
#include "ui/ConvertForms.h"
#include "ui/JobForms.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"

namespace orv::ui {

using audio::TVeltoAudioControl;
using audio::TVeltoAudioTrack;

namespace {

struct WaitCursor {
    // Set and restore come in pairs, so the override cursor is restored on every way out of the
    // scope, early returns included.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The refusal of a music file: the system's text with the file, then the
// decoder's reason when it gave one.
QString refusalText(const char* text, const QString& path, const std::string& reason) {
    // Only the first "%s" in the text is replaced with the path; the decoder's reason goes on its
    // own line.
    QString message = FillFirst(QString::fromLatin1(text), "%s", path);
    if (!reason.empty()) message += QStringLiteral("\n") + qs(reason);
    return message;
}

// An audio CD's playing time: 80 minutes of 75 sectors a second.
constexpr int kCdSectors = 80 * 60 * 75;

}  // namespace

// --- The track list --------------------------------------------------------

void AudioTrackModel::setDocument(TVeltoAudioControl* doc) {
    // The whole model resets because its row count comes from the document.
    beginResetModel();
    m_doc = doc;
    endResetModel();
}

void AudioTrackModel::refresh() {
    // The empty reset makes the views read the row count and every cell again after any edit of
    // the document.
    beginResetModel();
    endResetModel();
}

int AudioTrackModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the root has rows, and there are none without a document.
    return parent.isValid() || !m_doc ? 0 : static_cast<int>(m_doc->TrackCount());
}

int AudioTrackModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant AudioTrackModel::data(const QModelIndex& index, int role) const {
    // A missing document, an invalid index or a null track gives an empty QVariant for every role.
    const TVeltoAudioTrack* t = m_doc && index.isValid() ? m_doc->Track(static_cast<std::size_t>(index.row())) : nullptr;
    if (!t) return {};
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        // The track number is not stored; it is the row plus one.
        case TrackColumn: return QString::number(index.row() + 1);
        case TitleColumn: return qs(t->Title());
        case DurationColumn: return qs(audio::SectorsText(t->Length()));
        case PauseColumn: return qs(audio::SectorsText(t->Pause()));
        case SizeColumn: return qs(audio::SizeText(t->Length()));
        default: return {};
        }
    }
    if (role == Qt::ToolTipRole) {
        // Where the track comes from, and how its samples were made CD audio.
        QString tip = t->IsFileSource() ? qs(t->Path()) : QStringLiteral("Track %1 of the image").arg(t->TrackNumber());
        if (!t->SourceFormat().empty()) tip += QStringLiteral("\n") + qs(t->SourceFormat());
        if (!t->Warning().empty()) tip += QStringLiteral("\n") + qs(t->Warning());
        return tip;
    }
    // Every column except the title is right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() != TitleColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant AudioTrackModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[] = {"Track", "Title", "Duration", "Pause", "Size"};
    // A section outside the five columns gives an empty QVariant; otherwise m_titles gets the
    // English name to use.
    return section >= 0 && section < ColumnCount ? m_titles.text(section, names[section]) : QVariant();
}

bool AudioTrackModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    return m_titles.set(*this, section, orientation, value, role, ColumnCount);
}

Qt::ItemFlags AudioTrackModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the empty area below the rows, so files dropped on blank space
    // are accepted too.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsDropEnabled;
}

QStringList AudioTrackModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

Qt::DropActions AudioTrackModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

bool AudioTrackModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
    if (!m_doc || !data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    // A drop is accepted when at least one URL is a local file; dropMimeData skips the others.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

bool AudioTrackModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent) {
    // Without a drop handler, every drop is refused.
    if (!canDropMimeData(data, action, row, column, parent) || !m_drop) return false;
    QStringList paths;
    for (const QUrl& u : data->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    // Decoding takes a while and may ask questions: not inside the drag's own loop.
    QTimer::singleShot(0, this, [handler = m_drop, paths] { handler(paths); });
    // True is returned before any file is added; refusals are reported later by the handler.
    return true;
}

// --- The page ----------------------------------------------------------------

AudioPage::AudioPage(Hooks hooks, QWidget* parent) : QWidget(parent), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("AudioPage"));
    // The three questions are std::function members that start out as the real dialogs.
    askSaveName = [this] { return chooseSaveName(); };
    askExtract = [this](bool haveSelection) { return chooseExtract(haveSelection); };
    runBurnForm = [](TAudioBurnForm& form) { form.exec(); };
    m_model = new AudioTrackModel(this);
    m_model->setDropHandler([this](const QStringList& paths) { addPaths(paths); });
    // The playback object calls playbackFinished with this page as its context when it stops
    // playing.
    m_playback.SetFinished(&AudioPage::playbackFinished, this);
    createActions();
    createViews();
    // The buttons are set once the actions and views exist.
    updateButtons();
}

AudioPage::~AudioPage() {
    // The playback thread reads the tracks; it ends before they go.
    m_playback.Stop();
}

QAction* AudioPage::action(const char* name, const QString& text, const char* icon, int fallback,
                           void (AudioPage::*slot)()) {
    // ThemeIcon takes an icon-theme name and a standard-style icon to fall back on.
    auto* a = new QAction(ThemeIcon(icon, fallback), text, this);
    a->setObjectName(QString::fromLatin1(name));
    // A shortcut works only while focus is inside this page, so Delete elsewhere in the window
    // does not remove tracks.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this, slot);
    // Actions are kept by object name; updateButtons and the toolbar look them up by these names.
    m_actions.insert(a->objectName(), a);
    return a;
}

void AudioPage::createActions() {
    using S = QStyle;
    action("AddAudioFile1", QStringLiteral("Add Audio Files ..."), "list-add", S::SP_FileIcon, &AudioPage::addFilesCommand)
        ->setToolTip(QStringLiteral("Add Audio Files ..."));
    action("Extract3", QStringLiteral("Extract ..."), "document-export", S::SP_ArrowDown, &AudioPage::extractSelection)
        ->setToolTip(QStringLiteral("Extract Audio Files ..."));
    action("Delete4", QStringLiteral("Delete"), "edit-delete", S::SP_TrashIcon, &AudioPage::deleteSelection)
        ->setShortcut(QKeySequence::Delete);
    m_actions["Delete4"]->setToolTip(QStringLiteral("Delete"));
    action("MoveUp", QStringLiteral("Move Up"), "go-up", S::SP_ArrowUp, &AudioPage::moveUp)
        ->setToolTip(QStringLiteral("Move Up"));
    action("MoveDown", QStringLiteral("Move Down"), "go-down", S::SP_ArrowDown, &AudioPage::moveDown)
        ->setToolTip(QStringLiteral("Move Down"));
    action("PlayAudio", QStringLiteral("Play"), "media-playback-start", S::SP_MediaPlay, &AudioPage::play)
        ->setToolTip(QStringLiteral("Play the selected audio track ..."));
    action("StopAudio", QStringLiteral("Stop"), "media-playback-stop", S::SP_MediaStop, &AudioPage::stop)
        ->setToolTip(QStringLiteral("Stop playing ..."));
    action("Burnonthefly1", QStringLiteral("Burn audio image on the fly"), "media-optical-burn", S::SP_DriveCDIcon,
           &AudioPage::burnCommand)
        ->setToolTip(QStringLiteral("Burn the current audio image on the fly ..."));
    // The toolbar shows short words beside the icons, so every button fits a narrow window.
    const char* const shortTexts[][2] = {{"AddAudioFile1", "Add"}, {"Extract3", "Extract"}, {"Delete4", "Delete"},
                                         {"MoveUp", "Up"},         {"MoveDown", "Down"},    {"PlayAudio", "Play"},
                                         {"StopAudio", "Stop"},    {"Burnonthefly1", "Burn"}};
    for (const auto& t : shortTexts) m_actions[QString::fromLatin1(t[0])]->setIconText(QString::fromLatin1(t[1]));
}

void AudioPage::createViews() {
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("AudioToolBar"));
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (const char* name : {"AddAudioFile1", "Extract3", "Delete4", "-", "MoveUp", "MoveDown", "-", "PlayAudio",
                             "StopAudio", "-", "Burnonthefly1"})
        name[0] == '-' ? (void)bar->addSeparator() : bar->addAction(m_actions[name]);

    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("AudioListView"));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAcceptDrops(true);
    // The list only takes drops; tracks are reordered with Move Up and Move Down.
    m_list->setDragDropMode(QAbstractItemView::DropOnly);
    m_list->setDropIndicatorShown(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    const int widths[] = {75, 225, 100, 100, 100};
    for (int i = 0; i < AudioTrackModel::ColumnCount; ++i) m_list->setColumnWidth(i, widths[i]);
    m_list->header()->setStretchLastSection(false);
    // Adding the actions to the list makes their shortcuts work while it has focus.
    for (QAction* a : m_actions) m_list->addAction(a);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_list, 1);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("AudioPopupMenu"));
    for (const char* name : {"AddAudioFile1", "Extract3", "Delete4", "-", "MoveUp", "MoveDown", "-", "PlayAudio",
                             "StopAudio", "-", "Burnonthefly1"})
        name[0] == '-' ? (void)m_menu->addSeparator() : m_menu->addAction(m_actions[name]);
    // The enabled states are refreshed just before the menu opens.
    connect(m_menu, &QMenu::aboutToShow, this, &AudioPage::updateButtons);
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_menu->popup(m_list->viewport()->mapToGlobal(p)); });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AudioPage::updateButtons);
    // Every edit and every new document resets the model, and this keeps the buttons in step.
    connect(m_model, &QAbstractItemModel::modelReset, this, &AudioPage::updateButtons);
}

void AudioPage::updateButtons() {
    // A selection counts only while there is a document.
    const bool selected = m_doc && !selectedRows().empty();
    const bool tracks = m_doc && m_doc->TrackCount() > 0;
    const bool playing = m_playback.IsPlaying();
    m_actions["AddAudioFile1"]->setEnabled(m_doc != nullptr);
    m_actions["Delete4"]->setEnabled(selected);
    m_actions["MoveUp"]->setEnabled(selected);
    m_actions["MoveDown"]->setEnabled(selected);
    m_actions["Extract3"]->setEnabled(tracks);
    m_actions["Burnonthefly1"]->setEnabled(tracks);
    // Play needs a selection and no playback already running; Stop needs a running playback.
    m_actions["PlayAudio"]->setEnabled(!playing && selected);
    m_actions["StopAudio"]->setEnabled(playing);
}

void AudioPage::afterEdit() {
    m_model->refresh();
    updateButtons();
    // Each edit tells the window, which refreshes its status.
    if (m_hooks.edited) m_hooks.edited();
}

std::unique_ptr<TVeltoAudioControl> AudioPage::newDocument() {
    auto doc = std::make_unique<TVeltoAudioControl>();
    doc->Clear();
    return doc;
}

bool AudioPage::isAudioImage(const QString& fileName) {
    return TVeltoAudioControl::IsAudioImage(fileName.toStdString());
}

QString AudioPage::openDocument(const QString& fileName, std::unique_ptr<TVeltoAudioControl>& opened) {
    WaitCursor wait;
    auto doc = std::make_unique<TVeltoAudioControl>();
    // The page's current document is untouched until the open succeeds; on failure the new
    // document is discarded.
    const int rc = doc->OpenImage(fileName.toStdString());
    if (rc == audio::kOpenOk) {
        opened = std::move(doc);
        return {};
    }
    // The document's own error text is preferred; otherwise the generic text for the result code
    // is used.
    if (!doc->ErrorText().empty()) return qs(doc->ErrorText());
    return ResultText(static_cast<std::uint32_t>(rc));
}

void AudioPage::setDocument(std::unique_ptr<TVeltoAudioControl> doc, const QString& fileName) {
    // Playback stops and the model lets go of the old pointer before the old document is
    // destroyed, so neither the playback thread nor the view can read its tracks after that.
    m_playback.Stop();
    m_model->setDocument(nullptr);
    m_doc = std::move(doc);
    // Without a document, the file name is cleared too.
    m_fileName = m_doc ? fileName : QString();
    m_model->setDocument(m_doc.get());
    updateButtons();
}

QString AudioPage::documentTitle() const {
    if (m_fileName.isEmpty()) return QStringLiteral("Orvanta Maker - Audio Image File");
    return QStringLiteral("Orvanta Maker - %1").arg(m_fileName);
}

QString AudioPage::playbackDevice() {
    QSettings settings;
    // The "PlaybackDevice" setting, trimmed; empty or unset means the ALSA device "default".
    const QString device = settings.value(QStringLiteral("PlaybackDevice")).toString().trimmed();
    return device.isEmpty() ? QStringLiteral("default") : device;
}

// --- Adding ------------------------------------------------------------------

bool AudioPage::addOne(const QString& path, bool fromDialog) {
    // On refusal the message names the file and adds the document's reason.
    if (m_doc->AddTrack(-1, path.toStdString()) == audio::kAddOk) return true;
    // The message text depends on whether the file came from the dialog or from a drop.
    showError(refusalText(fromDialog ? audio::kCantRecogniseDialogText : audio::kCantRecogniseText, path,
                          m_doc->ErrorText()));
    return false;
}

void AudioPage::addFilesCommand() {
    if (!m_doc) return;
    QFileDialog dialog(this, QStringLiteral("Add Audio Files ..."), QString(),
                       QStringLiteral("Music files (*.mp3 *.wav *.flac *.ogg *.MP3 *.WAV *.FLAC *.OGG);;"
                                      "Playlists (*.m3u *.M3U);;All Files (*)"));
    dialog.setObjectName(QStringLiteral("OpenMp3Dialog"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDefaultSuffix(QStringLiteral("mp3"));
    if (dialog.exec() != QDialog::Accepted) return;
    addFiles(dialog.selectedFiles());
}

void AudioPage::addFiles(const QStringList& paths) {
    if (!m_doc) return;
    {
        WaitCursor wait;
        for (const QString& path : paths) {
            // A playlist goes to addPlaylist, which shows its own message and runs afterEdit.
            if (audio::IsPlaylistName(path.toStdString())) addPlaylist(path);
            else addOne(path, true);  // a refused file does not stop the others
        }
    }
    // afterEdit runs once for the whole batch, after the wait cursor is gone.
    afterEdit();
}

void AudioPage::addPaths(const QStringList& paths) {
    if (!m_doc) return;
    {
        WaitCursor wait;
        for (const QString& path : paths) {
            if (audio::IsPlaylistName(path.toStdString())) addPlaylist(path);
            else if (!addOne(path, false)) break;  // the first refusal ends a drop
        }
    }
    afterEdit();
}

void AudioPage::addPlaylist(const QString& path) {
    if (!m_doc) return;
    std::vector<std::string> files, problems;
    // An unreadable playlist gives one message and adds nothing.
    if (!audio::ReadPlaylist(path.toStdString(), files, problems)) {
        showError(FillFirst(QString::fromLatin1(audio::kCantOpenPlaylistText), "%s", path));
        return;
    }
    // Every line that could not be added is told in one message, not one box per line.
    QStringList failures;
    // Each problem ReadPlaylist reported is prefixed with the playlist's path.
    for (const std::string& p : problems) failures << QStringLiteral("%1: %2").arg(path, qs(p));
    for (const std::string& file : files) {
        // A refused file does not stop the remaining ones.
        if (m_doc->AddTrack(-1, file) != audio::kAddOk)
            failures << refusalText(audio::kCantRecogniseText, qs(file), m_doc->ErrorText());
    }
    if (!failures.isEmpty()) showError(failures.join(QStringLiteral("\n\n")));
    // afterEdit runs even when nothing was added.
    afterEdit();
}

// --- Editing -----------------------------------------------------------------

std::vector<std::size_t> AudioPage::selectedRows() const {
    std::vector<std::size_t> rows;
    if (!m_list || !m_list->selectionModel()) return rows;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows()) rows.push_back(static_cast<std::size_t>(i.row()));
    // Qt gives the selected rows in selection order. Sorting them ascending is what
    // deleteSelection's reverse loop and the moves rely on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void AudioPage::selectRows(const std::vector<std::size_t>& rows, bool focusLast) {
    QItemSelection selection;
    for (std::size_t r : rows) {
        const QModelIndex first = m_model->index(static_cast<int>(r), 0);
        selection.select(first, m_model->index(static_cast<int>(r), AudioTrackModel::ColumnCount - 1));
    }
    // ClearAndSelect replaces the whole selection, so an empty list clears it.
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (rows.empty()) return;
    // After a move down, the last moved row becomes current and is scrolled to, so a block moved
    // toward the bottom stays in view; after a move up, the first row does.
    const QModelIndex focus = m_model->index(static_cast<int>(focusLast ? rows.back() : rows.front()), 0);
    m_list->selectionModel()->setCurrentIndex(focus, QItemSelectionModel::NoUpdate);
    m_list->scrollTo(focus);
}

void AudioPage::deleteSelection() {
    if (!m_doc) return;
    const std::vector<std::size_t> rows = selectedRows();
    if (rows.empty()) return;
    for (std::size_t r : rows)
        if (m_playback.Holds(m_doc->Track(r))) {
            stop();
            break;
        }
    // Removing from the highest row down keeps the lower indices valid: for rows 2 and 5, row 5
    // goes first and then row 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) m_doc->RemoveTrack(*it);
    afterEdit();
}

void AudioPage::moveUp() {
    if (!m_doc) return;
    std::vector<std::size_t> rows = selectedRows();
    if (rows.empty()) return;
    // The document returns the rows' new positions. They are selected again after afterEdit, whose
    // reset cleared the selection.
    rows = m_doc->MoveUp(rows);
    afterEdit();
    selectRows(rows, false);
}

void AudioPage::moveDown() {
    if (!m_doc) return;
    std::vector<std::size_t> rows = selectedRows();
    if (rows.empty()) return;
    rows = m_doc->MoveDown(rows);
    afterEdit();
    selectRows(rows, true);
}

// --- Playback ----------------------------------------------------------------

void AudioPage::play() {
    if (!m_doc) return;
    // Any running playback stops first; the selected tracks then play in ascending row order.
    m_playback.Stop();
    std::vector<TVeltoAudioTrack*> tracks;
    for (std::size_t r : selectedRows())
        if (TVeltoAudioTrack* t = m_doc->Track(r)) tracks.push_back(t);
    if (!tracks.empty()) {
        m_playback.SetDevice(playbackDevice().toStdString());
        m_playback.Play(tracks);  // a device that cannot be opened ends playback without a message
    }
    updateButtons();
}

void AudioPage::stop() {
    m_playback.Stop();
    updateButtons();
}

void AudioPage::playbackFinished(void* self) {
    // Called on the playback thread: the buttons change on the GUI thread.
    auto* page = static_cast<AudioPage*>(self);
    // invokeMethod with a queued connection runs updateButtons later on the page's GUI thread.
    QMetaObject::invokeMethod(page, [page] { page->updateButtons(); }, Qt::QueuedConnection);
}

// --- Jobs --------------------------------------------------------------------

AudioPage::ExtractChoice AudioPage::chooseExtract(bool haveSelection) {
    TISOExtractForm form(haveSelection, this);
    ExtractChoice choice;
    // A cancelled dialog returns an empty folder, which extractSelection takes as no choice.
    if (form.exec() != QDialog::Accepted) return choice;
    choice.folder = form.destination();
    choice.allTracks = form.allFiles();
    choice.overwrite = form.overwrite();
    choice.openFolder = form.openFolder();
    return choice;
}

void AudioPage::extractSelection() {
    if (!m_doc || m_doc->TrackCount() == 0) return;
    // The dialog is told whether there is a selection.
    const ExtractChoice choice = askExtract(!selectedRows().empty());
    if (choice.folder.isEmpty()) return;
    std::vector<std::size_t> rows = selectedRows();
    // Choosing all tracks ignores the selection and takes every row in order.
    if (choice.allTracks) {
        rows.clear();
        for (std::size_t i = 0; i < m_doc->TrackCount(); ++i) rows.push_back(i);
    }
    if (rows.empty()) return;
    // The folder is opened only when every track was written.
    if (extractTracks(rows, choice.folder, choice.overwrite) && choice.openFolder)
        QDesktopServices::openUrl(QUrl::fromLocalFile(choice.folder));
}

namespace {

// The progress window's gauge over all tracks of an export or a save, and
// its Cancel handed to the document, which looks at it between chunks.
struct JobLink {
    // The progress form's job, whose cancel flag and progress callback are read here.
    jobs::ConvertJob* job;
    TVeltoAudioControl* doc;
    std::uint64_t base = 0, total = 0;

    void report(std::uint64_t done) {
        // A cancel from the window is copied into the document's flag on each report, so the
        // document stops at its next check.
        if (job->cancel.load()) doc->cancel.store(true);
        // `base` adds the finished tracks: with tracks of 1000 and 2000, 500 done in the second
        // reports 1500 of 3000.
        if (job->progress) job->progress(job->progressContext, base + done, total);
    }
};

}  // namespace

bool AudioPage::extractTracks(const std::vector<std::size_t>& rows, const QString& folder, bool overwrite) {
    if (!m_doc) return false;
    std::vector<TVeltoAudioTrack*> tracks;
    // The gauge's total is the sum of the tracks' AudioLength values; link.base advances by the
    // same values.
    std::uint64_t total = 0;
    for (std::size_t r : rows)
        if (TVeltoAudioTrack* t = m_doc->Track(r)) {
            tracks.push_back(t);
            total += t->AudioLength();
        }
    if (tracks.empty()) return false;
    // The worker reads the tracks, so playback must not read them at the same time.
    m_playback.Stop();
    updateButtons();
    TVeltoAudioControl* doc = m_doc.get();
    const std::string dir = folder.toStdString();
    std::string failure;
    QLabel* nameLine = nullptr;  // found before the worker starts, which is when the window shows
    // The work runs on the progress form's worker. It takes tracks, failure and nameLine by
    // reference, which stay valid because form.exec() does not return until the work is done.
    auto work = [&, doc, total](jobs::ConvertJob& job) -> std::uint32_t {
        // The document's cancel flag is cleared before and after the job, so a cancelled export
        // does not leave it set for the next one.
        doc->cancel.store(false);
        JobLink link{&job, doc, 0, total};
        for (TVeltoAudioTrack* t : tracks) {
            // A cancel between tracks ends the job; the form then counts as cancelled, so no error
            // is shown.
            if (job.cancel.load()) return 1;
            // The label belongs to the GUI thread, so the new title is set there through a queued
            // call.
            if (nameLine)
                QMetaObject::invokeMethod(nameLine, [line = nameLine, title = qs(t->Title())] { line->setText(title); },
                                          Qt::QueuedConnection);
            auto progress = [](void* context, TVeltoAudioTrack*, std::uint32_t done) {
                static_cast<JobLink*>(context)->report(done);
            };
            // The first track that fails ends the export; its title and reason go into the error
            // message.
            if (t->ExportWave(dir, overwrite, progress, &link) != 0) {
                failure = t->Title() + ": " + t->ErrorText();
                return 1;
            }
            link.base += t->AudioLength();
        }
        return 0;
    };
    m_jobRunning = true;
    const QString line = QStringLiteral("%1 tracks  \u2192  %2").arg(tracks.size()).arg(folder);
    TISOConvertProgressForm form(QStringLiteral("Extract ..."), line, work, this);
    // The name line shows the track being written.
    for (QLabel* l : form.findChildren<QLabel*>())
        if (l->text() == line) nameLine = l;
    form.exec();
    m_jobRunning = false;
    doc->cancel.store(false);
    // A cancelled job shows no message.
    if (form.cancelled()) return false;
    if (form.resultCode() != 0) {
        showError(ResultText(form.resultCode()) + QStringLiteral("\n") + qs(failure));
        return false;
    }
    return true;
}

QString AudioPage::chooseSaveName() {
    QFileDialog dialog(this, QStringLiteral("Save Audio CD image file ..."), QString(),
                       QStringLiteral("Cue/Bin File (*.cue)"));
    dialog.setObjectName(QStringLiteral("AudioSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("cue"));
    // A cancelled dialog or one with no file gives an empty name, which saveAs treats as no save.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

bool AudioPage::saveAs(QString fileName) {
    // An empty document would be saved as nothing: there is no name to ask for.
    if (!m_doc || m_doc->TrackCount() == 0 || m_doc->TotalSectors() == 0) return false;
    // The name is asked for only when the caller gave none.
    if (fileName.isEmpty()) fileName = askSaveName();
    if (fileName.isEmpty()) return false;
    m_playback.Stop();
    updateButtons();
    TVeltoAudioControl* doc = m_doc.get();
    const std::string cue = fileName.toStdString();
    // The document pointer and the cue path are captured by value, so the worker needs nothing
    // from this frame.
    auto work = [doc, cue](jobs::ConvertJob& job) -> std::uint32_t {
        doc->cancel.store(false);
        // Progress is counted in sectors against the document's total.
        JobLink link{&job, doc, 0, doc->TotalSectors()};
        auto progress = [](TVeltoAudioControl*, void* context, int, std::uint32_t done, std::uint32_t) {
            static_cast<JobLink*>(context)->report(done);
        };
        // The save's return value becomes the form's result code; non-zero is shown as an error.
        return static_cast<std::uint32_t>(doc->SaveBinCue(cue, progress, &link));
    };
    m_jobRunning = true;
    TISOConvertProgressForm form(
        QStringLiteral("Saving ..."),
        QStringLiteral("%1  \u2192  %2")
            .arg(QFileInfo(fileName).fileName(), QFileInfo(qs(TVeltoAudioControl::BinPathFor(cue))).fileName()),
        work, this);
    form.exec();
    m_jobRunning = false;
    doc->cancel.store(false);
    if (form.cancelled()) return false;
    if (form.resultCode() != 0) {
        showError(ResultText(form.resultCode()) + QStringLiteral("\n") + qs(doc->ErrorText()));
        return false;
    }
    // The saved image becomes the document: its tracks now read the BIN file.
    std::unique_ptr<TVeltoAudioControl> opened;
    // The saved image is opened as a new document, which replaces the one that was edited.
    const QString error = openDocument(fileName, opened);
    if (!opened) {
        showError(error);
        return true;  // the image was written; only showing it again failed
    }
    setDocument(std::move(opened), fileName);
    // The window adds the file to the reopen list and then updates its title and status for the
    // new document.
    if (m_hooks.fileOpened) m_hooks.fileOpened(fileName);
    if (m_hooks.documentReplaced) m_hooks.documentReplaced();
    return true;
}

void AudioPage::burnCommand() {
    if (!m_doc || m_doc->TrackCount() == 0) return;
    // The burn reads the tracks on its own thread: nothing else may.
    stop();
    // While set, the window's status refresh does not read the document.
    m_jobRunning = true;
    {
        // The form lives in its own scope, so its destructor, which joins any worker and closes
        // the drives, runs before m_jobRunning is cleared.
        TAudioBurnForm form(*m_doc, this);
        runBurnForm(form);
    }
    m_jobRunning = false;
}

AudioPage::Status AudioPage::status() const {
    Status s;
    const std::uint32_t sectors = m_doc ? m_doc->TotalSectors() : 0;
    // Size in MiB of 2352-byte audio sectors, rounded down: 360000 sectors give 846,720,000 bytes,
    // shown as 807.
    s.capacity = FillFirst(Msg(3, "Total Size: %dM"), "%d", QString::number(std::uint64_t{sectors} * 2352 / 1048576));
    // The sector count is capped to fit the int the gauge takes.
    s.sectors = static_cast<int>(std::min<std::uint32_t>(sectors, INT32_MAX));
    // The gauge's range is 80 minutes of sectors, or the document's length when it is longer, so
    // the value never goes past the range.
    s.maximum = std::max(kCdSectors, s.sectors);
    s.panels[0] = FillFirst(m_playingTimeText, "%s", qs(audio::SectorsText(sectors)));
    s.panels[1] = isPlaying() ? m_playingText : QString();
    s.panels[2] = FillFirst(m_tracksText, "%d", QString::number(m_doc ? m_doc->TrackCount() : 0));
    return s;
}


// --- The main window's side of the audio page ------------------------------

void TISOMakerForm::createAudioPage() {
    AudioPage::Hooks hooks;
    // Through the window's own questions, which tests may replace later.
    hooks.showError = [this](const QString& text) { showError(text); };
    hooks.fileOpened = [this](const QString& fileName) {
        m_reopen.add(fileName);
        rebuildReopenMenu();
    };
    hooks.documentReplaced = [this] {
        // m_markerShown is cleared so that the modified marker can appear in the title once for
        // the new document.
        m_markerShown = false;
        updateTitle();
        refreshStatus();
    };
    // Each edit refreshes the status, which also shows the modified marker.
    hooks.edited = [this] { refreshStatus(); };
    m_audioPage = new AudioPage(std::move(hooks), m_pages);
    m_pages->addWidget(m_audioPage);
}

void TISOMakerForm::createAudioMenu(QMenu* newMenu) {
    QAction* a = newMenu->addAction(ThemeIcon("media-optical-audio", QStyle::SP_DriveCDIcon),
                                    QStringLiteral("Audio CD Image"), this, [this] { newAudioImage(); });
    a->setObjectName(QStringLiteral("AudioCDImage1"));
    m_actions.insert(a->objectName(), a);
}

bool TISOMakerForm::newAudioImage() {
    if (!confirmDiscard()) return false;
    // The new document has no file name and shows the default title.
    showAudioDocument(AudioPage::newDocument(), {});
    return true;
}

void TISOMakerForm::showAudioDocument(std::unique_ptr<audio::TVeltoAudioControl> doc, const QString& fileName) {
    // The data page starts over with an empty image (this also lets the old audio document go).
    setDocument(makeNewDocument());
    // The new audio document is set only after the data page has been replaced.
    m_audioPage->setDocument(std::move(doc), fileName);
    showPage(PageKind::Audio);
    m_markerShown = false;
    updateTitle();
    refreshStatus();
}

bool TISOMakerForm::openAudioImage(const QString& fileName) {
    std::unique_ptr<audio::TVeltoAudioControl> doc;
    const QString error = AudioPage::openDocument(fileName, doc);
    // A failed open leaves the current documents as they were and only shows why.
    if (!doc) {
        showError(error);
        refreshStatus();
        return false;
    }
    showAudioDocument(std::move(doc), fileName);
    // Only an image that opened goes on the reopen list.
    m_reopen.add(fileName);
    rebuildReopenMenu();
    return true;
}

void TISOMakerForm::refreshAudioStatus() {
    // A worker thread reads the tracks; the status waits for it.
    if (m_audioPage->jobRunning()) return;
    const AudioPage::Status s = m_audioPage->status();
    m_capacityLabel->setText(s.capacity);
    m_limitLabel->setText(m_audioLimitText);
    m_gauge->setRange(0, s.maximum);
    m_gauge->setValue(s.sectors);
    for (int i = 0; i < 3; ++i) m_panels[i]->setText(s.panels[i]);
    const audio::TVeltoAudioControl* doc = m_audioPage->document();
    // The title is updated once, when the document first becomes modified; m_markerShown stops
    // later refreshes from updating it again.
    if (doc && doc->Modified() && !m_markerShown) {
        m_markerShown = true;
        updateTitle();
    }
}

}  // namespace orv::ui
