#pragma once

// Item models over the nodes of the current data image: the folder tree
// (directories only) and the list of one directory's children. Both read
// the engine's nodes directly; nothing is copied per row.
//
// Signals: the models reset (modelReset) whenever the document, the shown
// directory or the tree changes; they never emit dataChanged for edits,
// so views must not keep indexes across a reload.

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QMimeData>
#include <QUrl>
#include <functional>
#include <unordered_map>
#include <vector>

#include "isodoc/VeltoISOControl.h"
#include "ui/FolderRows.h"

namespace orv::ui {

using isodoc::VeltoISOControl;
using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;

// Formats of a drag out of the image: the process id, so a drop can tell
// its own items, and a plain marker for other copies of the program.
inline constexpr char kInternalFormat[] = "application/x-orvanta-internal";
inline constexpr char kOrvantaFormat[] = "application/x-orvanta";

// Drag data of image rows. The file list (text/uri-list) is produced only
// when a drop asks for it after the mouse button is released: then the
// extractor writes the items to a new temporary folder once.
class NodeMimeData : public QMimeData {
    Q_OBJECT
public:
    using Extractor = std::function<QList<QUrl>(const std::vector<VeltoISONodeObject*>&)>;
    NodeMimeData(std::vector<VeltoISONodeObject*> nodes, Extractor extractor);
    const std::vector<VeltoISONodeObject*>& nodes() const { return m_nodes; }
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::vector<VeltoISONodeObject*> m_nodes;
    Extractor m_extractor;
    mutable bool m_extracted = false;
    mutable QList<QUrl> m_urls;
};

// What the window does with a drop on a directory of the image.
using DropHandler = std::function<bool(const QMimeData* data, Qt::DropAction action, VeltoISONodeTree* target)>;
// Renames a node; false when refused (the window showed why).
using RenameHandler = std::function<bool(VeltoISONodeObject* node, const QString& name)>;

// Type names and icons by extension, looked up once each.
class FileTypeCache {
public:
    QString typeName(const VeltoISONodeObject& node);
    QIcon icon(const VeltoISONodeObject& node);
    // The same by kind and extension, for items of other documents.
    QString typeName(bool directory, const QString& extension);
    QIcon icon(bool directory, const QString& extension, bool hidden);

private:
    struct Entry { QString name; QIcon icon, faded; };
    const Entry& entry(bool directory, const QString& extension);
    QHash<QString, Entry> m_byExtension;
    Entry m_directory;
    bool m_haveDirectory = false;
};

class IsoTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit IsoTreeModel(QObject* parent = nullptr);
    void setDocument(VeltoISOControl* doc);
    void reload();
    QModelIndex indexOf(const VeltoISONodeTree* dir) const;
    VeltoISONodeTree* dirAt(const QModelIndex& index) const;
    void setDropHandler(DropHandler h) { m_drop = std::move(h); }
    void setRenameHandler(RenameHandler h) { m_rename = std::move(h); }
    void setExtractor(NodeMimeData::Extractor e) { m_extractor = std::move(e); }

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
    const std::vector<VeltoISONodeTree*>& subdirs(const VeltoISONodeTree* dir) const { return m_rows.subdirs(dir); }
    int rowOf(const VeltoISONodeTree* dir) const { return m_rows.rowOf(dir); }
    static void listSubdirs(const VeltoISONodeTree& dir, std::vector<VeltoISONodeTree*>& out);

    VeltoISOControl* m_doc = nullptr;
    FolderRows<VeltoISONodeTree> m_rows{&listSubdirs};
    mutable FileTypeCache m_types;
    DropHandler m_drop;
    RenameHandler m_rename;
    NodeMimeData::Extractor m_extractor;
};

class IsoListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, TypeColumn, TimeColumn, LbaColumn, ColumnCount };
    explicit IsoListModel(QObject* parent = nullptr);
    // Shows a directory's children by name ascending.
    void setDirectory(VeltoISONodeTree* dir);
    // Reads the children again, keeping the order chosen.
    void reload();
    VeltoISONodeTree* directory() const { return m_dir; }
    VeltoISONodeObject* nodeAt(int row) const;
    int rowOf(const VeltoISONodeObject* node) const;
    QString cellText(const VeltoISONodeObject& node, int column) const;
    void setDropHandler(DropHandler h) { m_drop = std::move(h); }
    void setRenameHandler(RenameHandler h) { m_rename = std::move(h); }
    void setExtractor(NodeMimeData::Extractor e) { m_extractor = std::move(e); }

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
    void sortRows();
    VeltoISONodeTree* m_dir = nullptr;
    std::vector<VeltoISONodeObject*> m_rows;
    int m_sortColumn = NameColumn;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    mutable FileTypeCache m_types;
    DropHandler m_drop;
    RenameHandler m_rename;
    NodeMimeData::Extractor m_extractor;
};

// The shown name of a node (the root shows the volume label).
QString NodeName(const VeltoISONodeObject& node);

}  // namespace orv::ui
