#include <algorithm>

#include "ui/IsoModels.h"
#include "ui/UiText.h"

namespace orv::ui {

IsoListModel::IsoListModel(QObject* parent) : QAbstractTableModel(parent) {}

void IsoListModel::setDirectory(VeltoISONodeTree* dir) {
    m_sortColumn = NameColumn;
    m_order = Qt::AscendingOrder;
    beginResetModel();
    m_dir = dir;
    m_rows.clear();
    if (dir)
        for (const auto& child : dir->Children()) m_rows.push_back(child.get());
    sortRows();
    endResetModel();
}

void IsoListModel::reload() {
    beginResetModel();
    m_rows.clear();
    if (m_dir)
        for (const auto& child : m_dir->Children()) m_rows.push_back(child.get());
    sortRows();
    endResetModel();
}

VeltoISONodeObject* IsoListModel::nodeAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[row] : nullptr;
}

int IsoListModel::rowOf(const VeltoISONodeObject* node) const {
    auto it = std::find(m_rows.begin(), m_rows.end(), node);
    return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

QString IsoListModel::cellText(const VeltoISONodeObject& node, int column) const {
    switch (column) {
    case NameColumn: return QString::fromStdString(node.name);
    case SizeColumn: return GroupThousands(node.size);
    case TypeColumn: return m_types.typeName(node);
    case TimeColumn: return QString::fromStdString(node.DateText());
    case LbaColumn:
        // Items added from disk do not live in the image yet.
        return (node.sourceFlags & isodoc::kSourceNew) ? QString() : QString::number(node.extentLba);
    }
    return {};
}

int IsoListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int IsoListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant IsoListModel::data(const QModelIndex& index, int role) const {
    VeltoISONodeObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole: return cellText(*node, index.column());
    case Qt::EditRole: return QString::fromStdString(node->name);
    case Qt::DecorationRole: return index.column() == NameColumn ? QVariant(m_types.icon(*node)) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return {};
}

QVariant IsoListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const names[] = {"Name", "Size", "Type", "Time", "LBA"};
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(names[section]);
    if (role == Qt::TextAlignmentRole && section == SizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

bool IsoListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    VeltoISONodeObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    if (role != Qt::EditRole || !node || !m_rename) return false;
    if (!m_rename(node, value.toString())) return false;
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    return true;
}

Qt::ItemFlags IsoListModel::flags(const QModelIndex& index) const {
    VeltoISONodeObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    if (!node) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == NameColumn) f |= Qt::ItemIsEditable;
    if (node->IsDirectory()) f |= Qt::ItemIsDropEnabled;
    return f;
}

void IsoListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) return;
    emit layoutAboutToBeChanged();
    QModelIndexList before = persistentIndexList();
    std::vector<VeltoISONodeObject*> nodes;
    for (const QModelIndex& i : before) nodes.push_back(nodeAt(i.row()));
    m_sortColumn = column;
    m_order = order;
    sortRows();
    QModelIndexList after;
    for (int k = 0; k < before.size(); ++k) after << index(rowOf(nodes[k]), before[k].column());
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void IsoListModel::sortRows() {
    const int column = m_sortColumn;
    const bool descending = m_order == Qt::DescendingOrder;
    // Shown texts are computed once per row, not once per comparison.
    std::vector<QString> keys;
    std::unordered_map<const VeltoISONodeObject*, std::size_t> keyOf;
    if (column >= TypeColumn) {
        keys.reserve(m_rows.size());
        for (const auto* n : m_rows) {
            keyOf[n] = keys.size();
            keys.push_back(cellText(*n, column));
        }
    }
    auto compare = [&](const VeltoISONodeObject* a, const VeltoISONodeObject* b) -> int {
        if (column == NameColumn) return a->name.compare(b->name);
        if (column == SizeColumn) return a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
        return keys[keyOf[a]].compare(keys[keyOf[b]]);
    };
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const VeltoISONodeObject* a, const VeltoISONodeObject* b) {
        if (a->IsDirectory() != b->IsDirectory()) return a->IsDirectory();  // directories first, either way
        int c = compare(a, b);
        return descending ? c > 0 : c < 0;
    });
}

QStringList IsoListModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kInternalFormat)};
}

QMimeData* IsoListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<VeltoISONodeObject*> nodes;
    std::vector<int> rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int r : rows) nodes.push_back(nodeAt(r));
    return nodes.empty() ? nullptr : new NodeMimeData(std::move(nodes), m_extractor);
}

bool IsoListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex& parent) {
    VeltoISONodeObject* node = parent.isValid() ? nodeAt(parent.row()) : nullptr;
    VeltoISONodeTree* target = node && node->IsDirectory() ? static_cast<VeltoISONodeTree*>(node) : m_dir;
    return target && m_drop && m_drop(data, action, target);
}

}  // namespace orv::ui
