#pragma once

// The main window: the current data image shown as a folder tree and a
// list, the explorer pane of the local file system, the commands of the
// menus and toolbars, the status line and the capacity gauge.

#include <QMainWindow>
#include <QMessageBox>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "isodoc/EditOperations.h"
#include "jobs/Convert.h"
#include "ui/AppSettings.h"
#include "ui/IsoModels.h"
#include "ui/PropertyForm.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolBar;
class QTreeView;

namespace orv::diskimage {
class VeltoFATControl;
}
namespace orv::audio {
class TVeltoAudioControl;
}
namespace orv::vcd {
class TVeltoVCDControl;
}

namespace orv::ui {

class DiskImagePage;
class AudioPage;
class VcdPage;
class ExplorerPane;
class TISOBootOptionForm;
class TISOMultiBootForm;
class TISOMakerSearch;

// The text of a failed save of `target`: what stops a file being made in
// its folder (missing, not writable, full) where the result code cannot tell.
QString SaveFailureText(std::uint32_t rc, const QString& target);

class TISOMakerForm : public QMainWindow {
    Q_OBJECT
    // The status bar's changing texts, here so that a language file can
    // reach them (it sets the window's properties by name).
    Q_PROPERTY(QString limitCdText MEMBER m_limitCdText)
    Q_PROPERTY(QString limitDvdText MEMBER m_limitDvdText)
    Q_PROPERTY(QString diskTotalText MEMBER m_diskTotalText)
    Q_PROPERTY(QString diskLimitText MEMBER m_diskLimitText)
    Q_PROPERTY(QString audioLimitText MEMBER m_audioLimitText)
    Q_PROPERTY(QString vcdLimitText MEMBER m_vcdLimitText)
    Q_PROPERTY(QString bootableHint MEMBER m_bootableHint)
    Q_PROPERTY(QString notBootableHint MEMBER m_notBootableHint)
public:
    explicit TISOMakerForm(QWidget* parent = nullptr);
    ~TISOMakerForm() override;

    // The modal questions, replaceable so that tests can answer them.
    std::function<isodoc::OverwriteAnswer(const QString& name)> askOverwrite;
    std::function<QMessageBox::StandardButton(const QString& question)> askSave;
    std::function<void(const QString& text)> showError;
    std::function<void(const QString& text)> showInfo;
    std::function<QString()> askSaveName;  // "" when cancelled

    // File commands. Each returns false when it was cancelled or failed.
    bool newImage();
    bool openImage(const QString& fileName);
    bool openFromCommandLine(const QStringList& arguments);
    bool save();
    bool saveAs(QString fileName = {});
    // Save prompt: false when the user cancelled.
    bool confirmDiscard();
    // El Torito boot commands of the Tools menu, the boot toolbar and File >
    // New > "Bootable CD/DVD image". Each returns false when it was
    // cancelled or failed.
    bool loadBootImage();
    bool saveBootImage();
    bool clearBootImage();
    bool makeBootImageFromFloppy();
    bool writeFloppyImage();
    bool newBootableImage();
    // The boot image save dialog (save) or open dialog; "" when cancelled.
    std::function<QString(bool save)> askBootImageName;
    // Runs the "Bootable Option" window; returns its QDialog result.
    std::function<int(TISOBootOptionForm& form)> runBootOptions;
    // Tools > "Make Multi-Boot Image" and its toolbar button (MultiBootForms.cpp):
    // the multi-boot editor, on the data-image page only.
    bool makeMultiBootImage();
    // Runs the editor window; when unset, exec().
    std::function<int(TISOMultiBootForm& form)> runMultiBootEditor;
    // After a multi-boot menu went into the document: views and boot state.
    void multiBootApplied();
    // File > New > "Disk Image": a blank floppy image of the engine's format.
    bool newDiskImage(int formatIndex);
    // The page shown: the data image's or the disk image's.
    enum class PageKind { Data = 0, DiskImage = 1, Vcd = 2, Audio = 4 };
    PageKind pageKind() const;
    DiskImagePage* diskPage() const { return m_diskPage; }
    // File > New > "Audio CD Image" (AudioPage.cpp).
    bool newAudioImage();
    AudioPage* audioPage() const { return m_audioPage; }
    // File > New > "Video CD image" / "Super Video CD Image" (VcdPage.cpp).
    bool newVcdImage(bool superVcd);
    VcdPage* vcdPage() const { return m_vcdPage; }

