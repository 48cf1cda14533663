#pragma once

// The folder tree and the item list that the data page and the disk-image
// page both show, and the folders a tree keeps open across a reload.

#include <QList>
#include <QString>
#include <functional>
#include <unordered_set>

class QAbstractItemModel;
class QAbstractItemView;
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

// The keys users expect in a file view: Enter runs `open` (a folder row
// opens, a file is viewed), Backspace and Alt+Up run `up`, Shift+F10 and
// the Menu key ask for the view's context menu at the current row. An
// empty function leaves its keys to the view.
struct ViewKeys {
    std::function<void()> open;
    std::function<void()> up;
};
void InstallViewKeys(QAbstractItemView* view, ViewKeys keys);
// Opens or closes the current folder of a tree.
void ToggleExpanded(QTreeView& tree);

// The nodes of the folders open in a tree view (models keep the node as
// the index's internal pointer), and opening them again after a reload.
std::unordered_set<const void*> ExpandedNodes(const QTreeView& view);
void ExpandNodes(QTreeView& view, const std::unordered_set<const void*>& nodes);

}  // namespace orv::ui
