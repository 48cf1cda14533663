#pragma once

// "Search ...": the non-modal window that finds files and directories of
// the current data image by name, contained text and date, and the rows
// of hits with their commands (view, extract, rename, delete, drag).

#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/HeaderTitles.h"
#include "jobs/Search.h"
#include "ui/IsoModels.h"

class QAction;
class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeView;

namespace orv::ui {

class TISOMakerForm;
class TISOMakerSearch;

// The rows of a search. Each row keeps its texts from the moment it was
// added or last refreshed, so painting never reads a node: a node may be
// gone between an edit and the window's refresh. Rows are removed with
// removeNodes (before the nodes go) or keepOnly (after an edit).
//
// Signals: rowsInserted when hits arrive, rowsRemoved for removed rows,
// layoutChanged for sorting, modelReset when emptied, dataChanged when
// texts are refreshed.
class SearchResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, LocationColumn, SizeColumn, TypeColumn, TimeColumn, ColumnCount };
    explicit SearchResultModel(QObject* parent = nullptr);

    void clear();
    // Adds hits found in the directory `location` ("\" for the root).
    void append(const std::vector<std::pair<VeltoISONodeObject*, std::string>>& hits);
    // Removes the rows of the nodes and of every node below them.
    void removeNodes(const std::vector<VeltoISONodeObject*>& nodes);
    // Removes the rows whose node is not in `live`; the others read their node again.
    void keepOnly(const std::unordered_set<const VeltoISONodeObject*>& live);
    VeltoISONodeObject* nodeAt(int row) const;
    std::vector<VeltoISONodeObject*> nodes() const;
    int sortColumn() const { return m_sortColumn; }
    void setRenameHandler(RenameHandler h) { m_rename = std::move(h); }
    void setExtractor(NodeMimeData::Extractor e) { m_extractor = std::move(e); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A column of -1 clears the sort column and leaves the order.
    void sort(int column, Qt::SortOrder order) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

private:
    struct Row {
        VeltoISONodeObject* node = nullptr;
        bool directory = false;
        bool system = false;
        std::uint64_t size = 0;
        QString name, location, sizeText, type, time;
        QIcon icon;
    };
    void fill(Row& row) const;
    void sortRows();
    bool removeIf(const std::function<bool(const Row&)>& doomed);

    std::vector<Row> m_rows;
    int m_sortColumn = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    mutable FileTypeCache m_types;
    RenameHandler m_rename;
    NodeMimeData::Extractor m_extractor;
    HeaderTitles m_titles;
};

// One walk of a search on a thread of its own. Hits and the directory
// being searched are collected under a lock and handed to the window in
// batches by queued calls, so the worker never waits for the GUI thread
// and can always be joined from it.
class TISOSearchThread {
public:
    struct Batch {
        std::vector<std::pair<VeltoISONodeObject*, std::string>> hits;
        std::string location;  // the latest directory searched, "" when unchanged
    };

    TISOSearchThread(TISOMakerSearch& form, VeltoISONodeTree& start, jobs::SearchOptions options, int runId);
    ~TISOSearchThread();
    TISOSearchThread(const TISOSearchThread&) = delete;
    TISOSearchThread& operator=(const TISOSearchThread&) = delete;

    // Clears the running flag: the walk ends after the node it is testing.
    void stop() { m_run.Stop(); }
    bool running() const { return m_run.Running(); }
    void wait();
    // What arrived since the last call.
    Batch take();

private:
    static void onHit(void* self, VeltoISONodeObject* node, const std::string& location);
    static void onProgress(void* self, const std::string& location);
    void post();
    void walk(VeltoISONodeTree& start);

    TISOMakerSearch& m_form;
    int m_runId;
    jobs::SearchRun m_run;
    std::mutex m_lock;
    Batch m_pending;
    bool m_posted = false;  // a flush is queued and not yet taken
    std::thread m_thread;
};

// The search window. It belongs to the main window, which keeps the list
// of open ones and tells them before it changes the tree.
class TISOMakerSearch : public QDialog {
    Q_OBJECT
public:
    TISOMakerSearch(TISOMakerForm& maker, VeltoISONodeTree* start);
    ~TISOMakerSearch() override;

    // Where the search starts; null stands for the current document's root.
    VeltoISONodeTree* startDirectory() const;
    void setStartDirectory(VeltoISONodeTree* dir);
    // "Browser ...": a directory of the image, null when cancelled. Replaceable for tests.
    std::function<VeltoISONodeTree*(VeltoISONodeTree* current)> chooseDirectory;

    // From Start until the end of the walk has been shown.
    bool isRunning() const { return m_thread != nullptr; }
    bool isExpanded() const { return m_expanded; }
    SearchResultModel* resultModel() const { return m_model; }
    QTreeView* resultView() const { return m_list; }

    // The buttons' commands.
    void start();
    void stop();
    void reset();
    // Stops a running walk, waits for it and shows what it found.
    void stopAndWait();

    // Called by the main window: rows of nodes about to be deleted or moved
    // go, and the start directory moves up when it is among them.
    void removeRowsOf(const std::vector<VeltoISONodeObject*>& nodes);
    // After an edit: rows of nodes no longer in the tree go.
    void keepOnly(const std::unordered_set<const VeltoISONodeObject*>& live);
    // The document is about to be replaced: every row goes.
    void forgetDocument();

    // Row commands.
    void openContainedFolder();
    void viewRow(bool withTextEditor);
    void extractRows();
    void renameRow();
    void deleteRows();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    friend class TISOSearchThread;
    QWidget* createOptions();
    void createActions();
    void setExpanded(bool on);
    void setRunningControls(bool running);
    void flush(int runId);
    void finished(int runId);
    void endRun();
    void updateActions();
    void showDirectoryInMaker(VeltoISONodeTree* dir);
    std::vector<VeltoISONodeObject*> selectedNodes() const;
    VeltoISONodeObject* firstSelected() const;
    bool editing() const;

    TISOMakerForm& m_maker;
    VeltoISONodeTree* m_start = nullptr;
    std::unique_ptr<TISOSearchThread> m_thread;
    int m_runId = 0;
    bool m_expanded = true;

    QLineEdit* m_path;
    QPushButton* m_browse;
    QLineEdit* m_name;
    QLineEdit* m_text;
    QCheckBox* m_subfolders;
    QCheckBox* m_afterCheck;
    QDateTimeEdit* m_after;
    QCheckBox* m_beforeCheck;
    QDateTimeEdit* m_before;
    QPushButton* m_startButton;
    QPushButton* m_stopButton;
    QPushButton* m_resetButton;
    QProgressBar* m_animation;
    QTreeView* m_list;
    QStatusBar* m_status;
    SearchResultModel* m_model;
    QMenu* m_menu;
    QAction* m_openFolderAction;
    QAction* m_extractAction;
    QAction* m_viewAction;
    QAction* m_viewWithAction;
    QAction* m_renameAction;
    QAction* m_deleteAction;
    QAction* m_selectAllAction;
};

}  // namespace orv::ui