    // Edit commands on the current directory (or the given one).
    void addPaths(const QStringList& paths, VeltoISONodeTree* target = nullptr);
    void addDirectory(const QString& folder = {});
    void newFolder();
    void deleteSelection();
    void selectAll();
    void extractSelection();
    void viewSelection(bool withTextEditor);
    // File > "Properties ...": the image properties dialog.
    void showImageProperties();
    // "Properties ..." of the list and tree: the selected rows.
    void showFileProperties();
    // The options of the image properties that hold for the whole run.
    PropertyRunOptions& runOptions() { return m_runOptions; }
    void showDirectory(VeltoISONodeTree* dir);
    // Delete of the list and tree, and of the search windows' rows.
    void deleteNodes(const std::vector<VeltoISONodeObject*>& nodes);
    // "Search ...": a new non-modal search window starting at `start`.
    TISOMakerSearch* openSearch(VeltoISONodeTree* start);
    const std::vector<TISOMakerSearch*>& searchForms() const { return m_searchForms; }

    // Status line, capacity display and title.
    void refreshStatus();

    VeltoISOControl& document() const { return *m_doc; }
    VeltoISONodeTree* currentDirectory() const { return m_listModel->directory(); }
    const ReopenList& reopenList() const { return m_reopen; }
    const TempFolder& tempFolder() const { return m_temp; }
    IsoTreeModel* treeModel() const { return m_treeModel; }
    IsoListModel* listModel() const { return m_listModel; }
    QTreeView* listView() const { return m_listView; }
    QTreeView* treeView() const { return m_treeView; }

    void applyLayout(const WindowLayout& layout);
    WindowLayout currentLayout() const;
    void loadSettings();
    void saveSettings() const;
    // Runs the extraction window over `nodes` into `folder` and tells what
    // went wrong: the failures and left-out items, or the run's code.
    void runExtraction(const std::vector<VeltoISONodeObject*>& nodes, const QString& folder, bool overwrite,
                       bool openAfter);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Construction (MakerForm.cpp).
    void createActions();
    void createMenus();
    void createToolBars();
    QWidget* createDataPage();
    void createStatusBar();
    void wireViews();
    QAction* action(const char* name, const QString& text, const char* icon, int fallback,
                    void (TISOMakerForm::*slot)());
    void updateTitle();
    void rebuildReopenMenu();

    // The disk-image page (MakerDiskCommands.cpp).
    QWidget* createPages();
    void createDiskImageMenu(QMenu* newMenu);
    void showPage(PageKind kind);
    void showDiskDocument(std::unique_ptr<diskimage::VeltoFATControl> doc);
    // The last attempt of opening; on failure `shownCode` may become the disk image's code.
    bool openDiskImage(const QString& fileName, std::uint32_t& shownCode);
    void refreshDiskStatus();

    // The audio page (AudioPage.cpp).
    void createAudioPage();
    void createAudioMenu(QMenu* newMenu);
    void showAudioDocument(std::unique_ptr<audio::TVeltoAudioControl> doc, const QString& fileName);
    // A cue sheet of audio tracks only, opened on the audio page; errors shown.
    bool openAudioImage(const QString& fileName);
    void refreshAudioStatus();

    // The Video CD page (VcdPage.cpp).
    void createVcdPage();
    void createVcdMenu(QMenu* newMenu);
    void showVcdDocument(std::unique_ptr<vcd::TVeltoVCDControl> doc);
    // An opened image holding a Video CD: asks, and opens it as one on OK.
    bool offerVcd(const QString& fileName);
    void refreshVcdStatus();

    // Documents (MakerFileCommands.cpp).
    std::uint32_t openDocument(const QString& fileName, bool askSession,
                               std::unique_ptr<VeltoISOControl>& opened);
    // The attempts of opening after the save prompt (File > Open, Reopen,
    // the command line): a data image, then a disk image; errors shown.
    bool openFile(const QString& fileName, bool askSession);
    void setDocument(std::unique_ptr<VeltoISOControl> doc);
    // An empty data image with the remembered Rock Ridge choice.
    std::unique_ptr<VeltoISOControl> makeNewDocument() const;
    bool runSave(const QString& fileName);
    QString chooseSaveName();
    void openCommand();
    void saveCommand() { save(); }
    void saveAsCommand() { saveAs(); }
    void newCommand() { newImage(); }

