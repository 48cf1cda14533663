#pragma once

// The disk-image page of the main window: the current floppy image shown
// as a folder tree and a list, with its own small toolbar and menus, the
// edits, extraction, drag and drop, and saving. The main window owns the
// page and hands it the questions and the status line through Hooks.

#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "diskimage/VeltoFATControl.h"
#include "isodoc/EditOperations.h"
#include "ui/AppSettings.h"
#include "ui/DiskImageModels.h"

class QAction;
class QMenu;
class QSplitter;
class QTreeView;

namespace orv::ui {

using diskimage::VeltoFATControl;

class DiskImagePage : public QWidget {
    Q_OBJECT
public:
    // What the page needs of the main window; every hook is called at the
    // time of use, so the window may replace its own questions later.
    struct Hooks {
        std::function<void(const QString& text)> showError;
        std::function<isodoc::OverwriteAnswer(const QString& name)> askOverwrite;
        std::function<QMessageBox::StandardButton(const QString& question)> askSave;
        std::function<void(const QString& fileName)> fileOpened;  // a saved image was opened again
        std::function<void()> documentReplaced;                   // title and marker start afresh
        std::function<void()> edited;                             // status and title follow
        std::function<QString()> tempFolder;                      // the program's temporary folder
    };

    explicit DiskImagePage(Hooks hooks, QWidget* parent = nullptr);
    ~DiskImagePage() override;

    // "Save disk image file"; "" when cancelled. Replaceable for tests.
    std::function<QString()> askSaveName;

    // Opens an image file as a FAT document; 0 or the result code.
    static std::uint32_t openDocument(const QString& fileName, std::unique_ptr<VeltoFATControl>& opened);
    // A new blank image of a format (index of the engine's format table).
    std::unique_ptr<VeltoFATControl> newDocument(int formatIndex) const;
    // Shows a document (none: the page is empty); the previous one is freed
    // on a thread of its own.
    void setDocument(std::unique_ptr<VeltoFATControl> doc);
    VeltoFATControl* document() const { return m_doc.get(); }
    // "Orvanta Maker - <path>", or message 1 for an image never saved under a name.
    QString documentTitle() const;

    bool save();
    bool saveAs(QString fileName = {});
    // The save prompt: false when the user cancelled.
    bool confirmDiscard();

    // Edits of the current folder (or the given one).
    void addPaths(const QStringList& paths, VeltoDIObject* target = nullptr);
    void addDirectory(const QString& folder = {});
    void newFolder();
    void deleteSelection();
    void selectAll();
    void extractSelection();
    void showFileProperties();
    void showDirectory(VeltoDIObject* dir);
    VeltoDIObject* currentDirectory() const { return m_listModel->directory(); }
    // Extracts items straight into a local folder (a drop on the explorer pane).
    bool dropOnLocalFolder(const QMimeData* data, const QString& folder);

    // What the main window shows while the page is up.
    struct Status {
        int usedKB = 0, totalKB = 0;  // for the gauge
        std::uint64_t usedBytes = 0, totalBytes = 0;
        QString panels[3];
    };
    Status status() const;
    bool jobRunning() const { return m_jobRunning; }

    DiTreeModel* treeModel() const { return m_treeModel; }
    DiListModel* listModel() const { return m_listModel; }
    QTreeView* treeView() const { return m_treeView; }
    QTreeView* listView() const { return m_listView; }
    QSplitter* splitter() const { return m_splitter; }

private:
    void createActions();
    void createViews();
    QAction* action(const char* name, const QString& text, const char* icon, int fallback,
                    void (DiskImagePage::*slot)());
    void showError(const QString& text) const;
    bool runSave(const QString& fileName);
    QString chooseSaveName();
    std::vector<VeltoDIObject*> selectedNodes() const;
    bool treeIsActive() const;
    void reloadViews();
    void afterEdit();
    bool renameNode(VeltoDIObject* node, const QString& name);
    bool dropOnImage(const QMimeData* data, VeltoDIObject* target);
    void moveHere(const std::vector<VeltoDIObject*>& nodes, VeltoDIObject* target);
    QList<QUrl> extractForDrag(const std::vector<VeltoDIObject*>& nodes);
    // Runs the extraction window and shows what went wrong; the run's code.
    std::uint32_t runExtraction(const std::vector<VeltoDIObject*>& nodes, const QString& folder, bool overwrite);
    void listActivated(const QModelIndex& index);
    void addFilesCommand();
    void addDirectoryCommand() { addDirectory(); }
    void renameCommand();
    void goUp();
    void viewCommand();

    Hooks m_hooks;
    std::unique_ptr<VeltoFATControl> m_doc;
    std::vector<std::thread> m_releasers;  // earlier documents being freed
    std::vector<TempFolder> m_dragFolders;
    bool m_jobRunning = false;  // a job window works on the document
    QHash<QString, QAction*> m_actions;
    DiTreeModel* m_treeModel;
    DiListModel* m_listModel;
    QTreeView* m_treeView = nullptr;
    QTreeView* m_listView = nullptr;
    QSplitter* m_splitter = nullptr;
    QMenu* m_listMenu = nullptr;
    QMenu* m_treeMenu = nullptr;
};

}  // namespace orv::ui
