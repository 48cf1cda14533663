#pragma once

// Item models over the nodes of the disk-image page's document: the folder
// tree (folders only) and the list of one folder's children with the
// columns Name, Size, Type and Time. Both read the engine's nodes directly.
//
// Signals: the models reset (modelReset) whenever the document, the shown
// folder or the tree changes; they never emit dataChanged for edits, so
// views must not keep indexes across a reload.

#include <QAbstractItemModel>
#include <QMimeData>
#include <QUrl>
#include <functional>
#include <unordered_map>
#include <vector>

#include "diskimage/VeltoDIControl.h"
#include "ui/FolderRows.h"
#include "ui/IsoModels.h"

namespace orv::ui {

using diskimage::VeltoDIControl;
using diskimage::VeltoDIObject;

// Drag data of disk-image items, in the formats of the data page's drags.
class DiNodeMimeData : public ImageItemDrag {
    Q_OBJECT
public:
    using Extractor = std::function<QList<QUrl>(const std::vector<VeltoDIObject*>&)>;
    DiNodeMimeData(std::vector<VeltoDIObject*> nodes, Extractor extractor)
        : m_nodes(std::move(nodes)), m_extractor(std::move(extractor)) {}
    const std::vector<VeltoDIObject*>& nodes() const { return m_nodes; }

protected:
    QList<QUrl> extractFiles() const override { return m_extractor ? m_extractor(m_nodes) : QList<QUrl>(); }

private:
    std::vector<VeltoDIObject*> m_nodes;
    Extractor m_extractor;
};

// What the page does with a drop on a folder of the image.
using DiDropHandler = std::function<bool(const QMimeData* data, VeltoDIObject* target)>;
// Renames an item (the root: sets the label); false when refused.
using DiRenameHandler = std::function<bool(VeltoDIObject* node, const QString& name)>;

class DiTreeModel : public FolderTreeModel<VeltoDIObject> {
    Q_OBJECT
public:
    explicit DiTreeModel(QObject* parent = nullptr);
    void setDocument(VeltoDIControl* doc);
    void reload();
    void setDropHandler(DiDropHandler h) { m_drop = std::move(h); }
    void setRenameHandler(DiRenameHandler h) { m_rename = std::move(h); }
    void setExtractor(DiNodeMimeData::Extractor e) { m_extractor = std::move(e); }

    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    VeltoDIObject* rootDir() const override { return m_doc ? m_doc->root.get() : nullptr; }
    static void listSubdirs(const VeltoDIObject& dir, std::vector<VeltoDIObject*>& out);

    VeltoDIControl* m_doc = nullptr;
    mutable FileTypeCache m_types;
    DiDropHandler m_drop;
    DiNodeMimeData::Extractor m_extractor;
};

class DiListModel : public NodeListModel<VeltoDIObject> {
    Q_OBJECT
public:
    enum Column { NameColumn = kNameColumn, SizeColumn = kSizeColumn, TypeColumn = kTypeColumn, TimeColumn, ColumnCount };
    explicit DiListModel(QObject* parent = nullptr);
    // Shows a folder's children by name ascending.
    void setDirectory(VeltoDIObject* dir);
    // Reads the children again, keeping the order chosen.
    void reload();
    VeltoDIObject* directory() const { return m_dir; }
    QString cellText(const VeltoDIObject& node, int column) const override;
    void setDropHandler(DiDropHandler h) { m_drop = std::move(h); }
    void setRenameHandler(DiRenameHandler h) { m_rename = std::move(h); }
    void setExtractor(DiNodeMimeData::Extractor e) { m_extractor = std::move(e); }

    QVariant data(const QModelIndex& index, int role) const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    VeltoDIObject* m_dir = nullptr;
    mutable FileTypeCache m_types;
    DiDropHandler m_drop;
    DiNodeMimeData::Extractor m_extractor;
};

}  // namespace orv::ui
