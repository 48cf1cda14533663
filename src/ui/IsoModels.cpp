/*
 * Provides the pieces shared by the image views: a node's display name, drag data that extracts
 * files only when they are asked for, a cache of type names and icons, and the folder tree model
 * of a data image. ImageItemDrag offers file URLs plus two internal formats that carry the process
 * id. FileTypeCache builds an entry the first time a directory or an extension is asked for, then
 * reuses it. IsoTreeModel lists subfolders through its row cache with listSubdirs and drops that
 * cache on each setDocument or reload.
 */
#include "ui/IsoModels.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "ui/UiText.h"

namespace orv::ui {

QString NodeName(const VeltoISONodeObject& node) {
    // Only the root of a document can show the volume label.
    if (!node.parent && node.document) {
        // The label is stored padded with blanks to its field length.
        QString label = QString::fromStdString(node.document->volumeLabel);
        while (label.endsWith(QLatin1Char(' '))) label.chop(1);
        // A label that is all blanks falls back to the node's own name.
        if (!label.isEmpty()) return label;
    }
    return QString::fromStdString(node.name);
}

// ---- drag data ----

QStringList ImageItemDrag::formats() const {
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kInternalFormat), QString::fromLatin1(kOrvantaFormat)};
}

bool ImageItemDrag::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant ImageItemDrag::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QLatin1String(kInternalFormat) || mimeType == QLatin1String(kOrvantaFormat))
        return QByteArray::number(QCoreApplication::applicationPid());
    if (mimeType != QLatin1String("text/uri-list")) return {};
    // While the drag still moves, a target asking for the files gets none.
    if (QGuiApplication::mouseButtons() & Qt::LeftButton) return {};
    // Extraction runs at most once per drag object, and later requests reuse m_urls, even an empty
    // result.
    if (!m_extracted) {
        m_extracted = true;
        m_urls = extractFiles();
    }
    // Text types get one encoded URL per line, each ended by CRLF. Any other type gets a list of
    // QUrl.
    if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString) {
        QByteArray text;
        for (const QUrl& u : m_urls) text += u.toEncoded() + "\r\n";
        return text;
    }
    QVariantList list;
    for (const QUrl& u : m_urls) list << u;
    return list;
}

// ---- type names and icons ----

static QIcon fadedIcon(const QIcon& icon) {
    QIcon out;
    // Makes a faded pixmap at 16, 22 and 32 pixels.
    for (int size : {16, 22, 32}) {
        QPixmap src = icon.pixmap(size, size);
        QPixmap dst(src.size());
        dst.fill(Qt::transparent);
        QPainter p(&dst);
        p.setOpacity(0.5);  // hidden items: blended half with the background
        p.drawPixmap(0, 0, src);
        p.end();
        out.addPixmap(dst);
    }
    return out;
}

const FileTypeCache::Entry& FileTypeCache::entry(bool directory, const QString& extension) {
    if (directory) {
        // The directory entry is built on its first request and reused after that.
        if (!m_haveDirectory) {
            m_directory.name = Msg(5, "Directory");
            m_directory.icon = ThemeIcon("folder", QStyle::SP_DirIcon);
            m_directory.faded = fadedIcon(m_directory.icon);
            m_haveDirectory = true;
        }
        return m_directory;
    }
    // Lower case makes "TXT" and "txt" share one entry.
    const QString ext = extension.toLower();
    auto it = m_byExtension.find(ext);
    if (it != m_byExtension.end()) return *it;
    static const QMimeDatabase db;
    // The "x." prefix makes a file name from the extension so the lookup can match by extension
    // alone: "pdf" becomes "x.pdf".
    QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    Entry e;
    e.name = type.comment();
    // Tries the type's theme icon, then its generic icon, and finally the style's plain file icon.
    e.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (e.icon.isNull()) e.icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    e.faded = fadedIcon(e.icon);
    return *m_byExtension.insert(ext, e);
}

QString FileTypeCache::typeName(bool directory, const QString& extension) {
    return entry(directory, extension).name;
}

QIcon FileTypeCache::icon(bool directory, const QString& extension, bool hidden) {
    const Entry& e = entry(directory, extension);
    return hidden ? e.faded : e.icon;
}

QString FileTypeCache::typeName(const VeltoISONodeObject& node) {
    return typeName(node.IsDirectory(), QString::fromStdString(node.Extension()));
}

QIcon FileTypeCache::icon(const VeltoISONodeObject& node) {
    return icon(node.IsDirectory(), QString::fromStdString(node.Extension()), node.IsHidden());
}

// ---- folder tree ----

IsoTreeModel::IsoTreeModel(QObject* parent) : FolderTreeModel(&listSubdirs, parent) {}

void IsoTreeModel::setDocument(VeltoISOControl* doc) {
    beginResetModel();
    m_doc = doc;
    m_rows.clear();
    endResetModel();
}

void IsoTreeModel::reload() { setDocument(m_doc); }

void IsoTreeModel::listSubdirs(const VeltoISONodeTree& dir, std::vector<VeltoISONodeTree*>& out) {
    for (const auto& child : dir.Children())
        if (child->IsDirectory()) out.push_back(static_cast<VeltoISONodeTree*>(child.get()));
}

bool IsoTreeModel::hasChildren(const QModelIndex& parent) const {
    // The hidden top level has one child, the image root, when a document with a root is set.
    if (!parent.isValid()) return m_doc && m_doc->root;
    VeltoISONodeTree* dir = dirAt(parent);
    // Once a folder's rows are listed, the answer comes from that list.
    if (const auto* rows = m_rows.listed(dir)) return !rows->empty();
    // Cheap test without building the row list of a large directory.
    return std::any_of(dir->Children().begin(), dir->Children().end(),
                       [](const auto& c) { return c->IsDirectory(); });
}

QVariant IsoTreeModel::data(const QModelIndex& index, int role) const {
    VeltoISONodeTree* dir = dirAt(index);
    if (!dir) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) return NodeName(*dir);
    if (role == Qt::DecorationRole)
        return dir->parent ? m_types.icon(*dir) : ThemeIcon("media-optical", QStyle::SP_DriveCDIcon);
    return {};
}

QMimeData* IsoTreeModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<VeltoISONodeObject*> nodes = draggedDirs<VeltoISONodeObject>(indexes);
    return nodes.empty() ? nullptr : new NodeMimeData(std::move(nodes), m_extractor);
}

bool IsoTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex& parent) {
    VeltoISONodeTree* target = dirAt(parent);
    // A drop on empty space goes into the image root.
    if (!target && m_doc) target = m_doc->root.get();
    return target && m_drop && m_drop(data, action, target);
}

}  // namespace orv::ui
