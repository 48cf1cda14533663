// The Video CD page's track list model and its scanning window "Scanning ...".
#include "ui/VcdPage.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/UiText.h"

namespace orv::ui {
namespace {

// The file name after the last separator of either kind: sources of an
// image carry names like "MPEGAV\AVSEQ01.DAT".
QString titleOf(const std::string& path) {
    const QString p = QString::fromStdString(path);
    const qsizetype cut = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
    return p.mid(cut + 1);
}

}  // namespace

// ---- track list ----

void VcdTrackModel::setDocument(const TVeltoVCDControl* doc) {
    beginResetModel();
    m_doc = doc;
    endResetModel();
}

void VcdTrackModel::reload() {
    beginResetModel();
    endResetModel();
}

int VcdTrackModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_doc ? 0 : static_cast<int>(m_doc->SourceCount());
}

int VcdTrackModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString VcdTrackModel::cellText(int row, int column) const {
    const TVeltoMPEGSource* s = m_doc ? m_doc->Source(static_cast<std::size_t>(row)) : nullptr;
    if (!s) return {};
    switch (column) {
    case TrackColumn: return QString::number(row + 1);
    case TitleColumn: return titleOf(s->name);
    case DurationColumn: return QString::fromStdString(s->FormatDuration());
    case PauseColumn: return QString::fromStdString(m_doc->PregapText());
    case SizeColumn: return QStringLiteral("%1 x %2").arg(s->width).arg(s->height);
    default: return {};
    }
}

QVariant VcdTrackModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return cellText(index.row(), index.column());
    if (role == Qt::ToolTipRole && index.column() == TitleColumn && m_doc)
        return QString::fromStdString(m_doc->Source(static_cast<std::size_t>(index.row()))->name);
    if (role == Qt::TextAlignmentRole && index.column() != TitleColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant VcdTrackModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    // Headers line up with their column's texts.
    if (role == Qt::TextAlignmentRole && section != TitleColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    static const char* const names[] = {"Track", "Title", "Duration", "Pause", "Size"};
    return section >= 0 && section < ColumnCount ? m_titles.text(section, names[section]) : QVariant();
}

bool VcdTrackModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    return m_titles.set(*this, section, orientation, value, role, ColumnCount);
}

Qt::ItemFlags VcdTrackModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QStringList VcdTrackModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

Qt::DropActions VcdTrackModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }

QStringList DroppedLocalFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isFile()) files << path;
    }
    return files;
}

bool VcdTrackModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
    return m_doc && m_drop && !DroppedLocalFiles(data).isEmpty();
}

bool VcdTrackModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // The files are scanned and added after the drop has returned to the
    // source: a modal window inside the drop would hold the desktop's drag.
    const QStringList files = DroppedLocalFiles(data);
    QMetaObject::invokeMethod(this, [this, files] { m_drop(files); }, Qt::QueuedConnection);
    return true;
}

// ---- scanning window ----

TVCDTrackAddForm::TVCDTrackAddForm(TVeltoVCDControl& doc, QStringList paths, QWidget* parent)
    : QDialog(parent), m_doc(doc), m_paths(std::move(paths)) {
    m_tracks = static_cast<int>(m_paths.size());
    build();
}

TVCDTrackAddForm::TVCDTrackAddForm(TVeltoVCDControl& doc, int tracks, std::function<std::uint32_t()> open,
                                   QWidget* parent)
    : QDialog(parent), m_doc(doc), m_tracks(tracks), m_open(std::move(open)) {
    build();
}

TVCDTrackAddForm::~TVCDTrackAddForm() {
    if (m_thread.joinable()) {
        m_cancel.store(true);
        m_thread.join();
    }
}

void TVCDTrackAddForm::build() {
    setObjectName(QStringLiteral("VCDTrackAddForm"));
    setWindowTitle(QStringLiteral("Scanning ..."));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);
    auto* status = new QLabel(QStringLiteral("Status:"), this);
    m_trackStatus = new QLabel(this);
    m_trackStatus->setObjectName(QStringLiteral("TrackStatusLabel"));
    m_trackStatus->setMinimumWidth(360);
    m_trackGauge = new QProgressBar(this);
    m_trackGauge->setObjectName(QStringLiteral("TrackScanGauge"));
    m_trackGauge->setRange(0, 100);
    m_trackGauge->setValue(0);
    auto* current = new QLabel(QStringLiteral("Current:"), this);
    m_files = new QLabel(this);
    m_files->setObjectName(QStringLiteral("FilesLabel"));
    m_fileGauge = new QProgressBar(this);
    m_fileGauge->setObjectName(QStringLiteral("FileGauge"));
    m_fileGauge->setRange(0, std::max(1, m_tracks));
    m_fileGauge->setValue(0);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("CancelBtn"));
    auto* grid = new QGridLayout;
    grid->addWidget(status, 0, 0);
    grid->addWidget(m_trackStatus, 0, 1);
    grid->addWidget(m_trackGauge, 1, 0, 1, 2);
    grid->addWidget(current, 2, 0);
    grid->addWidget(m_files, 2, 1);
    grid->addWidget(m_fileGauge, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    setMinimumWidth(460);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        m_cancel.store(true);
        m_cancelButton->setEnabled(false);
    });
    show(0, 0);
}

void TVCDTrackAddForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_started) return;
    m_started = m_running = true;
    m_thread = std::thread([this] {
        if (m_open) {
            // The document hands its callback to each track it scans.
            const vcd::VcdCallback oldCallback = m_doc.callback;
            void* const oldOwner = m_doc.callbackOwner;
            m_doc.callback = &TVCDTrackAddForm::progress;
            m_doc.callbackOwner = this;
            m_result = static_cast<int>(m_open());
            m_doc.callback = oldCallback;
            m_doc.callbackOwner = oldOwner;
        } else {
            addFiles();
        }
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
    });
}

// Worker thread: each file is opened, scanned and handed to the document,
// which then owns it; the first failure or a cancel stops the run.
void TVCDTrackAddForm::addFiles() {
    for (int i = 0; i < m_paths.size(); ++i) {
        m_index = i;
        if (m_cancel.load()) {
            m_result = static_cast<int>(vcd::MpegResult::Cancelled);
            return;
        }
        post(i, 100, 0);
        auto source = std::make_unique<TVeltoMPEGSource>();
        vcd::MpegResult r = source->OpenFile(m_paths[i].toStdString());
        if (r == vcd::MpegResult::Success) {
            source->callback = &TVCDTrackAddForm::progress;
            source->callbackOwner = this;
            r = source->Scan();
            source->callback = nullptr;
            source->callbackOwner = nullptr;
        }
        if (r != vcd::MpegResult::Success) {
            m_result = static_cast<int>(r);
            if (source->Refusal().issue != vcd::MpegIssue::None)
                m_reason = QString::fromStdString(vcd::MpegNoteText(source->Refusal()));
            return;
        }
        if (m_doc.AddSource(source) < 0) {
            m_result = -1;  // refused by the document (a full disc)
            m_reason = QString::fromStdString(m_doc.LastError());
            return;
        }
    }
    m_index = static_cast<int>(m_paths.size());
    m_result = 0;
}

int TVCDTrackAddForm::progress(vcd::TVeltoVCDObject* object, int kind, std::uint64_t total, std::uint64_t done) {
    auto* self = static_cast<TVCDTrackAddForm*>(object->callbackOwner);
    if (kind != vcd::kVcdProgressBytes) return self->m_cancel.load() ? 1 : 0;
    if (self->m_open && object != self->m_lastObject) {
        // Another track's scan has begun.
        if (self->m_lastObject) ++self->m_index;
        self->m_lastObject = object;
    }
    self->post(self->m_index, total, done);
    return self->m_cancel.load() ? 1 : 0;
}

void TVCDTrackAddForm::post(int index, std::uint64_t total, std::uint64_t done) {
    const int percent = total ? static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
    const int key = index * 101 + percent;
    if (m_shownKey.exchange(key) == key) return;
    QMetaObject::invokeMethod(this, [this, index, percent] { show(index, percent); }, Qt::QueuedConnection);
}

void TVCDTrackAddForm::show(int index, int percent) {
    m_trackGauge->setValue(percent);
    m_files->setText(FillFirst(FillFirst(m_filesText, "%d", QString::number(index)), "%d", QString::number(m_tracks)));
    m_fileGauge->setValue(std::min(index, std::max(1, m_tracks)));
    if (m_open) m_trackStatus->setText(FillFirst(m_scanningTrackText, "%d", QString::number(index + 1)));
    else if (index < m_paths.size()) {
        // A long path is cut in its middle rather than widening the window.
        const QString text = FillFirst(m_scanningFileText, "%s", m_paths[index]);
        m_trackStatus->setText(m_trackStatus->fontMetrics().elidedText(text, Qt::ElideMiddle, 420));
        m_trackStatus->setToolTip(m_paths[index]);
    }
}

void TVCDTrackAddForm::finish() {
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
    accept();
}

void TVCDTrackAddForm::closeEvent(QCloseEvent* event) {
    if (!m_running) return QDialog::closeEvent(event);
    event->ignore();
}

void TVCDTrackAddForm::reject() {
    // Escape asks to stop; the window closes when the worker has.
    if (m_running) {
        m_cancel.store(true);
        m_cancelButton->setEnabled(false);
    } else {
        QDialog::reject();
    }
}

}  // namespace orv::ui
