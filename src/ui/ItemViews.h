#pragma once

// The folder tree and the item list that the data page and the disk-image
// page both show, and the folders a tree keeps open across a reload.

#include <QList>
#include <QString>
#include <unordered_set>

class QAbstractItemModel;
class QAction;
class QSplitter;
class QTreeView;
class QWidget;

namespace orv::ui {

struct FolderViews {
    QTreeView* tree;
    QTreeView* list;
    QSplitter* splitter;  // the tree's pane, then the list
};

// Builds the tree (no header) and the list (sortable, several rows
// selectable, the given column widths) over the models, both editable with
// F2 or a second click, with drag and drop and the actions' shortcuts.
// Objects are named `prefix` + "TreeView", "ListView", "Splitter"; the
// tree's pane is named `paneName` (its width is part of the saved layout).
FolderViews MakeFolderViews(QWidget* parent, QAbstractItemModel* treeModel, QAbstractItemModel* listModel,
                            const QString& prefix, const QString& paneName, const QList<int>& listWidths,
                            const QList<QAction*>& actions);

// The nodes of the folders open in a tree view (models keep the node as
// the index's internal pointer), and opening them again after a reload.
std::unordered_set<const void*> ExpandedNodes(const QTreeView& view);
void ExpandNodes(QTreeView& view, const std::unordered_set<const void*>& nodes);

}  // namespace orv::ui
