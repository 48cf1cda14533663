#pragma once

// The audio page of the main window: the tracks of the audio CD document
// as a list (Track, Title, Duration, Pause, Size) with its toolbar and
// context menu. Music files and playlists are added from a dialog, by
// dropping them on the list or from the explorer pane; tracks are deleted,
// moved, played, exported as WAV files, saved as BIN/CUE and burnt on the
// fly. The main window owns the page and hands it its questions through
// Hooks.

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/HeaderTitles.h"
#include "audio/AudioPlayback.h"
#include "audio/TVeltoAudioControl.h"

class QAction;
class QMenu;
class QTreeView;

namespace orv::ui {

class TAudioBurnForm;

// The rows of the document's tracks. setDocument and refresh reset the
// model; dropped local files go to the drop handler, after the drop.
class AudioTrackModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TrackColumn, TitleColumn, DurationColumn, PauseColumn, SizeColumn, ColumnCount };
    using DropHandler = std::function<void(const QStringList& paths)>;
    using QAbstractTableModel::QAbstractTableModel;

    void setDocument(audio::TVeltoAudioControl* doc);
    void refresh();
    void setDropHandler(DropHandler handler) { m_drop = std::move(handler); }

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

private:
    audio::TVeltoAudioControl* m_doc = nullptr;
    DropHandler m_drop;
    HeaderTitles m_titles;
};

class AudioPage : public QWidget {
    Q_OBJECT
    // The status texts, here so that a language file can reach them.
    Q_PROPERTY(QString playingTimeText MEMBER m_playingTimeText)
    Q_PROPERTY(QString playingText MEMBER m_playingText)
    Q_PROPERTY(QString tracksText MEMBER m_tracksText)
public:
    struct Hooks {
        std::function<void(const QString& text)> showError;
        std::function<void(const QString& fileName)> fileOpened;  // a saved image was opened again
        std::function<void()> documentReplaced;                   // title and marker start afresh
        std::function<void()> edited;                             // status and title follow
    };
    // What "Extract ..." asks for; an empty folder means cancelled.
    struct ExtractChoice {
        QString folder;
        bool allTracks = false;
        bool overwrite = false;
        bool openFolder = false;
    };

    explicit AudioPage(Hooks hooks, QWidget* parent = nullptr);
    ~AudioPage() override;

    // The modal questions, replaceable for tests.
    std::function<QString()> askSaveName;                         // "" when cancelled
    std::function<ExtractChoice(bool haveSelection)> askExtract;  // the destination window
    std::function<void(TAudioBurnForm& form)> runBurnForm;        // shows the burn window modally

    // A new empty document.
    static std::unique_ptr<audio::TVeltoAudioControl> newDocument();
    // Whether the file is a cue sheet of audio tracks only.
    static bool isAudioImage(const QString& fileName);
    // Opens an audio cue sheet; "" or the reason it failed.
    static QString openDocument(const QString& fileName, std::unique_ptr<audio::TVeltoAudioControl>& opened);
    // Shows a document (none: the page is empty); playback stops first.
    // `fileName` is the cue sheet it came from ("" for a new document).
    void setDocument(std::unique_ptr<audio::TVeltoAudioControl> doc, const QString& fileName = {});
    audio::TVeltoAudioControl* document() const { return m_doc.get(); }
    const QString& fileName() const { return m_fileName; }
    QString documentTitle() const;

    // Adding: from the dialog every file is tried (each failure shown);
    // dropped files and the explorer pane's stop at the first failure.
    // Playlists (.m3u) add the files they name.
    void addFilesCommand();
    void addFiles(const QStringList& paths);
    void addPaths(const QStringList& paths);
    void addPlaylist(const QString& path);

    void deleteSelection();
    void moveUp();
    void moveDown();
    void play();
    void stop();
    bool isPlaying() const { return m_playback.IsPlaying(); }
    void extractSelection();
    // Exports the tracks of these rows as WAV files into `folder`; false on failure or cancel.
    bool extractTracks(const std::vector<std::size_t>& rows, const QString& folder, bool overwrite);
    void burnCommand();

    // Save and Save As both ask for the name (or take the one given).
    bool save() { return saveAs(); }
    bool saveAs(QString fileName = {});

    // What the main window shows while the page is up.
    struct Status {
        QString capacity;  // "Total Size: %dM"
        int sectors = 0, maximum = 0;
        QString panels[3];
    };
    Status status() const;
    bool jobRunning() const { return m_jobRunning; }

    std::vector<std::size_t> selectedRows() const;
    void selectRows(const std::vector<std::size_t>& rows, bool focusLast = false);
    QTreeView* listView() const { return m_list; }
    AudioTrackModel* model() const { return m_model; }
    QAction* pageAction(const char* name) const { return m_actions.value(QString::fromLatin1(name)); }
    // The playback device: the setting "PlaybackDevice", "default" when unset.
    static QString playbackDevice();

private:
    QAction* action(const char* name, const QString& text, const char* icon, int fallback, void (AudioPage::*slot)());
    void createActions();
    void createViews();
    void updateButtons();
    void afterEdit();
    void showError(const QString& text) const { m_hooks.showError(text); }
    bool addOne(const QString& path, bool fromDialog);
    QString chooseSaveName();
    ExtractChoice chooseExtract(bool haveSelection);
    static void playbackFinished(void* self);

    Hooks m_hooks;
    std::unique_ptr<audio::TVeltoAudioControl> m_doc;
    QString m_fileName;
    audio::AudioPlayback m_playback;
    bool m_jobRunning = false;
    QHash<QString, QAction*> m_actions;
    AudioTrackModel* m_model;
    QTreeView* m_list = nullptr;
    QMenu* m_menu = nullptr;
    QString m_playingTimeText = QStringLiteral("Playing time %s");
    QString m_playingText = QStringLiteral("Playing");
    QString m_tracksText = QStringLiteral("Total %d Audio Tracks");
};

}  // namespace orv::ui
