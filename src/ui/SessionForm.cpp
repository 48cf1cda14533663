/*
 * Shows the tracks of a cue sheet grouped under their sessions, and lets the user pick a session
 * to open or copy an audio track to a WAV file. SessionCallback is the entry from the open: it
 * skips the dialog when all tracks share one session. Otherwise it builds the form, installs a
 * multi-file sector reader when needed, and writes the chosen session back. Each tree item carries
 * its session number and track index in custom roles, from which selectionChanged enables OK on
 * session nodes and Extract Audio on audio tracks.
 */
#include "ui/SessionForm.h"

#include <algorithm>

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "containers/CueAudioTrack.h"
#include "containers/VeltoCUEFile.h"
#include "ui/UiText.h"

namespace orv::ui {
namespace {

// These item data roles lie above Qt::UserRole so they do not collide with Qt's own roles.
constexpr int kSessionRole = Qt::UserRole + 1;
constexpr int kTrackRole = Qt::UserRole + 2;  // index in the track list, -1 on a session node

// This is the progress callback of the WAV copy, and its context is the dialog's bar. Processing
// events lets the bar repaint while the copy runs on the GUI thread. It returns true on every
// call.
bool showProgress(int percent, void* context) {
    static_cast<QProgressBar*>(context)->setValue(percent);
    QApplication::processEvents();
    return true;
}

}  // namespace

TISOMultiSelForm::TISOMultiSelForm(const std::vector<containers::_CUE_TRACK_INFO>& tracks, std::uint32_t binSectors,
                                   platform::HostFile* bin, QWidget* parent)
    : QDialog(parent), m_tracks(tracks), m_binSectors(binSectors), m_bin(bin) {
    setObjectName(QStringLiteral("ISOMultiSelForm"));
    DeclareTexts(this, {{"wavDialogTitle", "Save audio track to wave file"}});
    setWindowTitle(QStringLiteral("Select session from  multiple session image file."));
    m_model = new QStandardItemModel(this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("SessionTreeView"));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setMinimumSize(480, 200);  // a track line is long
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OkBtn"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBitBtn"));
    m_extract = new QPushButton(QStringLiteral("Extract Audio"), this);
    m_extract->setObjectName(QStringLiteral("ExtractBtn"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ExtractProgressBar"));
    m_progress->setRange(0, 100);
    m_progress->hide();
    // Both buttons stay disabled until selectionChanged sees a current item.
    m_ok->setEnabled(false);
    m_extract->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_extract);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
    resize(520, 320);

    buildTree();
    // The buttons follow the current index, which okClicked and extractAudio also read, rather
    // than the selection.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TISOMultiSelForm::selectionChanged);
    connect(m_tree, &QTreeView::doubleClicked, this, &TISOMultiSelForm::okClicked);
    connect(m_ok, &QPushButton::clicked, this, &TISOMultiSelForm::okClicked);
    connect(cancel, &QPushButton::clicked, this, &TISOMultiSelForm::reject);
    connect(m_extract, &QPushButton::clicked, this, &TISOMultiSelForm::extractAudio);
}

void TISOMultiSelForm::buildTree() {
    QStandardItem* sessionItem = nullptr;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        const auto& t = m_tracks[i];
        // A session node starts at the first track and whenever the session number differs from
        // the previous track's. The null check makes the first track start one even when its
        // number equals the initial 0. Sessions 1, 1, 2 give two nodes: the first holds tracks 0
        // and 1, the second holds track 2.
        if (!sessionItem || t.sessionNumber != previous) {
            sessionItem = new QStandardItem(QString::fromStdString(containers::CueSessionText(t.sessionNumber)));
            sessionItem->setData(t.sessionNumber, kSessionRole);
            sessionItem->setData(-1, kTrackRole);
            m_model->appendRow(sessionItem);
            previous = t.sessionNumber;
        }
        // CueTrackText is given the whole list and the BIN's sector count rather than only this
        // track.
        auto* item = new QStandardItem(QString::fromStdString(containers::CueTrackText(m_tracks, i, m_binSectors)));
        item->setData(t.sessionNumber, kSessionRole);
        item->setData(static_cast<int>(i), kTrackRole);
        sessionItem->appendRow(item);
    }
    m_tree->expandAll();
}

