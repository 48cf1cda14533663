#pragma once

// What the item models of both pages share, whatever their node type: the
// folder tree (one column, folders only, rows from FolderRows) and the
// list of one folder's children (Name, Size, Type and further columns,
// folders first, sortable by any column).

#include <QAbstractItemModel>
#include <QString>
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

#include "ui/FolderRows.h"
#include "ui/HeaderTitles.h"

namespace orv::ui {

// Formats of a drag out of an image: the process id, so a drop can tell
// its own items, and a plain marker for other copies of the program.
inline constexpr char kInternalFormat[] = "application/x-orvanta-internal";
inline constexpr char kOrvantaFormat[] = "application/x-orvanta";

inline QStringList NodeModelMimeTypes() {
    return {QStringLiteral("text/uri-list"), QString::fromLatin1(kInternalFormat)};
}

template <typename Dir>
class FolderTreeModel : public QAbstractItemModel {
public:
    // Renames a folder (the root: the label); false when refused.
    using Rename = std::function<bool(Dir* dir, const QString& name)>;

    Dir* dirAt(const QModelIndex& index) const {
        return index.isValid() ? static_cast<Dir*>(index.internalPointer()) : nullptr;
    }
    QModelIndex indexOf(const Dir* dir) const {
        if (!dir || !rootDir()) return {};
        int row = m_rows.rowOf(dir);
        return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<Dir*>(dir));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        Dir* root = rootDir();
        if (!root || column != 0 || row < 0) return {};
        if (!parent.isValid()) return row == 0 ? createIndex(0, 0, root) : QModelIndex();
        const auto& list = m_rows.subdirs(dirAt(parent));
        return row < static_cast<int>(list.size()) ? createIndex(row, 0, list[row]) : QModelIndex();
    }
    QModelIndex parent(const QModelIndex& child) const override {
        Dir* dir = dirAt(child);
        return dir && dir->parent ? indexOf(dir->parent) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        if (!rootDir()) return 0;
        if (!parent.isValid()) return 1;
        return static_cast<int>(m_rows.subdirs(dirAt(parent)).size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        Dir* dir = dirAt(index);
        if (role != Qt::EditRole || !dir || !m_rename) return false;
        if (!m_rename(dir, value.toString())) return false;
        emit dataChanged(index, index);
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Dir* dir = dirAt(index);
        if (!dir) return Qt::ItemIsDropEnabled;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled;
        if (dir->parent) f |= Qt::ItemIsDragEnabled;
        return f;
    }
    QStringList mimeTypes() const override { return NodeModelMimeTypes(); }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

protected:
    FolderTreeModel(typename FolderRows<Dir>::Lister list, QObject* parent)
        : QAbstractItemModel(parent), m_rows(list) {}
    // The root folder of the shown document; null when there is none.
    virtual Dir* rootDir() const = 0;
    // The dragged folders of a selection (never the root), as pointers to
    // `Node`, Dir or a base of it.
    template <typename Node = Dir>
    std::vector<Node*> draggedDirs(const QModelIndexList& indexes) const {
        std::vector<Node*> dirs;
        for (const QModelIndex& i : indexes)
            if (Dir* d = dirAt(i); d && d->parent) dirs.push_back(d);
        return dirs;
    }

    FolderRows<Dir> m_rows;
    Rename m_rename;
};

// Columns every node list has first; further ones follow.
inline constexpr int kNameColumn = 0, kSizeColumn = 1, kTypeColumn = 2;

template <typename Node>
class NodeListModel : public QAbstractTableModel {
public:
    using Rename = std::function<bool(Node* node, const QString& name)>;

