/*
 * Builds the list model for the contents of one data-image directory, on top of NodeListModel,
 * which holds the rows. setDirectory and reload both pass the directory's children to showRows and
 * differ only in its second argument. data turns each node into cell text, icons and alignment.
 * Drags wrap the chosen nodes with m_extractor, and drops pick a target directory and pass the
 * data to m_drop.
 */
#include <algorithm>

#include "ui/IsoModels.h"
#include "ui/UiText.h"

namespace orv::ui {

IsoListModel::IsoListModel(QObject* parent)
    : NodeListModel({"Name", "Size", "Type", "Time", "LBA"}, parent) {}

void IsoListModel::setDirectory(VeltoISONodeTree* dir) {
    m_dir = dir;
    // A null directory shows no rows.
    showRows(dir ? &dir->Children() : nullptr, false);
}

void IsoListModel::reload() { showRows(m_dir ? &m_dir->Children() : nullptr, true); }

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

QVariant IsoListModel::data(const QModelIndex& index, int role) const {
    VeltoISONodeObject* node = index.isValid() ? nodeAt(index.row()) : nullptr;
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole: return cellText(*node, index.column());
    case Qt::EditRole: return QString::fromStdString(node->name);
    // Only the name column has an icon. Hidden items get the faded icon from FileTypeCache.
    case Qt::DecorationRole: return index.column() == NameColumn ? QVariant(m_types.icon(*node)) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return {};
}

QMimeData* IsoListModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<VeltoISONodeObject*> nodes = nodesOf(indexes);
    // Returns null when no node is selected, and then no drag data is made.
    return nodes.empty() ? nullptr : new NodeMimeData(std::move(nodes), m_extractor);
}

bool IsoListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex& parent) {
    VeltoISONodeObject* node = parent.isValid() ? nodeAt(parent.row()) : nullptr;
    // A drop on a directory row goes into that directory. A drop on a file row or on empty space
    // goes into the directory shown, and it fails when none is shown.
    VeltoISONodeTree* target = node && node->IsDirectory() ? static_cast<VeltoISONodeTree*>(node) : m_dir;
    return target && m_drop && m_drop(data, action, target);
}

}  // namespace orv::ui
