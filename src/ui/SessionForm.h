#pragma once

// The session chooser of the interactive open: the sessions and tracks of
// a cue sheet; OK opens the chosen session, "Extract Audio" saves an audio
// track as a WAV file.

#include <QDialog>
#include <functional>
#include <vector>

#include "containers/CueAudioTrack.h"
#include "containers/CueSheet.h"
#include "containers/VeltoFile.h"

class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace orv::ui {

class TISOMultiSelForm : public QDialog {
    Q_OBJECT
public:
    TISOMultiSelForm(const std::vector<containers::_CUE_TRACK_INFO>& tracks, std::uint32_t binSectors,
                     platform::HostFile* bin, QWidget* parent = nullptr);

    // The session of the session node chosen with OK.
    std::uint32_t session() const { return m_session; }
    // Asks for the WAV file's name; "" when cancelled. Replaceable for tests.
    std::function<QString()> askWavName;
    // Reads raw disc sectors for the WAV copy when the sheet names several
    // files; without it the copy reads the one BIN.
    containers::RawSectorReader readSector;

    void okClicked();
    void extractAudio();
    QTreeView* tree() const { return m_tree; }

    // The session callback of the interactive open; the context is the
    // parent window. Nonzero means the user cancelled.
    static int SessionCallback(containers::VeltoFile* container, int value, platform::HostFile* bin,
                               std::uint32_t* session, void* context);

private:
    void buildTree();
    void selectionChanged();
    QString chooseWavName();

    const std::vector<containers::_CUE_TRACK_INFO>& m_tracks;
    std::uint32_t m_binSectors;
    platform::HostFile* m_bin;
    std::uint32_t m_session = 0;
    QStandardItemModel* m_model;
    QTreeView* m_tree;
    QPushButton* m_ok;
    QPushButton* m_extract;
    QProgressBar* m_progress;
};

}  // namespace orv::ui
