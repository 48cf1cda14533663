#pragma once

// The Video CD page of the main window: the disc's folders and files as a
// tree and a list, and below them the track list of the document's MPEG
// sources with "Add Video File ...", "Delete" and "Extract ...", drops of
// MPEG files, and saving as BIN + cue sheet. Also the scanning window
// "Scanning ..." that opens and scans MPEG files on a worker thread.

#include <QAbstractTableModel>
#include <QDialog>
#include <QMessageBox>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ui/HeaderTitles.h"
#include "isodoc/EditOperations.h"
#include "vcd/VeltoVCDControl.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTreeView;

namespace orv::ui {

class IsoListModel;
class IsoTreeModel;

using vcd::TVeltoMPEGSource;
using vcd::TVeltoVCDControl;
using vcd::VcdKind;

// One row per source of the document: "Track", "Title", "Duration",
// "Pause", "Size". Signals: the model resets whenever the document or its
// source list changes (setDocument, reload); nothing else is emitted.
// Local files dropped on it go to the drop handler.
class VcdTrackModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TrackColumn, TitleColumn, DurationColumn, PauseColumn, SizeColumn, ColumnCount };
    explicit VcdTrackModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    // None while a worker changes the document, so no paint reads it.
    void setDocument(const TVeltoVCDControl* doc);
    void reload();
    void setDropHandler(std::function<bool(const QStringList& paths)> h) { m_drop = std::move(h); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    QString cellText(int row, int column) const;

private:
    const TVeltoVCDControl* m_doc = nullptr;
    std::function<bool(const QStringList& paths)> m_drop;
    HeaderTitles m_titles;
};

// The local files of a drop (folders and other schemes left out).
QStringList DroppedLocalFiles(const QMimeData* data);

// "Scanning ...": opens, scans and adds MPEG files to a document on a worker
// thread (file list form), or runs a document's opening whose tracks report
// their scans (track form). Cannot close until the worker ends; Cancel
// sets the flag the scan reads.
class TVCDTrackAddForm : public QDialog {
    Q_OBJECT
    // The progress texts, here so that a language file can reach them.
    Q_PROPERTY(QString filesText MEMBER m_filesText)
    Q_PROPERTY(QString scanningFileText MEMBER m_scanningFileText)
    Q_PROPERTY(QString scanningTrackText MEMBER m_scanningTrackText)
public:
    TVCDTrackAddForm(TVeltoVCDControl& doc, QStringList paths, QWidget* parent = nullptr);
    // `open` runs on the worker with the document's callback installed;
    // `tracks` is how many tracks the image is expected to hold.
    TVCDTrackAddForm(TVeltoVCDControl& doc, int tracks, std::function<std::uint32_t()> open,
                     QWidget* parent = nullptr);
    ~TVCDTrackAddForm() override;

