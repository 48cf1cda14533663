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
#include "ui/NodeModels.h"

namespace orv::ui {

using isodoc::VeltoISOControl;
using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;

// Drag data of image items in the formats of NodeModels.h. The file list
// (text/uri-list) is produced only when a drop asks for it after the mouse
// button is released: then the items are written out once.
class ImageItemDrag : public QMimeData {
    Q_OBJECT
public:
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;
    // Writes the dragged items to a new temporary folder; their addresses.
    virtual QList<QUrl> extractFiles() const = 0;

private:
    mutable bool m_extracted = false;
    mutable QList<QUrl> m_urls;
};

// Drag data of data-image nodes.
class NodeMimeData : public ImageItemDrag {
    Q_OBJECT
public:
    using Extractor = std::function<QList<QUrl>(const std::vector<VeltoISONodeObject*>&)>;
    NodeMimeData(std::vector<VeltoISONodeObject*> nodes, Extractor extractor)
        : m_nodes(std::move(nodes)), m_extractor(std::move(extractor)) {}
    const std::vector<VeltoISONodeObject*>& nodes() const { return m_nodes; }

protected:
    QList<QUrl> extractFiles() const override { return m_extractor ? m_extractor(m_nodes) : QList<QUrl>(); }

private:
    std::vector<VeltoISONodeObject*> m_nodes;
    Extractor m_extractor;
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

class IsoTreeModel : public FolderTreeModel<VeltoISONodeTree> {
    Q_OBJECT
public:
    explicit IsoTreeModel(QObject* parent = nullptr);
    void setDocument(VeltoISOControl* doc);
    void reload();
    void setDropHandler(DropHandler h) { m_drop = std::move(h); }
    void setRenameHandler(RenameHandler h) { m_rename = std::move(h); }
    void setExtractor(NodeMimeData::Extractor e) { m_extractor = std::move(e); }

    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    VeltoISONodeTree* rootDir() const override { return m_doc ? m_doc->root.get() : nullptr; }
    static void listSubdirs(const VeltoISONodeTree& dir, std::vector<VeltoISONodeTree*>& out);

    VeltoISOControl* m_doc = nullptr;
    mutable FileTypeCache m_types;
    DropHandler m_drop;
    NodeMimeData::Extractor m_extractor;
};

class IsoListModel : public NodeListModel<VeltoISONodeObject> {
    Q_OBJECT
public:
    enum Column { NameColumn = kNameColumn, SizeColumn = kSizeColumn, TypeColumn = kTypeColumn, TimeColumn, LbaColumn, ColumnCount };
    explicit IsoListModel(QObject* parent = nullptr);
    // Shows a directory's children by name ascending.
    void setDirectory(VeltoISONodeTree* dir);
    // Reads the children again, keeping the order chosen.
    void reload();
    VeltoISONodeTree* directory() const { return m_dir; }
    QString cellText(const VeltoISONodeObject& node, int column) const override;
    void setDropHandler(DropHandler h) { m_drop = std::move(h); }
    void setRenameHandler(RenameHandler h) { m_rename = std::move(h); }
    void setExtractor(NodeMimeData::Extractor e) { m_extractor = std::move(e); }

    QVariant data(const QModelIndex& index, int role) const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    VeltoISONodeTree* m_dir = nullptr;
    mutable FileTypeCache m_types;
    DropHandler m_drop;
    NodeMimeData::Extractor m_extractor;
};

// The shown name of a node (the root shows the volume label).
QString NodeName(const VeltoISONodeObject& node);

}  // namespace orv::ui
