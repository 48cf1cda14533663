#pragma once

// The lower pane: the local file system as a folder tree, a path box and a
// file list, with "Add files to the current image file.".

#include <QFileSystemModel>
#include <QWidget>
#include <functional>
#include <vector>

#include "isodoc/VeltoISONode.h"

class QComboBox;
class QListView;
class QSplitter;
class QTreeView;

namespace orv::ui {

// Items of the image dropped on a local folder are extracted straight
// into it by the handler, without a temporary copy.
class ExplorerFileModel : public QFileSystemModel {
    Q_OBJECT
public:
    using NodeDrop = std::function<bool(const std::vector<isodoc::VeltoISONodeObject*>&, const QString& folder)>;
    // Other items of the program (the disk-image page's); false: not handled.
    using MimeDrop = std::function<bool(const QMimeData* data, const QString& folder)>;
    using QFileSystemModel::QFileSystemModel;
    void setNodeDropHandler(NodeDrop h) { m_nodeDrop = std::move(h); }
    void setMimeDropHandler(MimeDrop h) { m_mimeDrop = std::move(h); }
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    NodeDrop m_nodeDrop;
    MimeDrop m_mimeDrop;
};

class ExplorerPane : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerPane(QWidget* parent = nullptr);
    void setFolder(const QString& path);
    QString folder() const { return m_folder; }
    // The local paths chosen in the file list.
    QStringList selectedPaths() const;
    QSplitter* splitter() const { return m_splitter; }
    void setNodeDropHandler(ExplorerFileModel::NodeDrop h);
    void setMimeDropHandler(ExplorerFileModel::MimeDrop h);

signals:
    // "Add files to the current image file."
    void addRequested(const QStringList& paths);

private:
    void goUp();
    void makeFolder();
    QTreeView* m_tree;
    QComboBox* m_path;
    QListView* m_list;
    QSplitter* m_splitter;
    QFileSystemModel* m_dirs;
    ExplorerFileModel* m_files;
    QString m_folder;
};

}  // namespace orv::ui