    // The file being handled when the worker stopped, and its result
    // (vcd::MpegResult as a number; 0 after the last file).
    int index() const { return m_index; }
    int resultCode() const { return m_result; }
    // Why the source at index() was refused, or "".
    const QString& reason() const { return m_reason; }
    bool wasCancelled() const { return m_cancel.load(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build();
    void addFiles();
    static int progress(vcd::TVeltoVCDObject* object, int kind, std::uint64_t total, std::uint64_t done);
    // Queues the display of a file (or track) index and the scan gauge.
    void post(int index, std::uint64_t total, std::uint64_t done);
    void show(int index, int percent);
    void finish();

    TVeltoVCDControl& m_doc;
    QStringList m_paths;
    int m_tracks = 0;
    std::function<std::uint32_t()> m_open;
    QLabel* m_trackStatus;
    QLabel* m_files;
    QProgressBar* m_trackGauge;
    QProgressBar* m_fileGauge;
    QPushButton* m_cancelButton;
    std::thread m_thread;
    std::atomic<bool> m_cancel {false};
    // The worker's place, read by the queued display calls.
    std::atomic<int> m_shownKey {-1};
    const void* m_lastObject = nullptr;  // worker only: tells a new track's scan
    int m_index = 0;
    int m_result = 0;
    QString m_reason;
    QString m_filesText = QStringLiteral("%d/%d file(s)");
    QString m_scanningFileText = QStringLiteral("Scanning %s");
    QString m_scanningTrackText = QStringLiteral("Scanning track %d");
    bool m_running = false;
    bool m_started = false;
};

class VcdPage : public QWidget {
    Q_OBJECT
    // The status text, here so that a language file can reach it.
    Q_PROPERTY(QString tracksText MEMBER m_tracksText)
public:
    // What the page needs of the main window, called at the time of use.
    struct Hooks {
        std::function<void(const QString& text)> showError;
        std::function<QMessageBox::StandardButton(const QString& question)> askSave;
        std::function<void(const QString& fileName)> fileOpened;  // a saved image was opened again
        std::function<void()> documentReplaced;                   // title and marker start afresh
        std::function<void()> edited;                             // status and title follow
    };

    explicit VcdPage(Hooks hooks, QWidget* parent = nullptr);
    ~VcdPage() override;

    // Questions and dialogs, replaceable for tests.
    std::function<QStringList()> askVideoFiles;          // "Add Video File ..."; empty when cancelled
    std::function<QString()> askSaveName;                // "Save VCD image file ..."; "" when cancelled
    std::function<bool(const QString& question)> askLoadAsVcd;  // OK of the detection question
    // The extraction folder and whether to overwrite; false when cancelled.
    std::function<bool(QString& folder, bool& overwrite, bool& all)> askExtractFolder;
    std::function<void(const QString& text)> showInfo;
    // Runs the burn window over the document ("Burn VCD image on the fly
    // ..."); the command is offered only when this is set.
    std::function<void(TVeltoVCDControl& doc)> burnOnTheFly;

    // Shows a document (none: the page is empty); the previous one is freed
    // on a thread of its own.
    void setDocument(std::unique_ptr<TVeltoVCDControl> doc);
    TVeltoVCDControl* document() const { return m_doc.get(); }
    static std::unique_ptr<TVeltoVCDControl> newDocument(VcdKind kind);
    // Opens a Video CD image with the scanning window over its tracks: 0, or
    // 1 with the reason shown (nothing for a cancelled scan).
    std::uint32_t openDocument(const QString& fileName, int expectedTracks,
                               std::unique_ptr<TVeltoVCDControl>& opened);
    // The detection question for an opened data image; its kind when the
    // user chose to load it as a Video CD.
    bool offerAsVcd(const QString& fileName, VcdKind kind);
    QString documentTitle() const;

    // Commands.
    void addFiles(const QStringList& paths);
    void addFilesCommand();
    void deleteSelection();
    void extractSelection();
    void burnCommand();
    bool extractTracks(const std::vector<std::size_t>& rows, const QString& folder, bool overwrite);
    bool save();
    bool saveAs(QString fileName = {});
    bool confirmDiscard();

    struct Status {
        QString capacity;
        int usedSectors = 0, maxSectors = 1;
        QString panels[3];
    };
    Status status() const;
    bool jobRunning() const { return m_jobRunning; }

    VcdTrackModel* trackModel() const { return m_trackModel; }
    QTreeView* trackView() const { return m_trackView; }
    QTreeView* treeView() const { return m_treeView; }
    QTreeView* listView() const { return m_listView; }
    std::vector<std::size_t> selectedRows() const;

private:
    void createActions();
    void createViews();
    QAction* action(const char* name, const QString& text, const char* icon, int fallback, void (VcdPage::*slot)());
    QString chooseSaveName();
    QStringList chooseVideoFiles();
    bool chooseExtractFolder(QString& folder, bool& overwrite, bool& all);
    bool runSave(const QString& fileName);
    // Views let go of the document while a worker changes it.
    void detachViews();
    void reloadViews();
    void updateActions();

    Hooks m_hooks;
    std::unique_ptr<TVeltoVCDControl> m_doc;
    std::vector<std::thread> m_releasers;
    bool m_jobRunning = false;
    QHash<QString, QAction*> m_actions;
    IsoTreeModel* m_treeModel;
    IsoListModel* m_listModel;
    VcdTrackModel* m_trackModel;
    QTreeView* m_treeView = nullptr;
    QTreeView* m_listView = nullptr;
    QTreeView* m_trackView = nullptr;
    QSplitter* m_splitter = nullptr;
    QMenu* m_trackMenu = nullptr;
    isodoc::VeltoISONodeTree* m_keptDir = nullptr;  // the folder shown before the views let go
    QString m_tracksText = QStringLiteral("%d track(s)  %s");
};

}  // namespace orv::ui
