#include "ui/DiskImageModels.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyle>
#include <algorithm>

#include "ui/UiText.h"

namespace orv::ui {
namespace {

QString nameOf(const VeltoDIObject& node) { return QString::fromStdString(node.name); }

QString extensionOf(const VeltoDIObject& node) { return QString::fromStdString(node.extension); }

}  // namespace

// ---- drag data ----

DiNodeMimeData::DiNodeMimeData(std::vector<VeltoDIObject*> nodes, Extractor extractor)
    : m_nodes(std::move(nodes)), m_extractor(std::move(extractor)) {}

QStringList DiNodeMimeData::formats() const {
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kInternalFormat), QString::fromLatin1(kOrvantaFormat)};
}

bool DiNodeMimeData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant DiNodeMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QLatin1String(kInternalFormat) || mimeType == QLatin1String(kOrvantaFormat))
        return QByteArray::number(QCoreApplication::applicationPid());
    if (mimeType != QLatin1String("text/uri-list")) return {};
    // While the drag still moves, a target asking for the files gets none.
    if (QGuiApplication::mouseButtons() & Qt::LeftButton) return {};
    if (!m_extracted && m_extractor) {
        m_extracted = true;
        m_urls = m_extractor(m_nodes);
    }
    if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString) {
        QByteArray text;
        for (const QUrl& u : m_urls) text += u.toEncoded() + "\r\n";
        return text;
    }
    QVariantList list;
    for (const QUrl& u : m_urls) list << u;
    return list;
}

// ---- folder tree ----

DiTreeModel::DiTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void DiTreeModel::setDocument(VeltoDIControl* doc) {
    beginResetModel();
    m_doc = doc;
    m_rows.clear();
    endResetModel();
}

void DiTreeModel::reload() { setDocument(m_doc); }

void DiTreeModel::listSubdirs(const VeltoDIObject& dir, std::vector<VeltoDIObject*>& out) {
    for (const auto& child : dir.children)
        if (child->IsDirectory()) out.push_back(child.get());
}

VeltoDIObject* DiTreeModel::dirAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<VeltoDIObject*>(index.internalPointer()) : nullptr;
}

QModelIndex DiTreeModel::indexOf(const VeltoDIObject* dir) const {
    if (!dir || !m_doc) return {};
    int row = rowOf(dir);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<VeltoDIObject*>(dir));
}

QModelIndex DiTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!m_doc || !m_doc->root || column != 0 || row < 0) return {};
    if (!parent.isValid()) return row == 0 ? createIndex(0, 0, m_doc->root.get()) : QModelIndex();
    const auto& list = subdirs(dirAt(parent));
    return row < static_cast<int>(list.size()) ? createIndex(row, 0, list[row]) : QModelIndex();
}

QModelIndex DiTreeModel::parent(const QModelIndex& child) const {
    VeltoDIObject* dir = dirAt(child);
    return dir && dir->parent ? indexOf(dir->parent) : QModelIndex();
}

int DiTreeModel::rowCount(const QModelIndex& parent) const {
    if (!m_doc || !m_doc->root) return 0;
    if (!parent.isValid()) return 1;
    return static_cast<int>(subdirs(dirAt(parent)).size());
}

int DiTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool DiTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return m_doc && m_doc->root;
    const VeltoDIObject* dir = dirAt(parent);
    return std::any_of(dir->children.begin(), dir->children.end(), [](const auto& c) { return c->IsDirectory(); });
}

QVariant DiTreeModel::data(const QModelIndex& index, int role) const {
    VeltoDIObject* dir = dirAt(index);
    if (!dir) return {};
    // The root shows the volume label; editing it edits the label.
    if (role == Qt::DisplayRole) return nameOf(*dir);
    if (role == Qt::EditRole) return dir->parent ? nameOf(*dir) : QString::fromStdString(m_doc->label);
    if (role == Qt::DecorationRole)
        return dir->parent ? m_types.icon(true, {}, dir->IsHidden()) : ThemeIcon("media-floppy", QStyle::SP_DriveFDIcon);
    return {};
}

bool DiTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    VeltoDIObject* dir = dirAt(index);
    if (role != Qt::EditRole || !dir || !m_rename) return false;
    if (!m_rename(dir, value.toString())) return false;
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags DiTreeModel::flags(const QModelIndex& index) const {
    VeltoDIObject* dir = dirAt(index);
    if (!dir) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled;
    if (dir->parent) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList DiTreeModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kInternalFormat)};
}

