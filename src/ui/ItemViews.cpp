/*
 * Builds the paired folder tree and item list that the image pages share, and adds the keyboard
 * and expansion helpers those views need. MakeFolderViews creates both views under one parent and
 * joins them in a splitter. InstallViewKeys attaches a key filter that turns Enter, Backspace,
 * Alt+Up and the menu keys into the caller's callbacks or a context-menu request. ExpandedNodes
 * and ExpandNodes are meant to be called in that order around a model reset: the first records the
 * node pointers of the open folders, and the second reopens the folders whose rows carry the same
 * pointers.
 */
#include "ui/ItemViews.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>

namespace orv::ui {

FolderViews MakeFolderViews(QWidget* parent, QAbstractItemModel* treeModel, QAbstractItemModel* listModel,
                            const QString& prefix, const QString& paneName, const QList<int>& listWidths,
                            const QList<QAction*>& actions) {
    // Keyboard F2 or a click on an already selected row starts an edit; a double click is left
    // free for opening.
    const auto editTriggers = QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked;
    auto* tree = new QTreeView(parent);
    tree->setObjectName(prefix + QStringLiteral("TreeView"));
    tree->setModel(treeModel);
    tree->header()->hide();
    tree->setEditTriggers(editTriggers);
    auto* list = new QTreeView(parent);
    list->setObjectName(prefix + QStringLiteral("ListView"));
    list->setModel(listModel);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setItemsExpandable(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(editTriggers);
    list->setSortingEnabled(true);
    // The list starts sorted by its first column, ascending, before the user picks another column.
    list->header()->setSortIndicator(0, Qt::AscendingOrder);
    list->header()->setStretchLastSection(false);
    // Only as many columns as widths were given are sized; any further columns keep the view's
    // default width.
    for (int c = 0; c < listWidths.size(); ++c) list->setColumnWidth(c, listWidths[c]);
    for (QTreeView* v : {tree, list}) {
        v->setDragDropMode(QAbstractItemView::DragDrop);
        v->setDefaultDropAction(Qt::MoveAction);
        // Overwrite mode makes a drop land on the row under the cursor, a folder, rather than
        // between rows.
        v->setDragDropOverwriteMode(true);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        // Adding the actions to each view makes their shortcuts work while that view has focus.
        for (QAction* a : actions) v->addAction(a);
    }
    auto* treePane = new QWidget(parent);
    treePane->setObjectName(paneName);
    auto* treeLayout = new QVBoxLayout(treePane);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(tree);
    auto* splitter = new QSplitter(Qt::Horizontal, parent);
    splitter->setObjectName(prefix + QStringLiteral("Splitter"));
    splitter->addWidget(treePane);
    splitter->addWidget(list);
    // Only the list, at index 1, has a stretch factor, so extra width goes to the list and the
    // tree pane keeps its size.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 700});
    return {tree, list, splitter};
}

namespace {

class ViewKeyFilter : public QObject {
public:
    // The filter is parented to the view, so it is deleted with the view.
    ViewKeyFilter(QAbstractItemView* view, ViewKeys keys) : QObject(view), m_view(view), m_keys(std::move(keys)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_view || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out so that the keypad Enter key counts as a plain Enter.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        // Enter is consumed only when a row is current; otherwise it reaches the view as usual.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier && m_keys.open &&
            m_view->currentIndex().isValid()) {
            m_keys.open();
            return true;
        }
        if (m_keys.up && ((key->key() == Qt::Key_Backspace && mods == Qt::NoModifier) ||
                          (key->key() == Qt::Key_Up && mods == Qt::AltModifier))) {
            m_keys.up();
            return true;
        }
        if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
            (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
            showMenu();
            return true;
        }
        return false;
    }

private:
    // The menu opens at the current row, or at the top of an empty view.
    void showMenu() {
        // Views without a custom context menu get no menu request here.
        if (m_view->contextMenuPolicy() != Qt::CustomContextMenu) return;
        QModelIndex i = m_view->currentIndex();
        QPoint at = i.isValid() ? m_view->visualRect(i).center() : QPoint(8, 8);
        // A current row that is scrolled out of sight would put the menu off the view, so the
        // fallback point is used instead.
        if (!m_view->viewport()->rect().contains(at)) at = QPoint(8, 8);
        emit m_view->customContextMenuRequested(at);
    }

    QAbstractItemView* m_view;
    ViewKeys m_keys;
};

}  // namespace

void InstallViewKeys(QAbstractItemView* view, ViewKeys keys) {
    // Ownership of the filter passes to the view through its QObject parent.
    view->installEventFilter(new ViewKeyFilter(view, std::move(keys)));
}

void ToggleExpanded(QTreeView& tree) {
    const QModelIndex i = tree.currentIndex();
    if (i.isValid()) tree.setExpanded(i, !tree.isExpanded(i));
}

std::unordered_set<const void*> ExpandedNodes(const QTreeView& view) {
    std::unordered_set<const void*> nodes;
    const QAbstractItemModel* model = view.model();
    // Only expanded folders are descended into, so a folder left open under a closed parent is not
    // recorded.
    std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            QModelIndex i = model->index(r, 0, parent);
            if (!view.isExpanded(i)) continue;
            nodes.insert(i.internalPointer());
            collect(i);
        }
    };
    if (model) collect({});
    return nodes;
}

void ExpandNodes(QTreeView& view, const std::unordered_set<const void*>& nodes) {
    const QAbstractItemModel* model = view.model();
    std::function<void(const QModelIndex&)> restore = [&](const QModelIndex& parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            QModelIndex i = model->index(r, 0, parent);
            // Parents are expanded before their children, and only folders found in the set are
            // descended into.
            if (!nodes.count(i.internalPointer())) continue;
            view.expand(i);
            restore(i);
        }
    };
    if (model) restore({});
}

}  // namespace orv::ui
