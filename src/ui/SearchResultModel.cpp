/*
 * Keeps search hits as rows of cached texts for a table view. Hits arrive through append, and fill
 * copies a row's texts out of its node. removeNodes and keepOnly drop rows through removeIf, which
 * signals one run of neighbouring rows at a time. Once a sort column is set, append and keepOnly
 * apply it again, and sort moves persistent indexes by node so selections follow their rows.
 * Renames go through the installed rename handler, and drags go through NodeMimeData with the
 * installed extractor.
 */
#include <algorithm>
#include <unordered_map>

#include "ui/SearchForm.h"
#include "ui/UiText.h"

namespace orv::ui {

SearchResultModel::SearchResultModel(QObject* parent) : QAbstractTableModel(parent) {}

// Copies every shown text and sort key out of the node but leaves the location to the caller.
// Directories get an empty size text, so their size cell stays blank, while size still holds the
// number used for sorting.
void SearchResultModel::fill(Row& row) const {
    const VeltoISONodeObject& n = *row.node;
    row.directory = n.IsDirectory();
    row.system = n.IsSystemObject();
    row.size = n.size;
    row.name = QString::fromStdString(n.name);
    row.sizeText = row.directory ? QString() : GroupThousands(n.size);
    row.type = m_types.typeName(n);
    row.icon = m_types.icon(n);
    row.time = QString::fromStdString(n.DateText());
}

void SearchResultModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// An empty batch returns here because its insert range would end one row before it starts. With 3
// rows and 2 hits, rows 3 to 4 are announced before the pushes.
void SearchResultModel::append(const std::vector<std::pair<VeltoISONodeObject*, std::string>>& hits) {
    if (hits.empty()) return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(hits.size()) - 1);
    for (const auto& [node, location] : hits) {
        Row row;
        row.node = node;
        row.location = QString::fromStdString(location);
        fill(row);
        m_rows.push_back(std::move(row));
    }
    endInsertRows();
    // Hits arriving while a column is sorted take their place in that order.
    if (m_sortColumn >= 0) sort(m_sortColumn, m_order);
}

// Working from the end keeps the indexes of rows not yet visited valid after each erase. For
// example, with six rows of which rows 1, 2 and 4 are doomed, row 4 is removed alone first and
// then rows 1 to 2, giving two signals. Returns whether any row went.
bool SearchResultModel::removeIf(const std::function<bool(const Row&)>& doomed) {
    bool removed = false;
    // From the end, one signal per run of neighbouring rows.
    for (int end = static_cast<int>(m_rows.size()); end > 0;) {
        if (!doomed(m_rows[end - 1])) {
            --end;
            continue;
        }
        int begin = end - 1;
        while (begin > 0 && doomed(m_rows[begin - 1])) --begin;
        beginRemoveRows({}, begin, end - 1);
        m_rows.erase(m_rows.begin() + begin, m_rows.begin() + end);
        endRemoveRows();
        removed = true;
        end = begin;
    }
    return removed;
}

void SearchResultModel::removeNodes(const std::vector<VeltoISONodeObject*>& nodes) {
    const std::unordered_set<const VeltoISONodeObject*> going(nodes.begin(), nodes.end());
    // The nodes are still linked: a row goes when it or one of its directories goes.
    std::unordered_map<const VeltoISONodeObject*, bool> verdict;
    removeIf([&](const Row& row) {
        // A node's verdict is worked out the first time its row is met, by climbing the parent
        // chain until a going node is found or the root is passed. Later rows of the same node
        // reuse it.
        auto [it, fresh] = verdict.try_emplace(row.node, false);
        if (fresh)
            for (const VeltoISONodeObject* p = row.node; p && !it->second; p = p->parent)
                it->second = going.count(p) > 0;
        return it->second;
    });
}

void SearchResultModel::keepOnly(const std::unordered_set<const VeltoISONodeObject*>& live) {
    // Only addresses are compared: a node that is not live may be freed already.
    removeIf([&](const Row& row) { return !live.count(row.node); });
    // With no rows left there is nothing to refresh, and the dataChanged range below would ask for
    // row -1.
    if (m_rows.empty()) return;
    // Names and sizes may have changed with the edit.
    for (Row& row : m_rows) {
        fill(row);
        // The location is rebuilt from the node's current parent, since after the edit the node
        // may sit under another path.
        row.location = QString::fromStdString(isodoc::GetNodePath(row.node->parent, false));
    }
    emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    // Refreshed names or sizes can break the order, so the active sort runs again.
    if (m_sortColumn >= 0) sort(m_sortColumn, m_order);
}

VeltoISONodeObject* SearchResultModel::nodeAt(int row) const {
    // An out-of-range row gives null instead of failing; setData and mimeData rely on this.
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[row].node : nullptr;
}

