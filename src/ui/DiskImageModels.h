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
// The file list is produced only when a drop asks for it after the mouse
// button is released: then the extractor writes the items out once.
class DiNodeMimeData : public QMimeData {
    Q_OBJECT
public:
    using Extractor = std::function<QList<QUrl>(const std::vector<VeltoDIObject*>&)>;
    DiNodeMimeData(std::vector<VeltoDIObject*> nodes, Extractor extractor);
    const std::vector<VeltoDIObject*>& nodes() const { return m_nodes; }
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::vector<VeltoDIObject*> m_nodes;
    Extractor m_extractor;
    mutable bool m_extracted = false;
    mutable QList<QUrl> m_urls;
};

// What the page does with a drop on a folder of the image.
using DiDropHandler = std::function<bool(const QMimeData* data, VeltoDIObject* target)>;
// Renames an item (the root: sets the label); false when refused.
using DiRenameHandler = std::function<bool(VeltoDIObject* node, const QString& name)>;

class DiTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit DiTreeModel(QObject* parent = nullptr);
    void setDocument(VeltoDIControl* doc);
    void reload();
    QModelIndex indexOf(const VeltoDIObject* dir) const;
    VeltoDIObject* dirAt(const QModelIndex& index) const;
    void setDropHandler(DiDropHandler h) { m_drop = std::move(h); }
    void setRenameHandler(DiRenameHandler h) { m_rename = std::move(h); }
    void setExtractor(DiNodeMimeData::Extractor e) { m_extractor = std::move(e); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

private:
    const std::vector<VeltoDIObject*>& subdirs(const VeltoDIObject* dir) const { return m_rows.subdirs(dir); }
    int rowOf(const VeltoDIObject* dir) const { return m_rows.rowOf(dir); }
    static void listSubdirs(const VeltoDIObject& dir, std::vector<VeltoDIObject*>& out);

    VeltoDIControl* m_doc = nullptr;
    FolderRows<VeltoDIObject> m_rows{&listSubdirs};
    mutable FileTypeCache m_types;
    DiDropHandler m_drop;
    DiRenameHandler m_rename;
    DiNodeMimeData::Extractor m_extractor;
};

class DiListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, TypeColumn, TimeColumn, ColumnCount };
    explicit DiListModel(QObject* parent = nullptr);
    // Shows a folder's children by name ascending.
    void setDirectory(VeltoDIObject* dir);
    // Reads the children again, keeping the order chosen.
    void reload();
    VeltoDIObject* directory() const { return m_dir; }
    VeltoDIObject* nodeAt(int row) const;
    int rowOf(const VeltoDIObject* node) const;
    QString cellText(const VeltoDIObject& node, int column) const;
    void setDropHandler(DiDropHandler h) { m_drop = std::move(h); }
    void setRenameHandler(DiRenameHandler h) { m_rename = std::move(h); }
    void setExtractor(DiNodeMimeData::Extractor e) { m_extractor = std::move(e); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

private:
    void fillRows();
    void sortRows();
    VeltoDIObject* m_dir = nullptr;
    std::vector<VeltoDIObject*> m_rows;
    int m_sortColumn = NameColumn;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    mutable FileTypeCache m_types;
    DiDropHandler m_drop;
    DiRenameHandler m_rename;
    DiNodeMimeData::Extractor m_extractor;
};

}  // namespace orv::ui