QMimeData* DiTreeModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<VeltoDIObject*> nodes;
    for (const QModelIndex& i : indexes)
        if (VeltoDIObject* d = dirAt(i); d && d->parent) nodes.push_back(d);
    return nodes.empty() ? nullptr : new DiNodeMimeData(std::move(nodes), m_extractor);
}

bool DiTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) {
    VeltoDIObject* target = dirAt(parent);
    if (!target && m_doc) target = m_doc->root.get();
    return target && m_drop && m_drop(data, target);
}

// ---- list of a folder ----

DiListModel::DiListModel(QObject* parent) : QAbstractTableModel(parent) {}

void DiListModel::fillRows() {
    m_rows.clear();
    if (m_dir)
        for (const auto& child : m_dir->children) m_rows.push_back(child.get());
    sortRows();
}

void DiListModel::setDirectory(VeltoDIObject* dir) {
    m_sortColumn = NameColumn;
    m_order = Qt::AscendingOrder;
    beginResetModel();
    m_dir = dir;
    fillRows();
    endResetModel();
}

void DiListModel::reload() {
    beginResetModel();
    fillRows();
    endResetModel();
}

VeltoDIObject* DiListModel::nodeAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[row] : nullptr;
}

int DiListModel::rowOf(const VeltoDIObject* node) const {
    auto it = std::find(m_rows.begin(), m_rows.end(), node);
    return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

QString DiListModel::cellText(const VeltoDIObject& node, int column) const {
    switch (column) {
    case NameColumn: return nameOf(node);
    case SizeColumn: return GroupThousands(node.size);
    case TypeColumn: return m_types.typeName(node.IsDirectory(), extensionOf(node));
    case TimeColumn: return QString::fromStdString(node.dateText);
    }
    return {};
}

int DiListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DiListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant DiListModel::data(const QModelIndex& index, int role) const {
    VeltoDIObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole: return cellText(*node, index.column());
    case Qt::EditRole: return nameOf(*node);
    case Qt::DecorationRole:
        // Hidden items are drawn dimmed.
        return index.column() == NameColumn
                   ? QVariant(m_types.icon(node->IsDirectory(), extensionOf(*node), node->IsHidden()))
                   : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return {};
}

QVariant DiListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const names[] = {"Name", "Size", "Type", "Time"};
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(names[section]);
    if (role == Qt::TextAlignmentRole && section == SizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

bool DiListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    VeltoDIObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    if (role != Qt::EditRole || !node || !m_rename) return false;
    if (!m_rename(node, value.toString())) return false;
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    return true;
}

Qt::ItemFlags DiListModel::flags(const QModelIndex& index) const {
    VeltoDIObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    if (!node) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == NameColumn) f |= Qt::ItemIsEditable;
    if (node->IsDirectory()) f |= Qt::ItemIsDropEnabled;
    return f;
}

void DiListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) return;
    emit layoutAboutToBeChanged();
    QModelIndexList before = persistentIndexList();
    std::vector<VeltoDIObject*> nodes;
    for (const QModelIndex& i : before) nodes.push_back(nodeAt(i.row()));
    m_sortColumn = column;
    m_order = order;
    sortRows();
    QModelIndexList after;
    for (int k = 0; k < before.size(); ++k) after << index(rowOf(nodes[k]), before[k].column());
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void DiListModel::sortRows() {
    const int column = m_sortColumn;
    const bool descending = m_order == Qt::DescendingOrder;
    auto compare = [&](const VeltoDIObject* a, const VeltoDIObject* b) -> int {
        if (column == NameColumn) return a->name.compare(b->name);
        if (column == SizeColumn) return a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
        return cellText(*a, column).compare(cellText(*b, column));
    };
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const VeltoDIObject* a, const VeltoDIObject* b) {
        if (a->IsDirectory() != b->IsDirectory()) return a->IsDirectory();  // folders first, either way
        int c = compare(a, b);
        return descending ? c > 0 : c < 0;
    });
}

QStringList DiListModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kInternalFormat)};
}

QMimeData* DiListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<int> rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<VeltoDIObject*> nodes;
    for (int r : rows) nodes.push_back(nodeAt(r));
    return nodes.empty() ? nullptr : new DiNodeMimeData(std::move(nodes), m_extractor);
}

bool DiListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) {
    VeltoDIObject* node = parent.isValid() ? nodeAt(parent.row()) : nullptr;
    VeltoDIObject* target = node && node->IsDirectory() ? node : m_dir;
    return target && m_drop && m_drop(data, target);
}

}  // namespace orv::ui