std::vector<VeltoISONodeObject*> SearchResultModel::nodes() const {
    std::vector<VeltoISONodeObject*> out;
    out.reserve(m_rows.size());
    for (const Row& r : m_rows) out.push_back(r.node);
    return out;
}

int SearchResultModel::rowCount(const QModelIndex& parent) const {
    // Only the invisible root has children, which keeps the model a flat list.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SearchResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant SearchResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
    const Row& row = m_rows[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NameColumn: return row.name;
        case LocationColumn: return row.location;
        case SizeColumn: return row.sizeText;
        case TypeColumn: return row.type;
        case TimeColumn: return row.time;
        }
    }
    // The edit role gives the editor the current name to start from.
    if (role == Qt::EditRole && index.column() == NameColumn) return row.name;
    if (role == Qt::DecorationRole && index.column() == NameColumn) return row.icon;
    if (role == Qt::TextAlignmentRole && index.column() == SizeColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant SearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const names[] = {"Name", "Location", "Size", "Type", "Time"};
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    // The title comes from m_titles, which is passed the column's built-in name.
    if (role == Qt::DisplayRole) return m_titles.text(section, names[section]);
    if (role == Qt::TextAlignmentRole && section == SizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // A first click on a column sorts it ascending.
    if (role == Qt::InitialSortOrderRole) return Qt::AscendingOrder;
    return {};
}

bool SearchResultModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    return m_titles.set(*this, section, orientation, value, role, ColumnCount);
}

bool SearchResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    VeltoISONodeObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    // Only the name column in the edit role can be changed, and only while a rename handler is
    // installed.
    if (role != Qt::EditRole || index.column() != NameColumn || !node || !m_rename) return false;
    if (!m_rename(node, value.toString())) return false;
    // Renaming stops a running search, whose last hits may have moved the row.
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [node](const Row& r) { return r.node == node; });
    // The rename itself succeeded, so true is returned even when no row holds the node any more.
    if (it == m_rows.end()) return true;
    fill(*it);
    const int row = static_cast<int>(it - m_rows.begin());
    emit dataChanged(this->index(row, 0), this->index(row, ColumnCount - 1));
    return true;
}

Qt::ItemFlags SearchResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // System objects keep their names because their name cell gets no edit flag.
    if (index.column() == NameColumn && !m_rows[index.row()].system) f |= Qt::ItemIsEditable;
    return f;
}

void SearchResultModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) {
        m_sortColumn = -1;
        return;
    }
    emit layoutAboutToBeChanged();
    // A node is found once per search, so it names its row.
    const QModelIndexList before = persistentIndexList();
    std::vector<const VeltoISONodeObject*> held;
    for (const QModelIndex& i : before) held.push_back(nodeAt(i.row()));
    m_sortColumn = column;
    m_order = order;
    sortRows();
    std::unordered_map<const VeltoISONodeObject*, int> rowOf;
    for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) rowOf[m_rows[r].node] = r;
    QModelIndexList after;
    for (int k = 0; k < before.size(); ++k) {
        auto it = rowOf.find(held[k]);
        // An index whose node no longer has a row becomes invalid. A remapped index keeps its old
        // column.
        after << (it == rowOf.end() ? QModelIndex() : index(it->second, before[k].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void SearchResultModel::sortRows() {
    const int column = m_sortColumn;
    // This is a three-way comparison: directories come before files, then the chosen column
    // decides. Name, location, type and time are compared as text with QString's default
    // case-sensitive compare, and size is compared as a number, so 900 sorts before 1200.
    auto compare = [column](const Row& a, const Row& b) -> int {
        if (a.directory != b.directory) return a.directory ? -1 : 1;
        switch (column) {
        case NameColumn: return a.name.compare(b.name);
        case LocationColumn: return a.location.compare(b.location);
        case SizeColumn: return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
        case TypeColumn: return a.type.compare(b.type);
        default: return a.time.compare(b.time);
        }
    };
    // Descending turns the whole order round, so directories come last.
    const bool descending = m_order == Qt::DescendingOrder;
    // stable_sort keeps the earlier order among equal keys, so sorting by type after sorting by
    // name leaves each type's rows in name order.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
        const int c = compare(a, b);
        return descending ? c > 0 : c < 0;
    });
}

QStringList SearchResultModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kInternalFormat)};
}

QMimeData* SearchResultModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<int> rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    // A selection gives one index per cell, so two selected rows over five columns arrive as ten
    // indexes and are reduced to two nodes in row order.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<VeltoISONodeObject*> nodes;
    for (int r : rows) nodes.push_back(nodeAt(r));
    // Without a valid index no mime data is made.
    return nodes.empty() ? nullptr : new NodeMimeData(std::move(nodes), m_extractor);
}

}  // namespace orv::ui