    Node* nodeAt(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[row] : nullptr; }
    int rowOf(const Node* node) const {
        auto it = std::find(m_rows.begin(), m_rows.end(), node);
        return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
    }
    // The shown text of a cell.
    virtual QString cellText(const Node& node, int column) const = 0;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_columns; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= m_columns) return {};
        if (role == Qt::DisplayRole) return m_titles.text(section, m_names[section]);
        if (role == Qt::TextAlignmentRole && section == kSizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override {
        return m_titles.set(*this, section, orientation, value, role, m_columns);
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        Node* node = index.isValid() ? nodeAt(index.row()) : nullptr;
        if (role != Qt::EditRole || !node || !m_rename) return false;
        if (!m_rename(node, value.toString())) return false;
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), m_columns - 1));
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Node* node = index.isValid() ? nodeAt(index.row()) : nullptr;
        if (!node) return Qt::ItemIsDropEnabled;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
        if (index.column() == kNameColumn) f |= Qt::ItemIsEditable;
        if (node->IsDirectory()) f |= Qt::ItemIsDropEnabled;
        return f;
    }
    void sort(int column, Qt::SortOrder order) override {
        if (column < 0 || column >= m_columns) return;
        emit layoutAboutToBeChanged();
        QModelIndexList before = persistentIndexList();
        std::vector<Node*> held;
        for (const QModelIndex& i : before) held.push_back(nodeAt(i.row()));
        m_sortColumn = column;
        m_order = order;
        sortRows();
        std::unordered_map<const Node*, int> rowOfNode;
        for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) rowOfNode[m_rows[r]] = r;
        QModelIndexList after;
        for (int k = 0; k < before.size(); ++k) {
            auto it = rowOfNode.find(held[k]);
            after << (it == rowOfNode.end() ? QModelIndex() : index(it->second, before[k].column()));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }
    QStringList mimeTypes() const override { return NodeModelMimeTypes(); }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

protected:
    // `names` holds one header text per column.
    NodeListModel(std::vector<const char*> names, QObject* parent)
        : QAbstractTableModel(parent), m_names(std::move(names)), m_columns(static_cast<int>(m_names.size())) {}

    // Shows `children` (null: nothing) by name ascending, inside a model
    // reset; `keepOrder` keeps the column and order chosen.
    template <typename Children>
    void showRows(const Children* children, bool keepOrder) {
        if (!keepOrder) {
            m_sortColumn = kNameColumn;
            m_order = Qt::AscendingOrder;
        }
        beginResetModel();
        m_rows.clear();
        if (children)
            for (const auto& child : *children) m_rows.push_back(child.get());
        sortRows();
        endResetModel();
    }
    // The nodes of the selected rows, each once, in row order.
    std::vector<Node*> nodesOf(const QModelIndexList& indexes) const {
        std::vector<int> rows;
        for (const QModelIndex& i : indexes)
            if (i.isValid()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        std::vector<Node*> nodes;
        for (int r : rows) nodes.push_back(nodeAt(r));
        return nodes;
    }

    std::vector<Node*> m_rows;
    Rename m_rename;

private:
    // Folders first either way; then by name, size or the shown text,
    // which is computed once per row, not once per comparison.
    void sortRows() {
        const int column = m_sortColumn;
        const bool descending = m_order == Qt::DescendingOrder;
        std::vector<QString> keys;
        std::unordered_map<const Node*, std::size_t> keyOf;
        if (column >= kTypeColumn) {
            keys.reserve(m_rows.size());
            for (const Node* n : m_rows) {
                keyOf[n] = keys.size();
                keys.push_back(cellText(*n, column));
            }
        }
        auto compare = [&](const Node* a, const Node* b) -> int {
            if (column == kNameColumn) return a->name.compare(b->name);
            if (column == kSizeColumn) return a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
            return keys[keyOf[a]].compare(keys[keyOf[b]]);
        };
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Node* a, const Node* b) {
            if (a->IsDirectory() != b->IsDirectory()) return a->IsDirectory();
            int c = compare(a, b);
            return descending ? c > 0 : c < 0;
        });
    }

    std::vector<const char*> m_names;
    int m_columns;
    HeaderTitles m_titles;
    int m_sortColumn = kNameColumn;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};

}  // namespace orv::ui