    // Edits and jobs (MakerEditCommands.cpp).
    isodoc::EditCallbacks editCallbacks();
    std::vector<VeltoISONodeObject*> selectedNodes() const;
    bool treeIsActive() const;
    void afterEdit();
    void reloadViews();
    bool renameNode(VeltoISONodeObject* node, const QString& name, bool fromTree);
    void addFilesCommand();
    void runAdd(VeltoISONodeTree& target,
                const std::function<isodoc::EditResult(const isodoc::EditCallbacks&)>& add);
    void addDirectoryCommand() { addDirectory(); }
    void renameCommand();
    void goUp();
    void viewCommand() { viewSelection(false); }
    void viewWithCommand() { viewSelection(true); }
    void listActivated(const QModelIndex& index);
    void convert(jobs::ConvertKind kind);
    QString imageOpenFilter() const;

    // Drag and drop (MakerDragDrop.cpp).
    bool dropOnImage(const QMimeData* data, Qt::DropAction action, VeltoISONodeTree* target);
    QList<QUrl> extractForDrag(const std::vector<VeltoISONodeObject*>& nodes);
    bool dropOnLocalFolder(const std::vector<VeltoISONodeObject*>& nodes, const QString& folder);

    // Boot commands (MakerBootCommands.cpp).
    void createBootActions();
    void addBootMenuItems(QMenu* tools);
    QToolBar* createBootToolBar(QWidget* page);
    // The indicator and the save command follow whether the image is bootable.
    void refreshBootState();
    // Load and clear serve the data-image page only.
    bool bootCommandAllowed();
    QString chooseBootImageName(bool save);
    void chooseFloppyDevice();

    // Search windows (SearchForm.cpp). A search walks the tree and reads
    // the image without a lock: edits and jobs stop the running ones first.
    friend class TISOMakerSearch;
    void searchCommand();
    void stopSearches();
    // Before nodes are deleted: their rows (and rows below them) go.
    void forgetSearchRows(const std::vector<VeltoISONodeObject*>& nodes);
    // After an edit: rows of nodes no longer in the tree go.
    void pruneSearchRows();
    // Before the document is replaced.
    void forgetSearchDocument();
    void closeSearches();
    void viewNode(VeltoISONodeObject* node, bool withTextEditor);

    std::unique_ptr<VeltoISOControl> m_doc;
    std::vector<std::thread> m_releasers;  // earlier documents being freed
    bool m_markerShown = false;
    bool m_jobRunning = false;  // a job window works on the document
    PropertyRunOptions m_runOptions;
    ReopenList m_reopen;
    TempFolder m_temp;
    std::vector<TempFolder> m_dragFolders;
    QHash<QString, QAction*> m_actions;

    IsoTreeModel* m_treeModel;
    IsoListModel* m_listModel;
    QTreeView* m_treeView = nullptr;
    QTreeView* m_listView = nullptr;
    ExplorerPane* m_explorer = nullptr;
    QSplitter* m_mainSplitter = nullptr;
    QSplitter* m_dataSplitter = nullptr;
    QToolBar* m_mainBar = nullptr;
    QMenu* m_reopenMenu = nullptr;
    QMenu* m_listMenu = nullptr;
    QMenu* m_treeMenu = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_dataPage = nullptr;
    DiskImagePage* m_diskPage = nullptr;
    AudioPage* m_audioPage = nullptr;
    VcdPage* m_vcdPage = nullptr;
    QLabel* m_capacityLabel = nullptr;
    QProgressBar* m_gauge = nullptr;
    QLabel* m_limitLabel = nullptr;
    QLabel* m_bootIndicator = nullptr;  // lit while the image is bootable
    QLabel* m_panels[3] = {};
    QTimer* m_statusTimer = nullptr;
    std::vector<TISOMakerSearch*> m_searchForms;  // open search windows
    QString m_limitCdText = QStringLiteral("Max. 700M (10G for DVD)");
    QString m_limitDvdText = QStringLiteral("Max. 10G (DVD image)");
    QString m_diskTotalText = QStringLiteral("Total Size: %sK");
    QString m_diskLimitText = QStringLiteral("Max. %sK");
    QString m_audioLimitText = QStringLiteral("Max. 80 min (CD)");
    QString m_vcdLimitText = QStringLiteral("Max. 80 min (700M)");
    QString m_bootableHint = QStringLiteral("The image is bootable");
    QString m_notBootableHint = QStringLiteral("The image is not bootable");
};

// The command-line word that opens only the burn window: "/cdburner" or
// "--cdburner", without regard to case.
bool IsBurnerArgument(const QString& argument);

}  // namespace orv::ui
