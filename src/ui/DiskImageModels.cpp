/*
 * Adapts the disk-image document's node tree to Qt item views. DiTreeModel shows folders only,
 * because listSubdirs is the child filter it hands to FolderTreeModel. DiListModel shows one
 * folder's children through NodeListModel's rows and cellText. Both models send drags out as
 * DiNodeMimeData, which carries the dragged nodes and the page's extractor. Both pass drops to the
 * page's drop handler together with a target folder.
 */
#include "ui/DiskImageModels.h"

#include <QStyle>
#include <algorithm>

#include "ui/UiText.h"

namespace orv::ui {
namespace {

QString nameOf(const VeltoDIObject& node) { return QString::fromStdString(node.name); }

QString extensionOf(const VeltoDIObject& node) { return QString::fromStdString(node.extension); }

}  // namespace

// ---- folder tree ----

DiTreeModel::DiTreeModel(QObject* parent) : FolderTreeModel(&listSubdirs, parent) {}

// Clearing m_rows inside the reset means no cached row from the previous document survives; a null
// doc leaves the tree empty.
void DiTreeModel::setDocument(VeltoDIControl* doc) {
    beginResetModel();
    m_doc = doc;
    m_rows.clear();
    endResetModel();
}

// Rebuilds every row from the current tree under the same document, so indexes taken before this
// call are stale.
void DiTreeModel::reload() { setDocument(m_doc); }

// Only directories pass, so files never appear in the tree.
void DiTreeModel::listSubdirs(const VeltoDIObject& dir, std::vector<VeltoDIObject*>& out) {
    for (const auto& child : dir.children)
        if (child->IsDirectory()) out.push_back(child.get());
}

bool DiTreeModel::hasChildren(const QModelIndex& parent) const {
    // The invisible top has a child only when a document with a root is set.
    if (!parent.isValid()) return m_doc && m_doc->root;
    const VeltoDIObject* dir = dirAt(parent);
    // A folder gets an expand arrow only if at least one child is a folder; a folder holding only
    // files shows none.
    return std::any_of(dir->children.begin(), dir->children.end(), [](const auto& c) { return c->IsDirectory(); });
}

QVariant DiTreeModel::data(const QModelIndex& index, int role) const {
    VeltoDIObject* dir = dirAt(index);
    if (!dir) return {};
    // The root shows the volume label; editing it edits the label.
    if (role == Qt::DisplayRole) return nameOf(*dir);
    if (role == Qt::EditRole) return dir->parent ? nameOf(*dir) : QString::fromStdString(m_doc->label);
    // The root has no parent and gets the floppy icon; other folders get the folder icon, dimmed
    // when hidden.
    if (role == Qt::DecorationRole)
        return dir->parent ? m_types.icon(true, {}, dir->IsHidden()) : ThemeIcon("media-floppy", QStyle::SP_DriveFDIcon);
    return {};
}

QMimeData* DiTreeModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<VeltoDIObject*> nodes = draggedDirs(indexes);
    // Returning null when no folder was dragged keeps the view from starting a drag.
    return nodes.empty() ? nullptr : new DiNodeMimeData(std::move(nodes), m_extractor);
}

bool DiTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) {
    VeltoDIObject* target = dirAt(parent);
    // A drop on empty space (invalid parent) goes to the root folder.
    if (!target && m_doc) target = m_doc->root.get();
    // Without a drop handler every drop is refused.
    return target && m_drop && m_drop(data, target);
}

// ---- list of a folder ----

DiListModel::DiListModel(QObject* parent) : NodeListModel({"Name", "Size", "Type", "Time"}, parent) {}

void DiListModel::setDirectory(VeltoDIObject* dir) {
    m_dir = dir;
    // A null folder shows no rows. Passing false here and true in reload gives the header's rule:
    // a newly shown folder is sorted by name, and a reload keeps the chosen order.
    showRows(dir ? &dir->children : nullptr, false);
}

void DiListModel::reload() { showRows(m_dir ? &m_dir->children : nullptr, true); }

QString DiListModel::cellText(const VeltoDIObject& node, int column) const {
    switch (column) {
    case NameColumn: return nameOf(node);
    case SizeColumn: return GroupThousands(node.size);
    case TypeColumn: return m_types.typeName(node.IsDirectory(), extensionOf(node));
    case TimeColumn: return QString::fromStdString(node.dateText);
    }
    return {};
}

QVariant DiListModel::data(const QModelIndex& index, int role) const {
    VeltoDIObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole: return cellText(*node, index.column());
    // The editor starts from the bare name whichever column was edited.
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

QMimeData* DiListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<VeltoDIObject*> nodes = nodesOf(indexes);
    return nodes.empty() ? nullptr : new DiNodeMimeData(std::move(nodes), m_extractor);
}

bool DiListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) {
    VeltoDIObject* node = parent.isValid() ? nodeAt(parent.row()) : nullptr;
    // A drop on a folder row goes into that folder; a drop on a file row or on empty space goes to
    // the shown folder m_dir.
    VeltoDIObject* target = node && node->IsDirectory() ? node : m_dir;
    return target && m_drop && m_drop(data, target);
}

}  // namespace orv::ui