void TISOMultiSelForm::selectionChanged() {
    const QModelIndex current = m_tree->currentIndex();
    const int track = current.isValid() ? current.data(kTrackRole).toInt() : -1;
    const bool onSession = current.isValid() && track < 0;
    m_ok->setEnabled(onSession);
    // m_tracks[track] is read only when track is not negative, that is, on a track node.
    m_extract->setEnabled(track >= 0 && m_tracks[track].mode == containers::CueTrackMode::Audio);
}

void TISOMultiSelForm::okClicked() {
    const QModelIndex current = m_tree->currentIndex();
    // Only a session can be opened; on a track the dialog stays.
    if (!current.isValid() || current.data(kTrackRole).toInt() >= 0) return;
    m_session = current.data(kSessionRole).toUInt();
    accept();
}

QString TISOMultiSelForm::chooseWavName() {
    if (askWavName) return askWavName();
    QFileDialog dialog(this, OwnText(this, "wavDialogTitle"), QString(),
                       DialogFilter(QStringLiteral("Wave file(*.wav)|*.wav|All Files(*.*)|*.*")));
    dialog.setObjectName(QStringLiteral("AudioSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
}

void TISOMultiSelForm::extractAudio() {
    const QModelIndex current = m_tree->currentIndex();
    const int track = current.isValid() ? current.data(kTrackRole).toInt() : -1;
    // The copy needs either the raw-sector reader or the BIN, and readSector is used when it is
    // set. A length of zero or less returns before any name is asked.
    if (track < 0 || (!m_bin && !readSector) || m_tracks[track].mode != containers::CueTrackMode::Audio) return;
    const std::int64_t length = containers::CueTrackLength(m_tracks, track, m_binSectors);
    if (length <= 0) return;
    const QString name = chooseWavName();
    if (name.isEmpty()) return;
    m_progress->setValue(0);
    m_progress->show();
    // Extract stays disabled during the copy, and selectionChanged sets it again afterwards from
    // the current item.
    m_extract->setEnabled(false);
    // A failed copy ends early and leaves the partial file, as a user of a
    // damaged BIN would want what could be read.
    if (readSector)
        containers::ExtractAudioTrackToWav(readSector, m_tracks[track].startSector, length, name.toStdString(),
                                           showProgress, m_progress);
    else
        containers::ExtractAudioTrackToWav(*m_bin, m_tracks[track].startSector, length, name.toStdString(),
                                           showProgress, m_progress);
    m_progress->hide();
    selectionChanged();
}

int TISOMultiSelForm::SessionCallback(containers::VeltoFile* container, int, platform::HostFile* bin,
                                      std::uint32_t* session, void* context) {
    auto* cue = dynamic_cast<containers::VeltoCUEFile*>(container);
    // Returning 0 without touching *session lets the open go on with its proposed session when the
    // container is not a cue sheet or no session pointer was given.
    if (!cue || !session) return 0;
    // Nothing to choose with one session: open it without asking.
    const auto& tracks = cue->Tracks();
    // all_of is also true for an empty track list, so no tracks skip the dialog too.
    if (std::all_of(tracks.begin(), tracks.end(),
                    [&](const auto& t) { return t.sessionNumber == tracks.front().sessionNumber; }))
        return 0;  // the proposed session is that one
    // The open runs under a wait cursor; the choice is the user's to make.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    TISOMultiSelForm form(cue->Tracks(), cue->TotalSectors(), bin, static_cast<QWidget*>(context));
    // More than one part means the tracks are spread over several files, so the copy reads through
    // the cue's ReadRawSector instead of the one BIN.
    if (cue->Parts().size() > 1)
        form.readSector = [cue](std::uint32_t sector, std::uint8_t* out) { return cue->ReadRawSector(sector, out); };
    const int result = form.exec();
    QApplication::restoreOverrideCursor();
    // 1 tells the open that the user cancelled, and *session stays untouched.
    if (result != QDialog::Accepted) return 1;
    *session = form.session();
    return 0;
}

}  // namespace orv::ui
