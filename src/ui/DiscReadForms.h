#pragma once

// "Make ISO from CD/DVD-ROM": the window that chooses the drive, the
// output and its kind, the progress window whose worker thread reads the
// disc, and the track chooser it asks on discs of several tracks.

#include <QDialog>
#include <atomic>
#include <thread>
#include <vector>

#include "drive/Cdc.h"
#include "jobs/DiscRead.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace orv::ui {

class TISOMakeFromCDRomForm : public QDialog {
    Q_OBJECT
public:
    explicit TISOMakeFromCDRomForm(QWidget* parent = nullptr);
    ~TISOMakeFromCDRomForm() override;
    jobs::DiscReadKind kind() const;
    QString output() const;
    // The chosen drive of the dialog's copy of the list; null when none.
    const drive::_CDC_CDROM_INFO* drive() const;
    void setOutput(const QString& name);

private:
    void browse();
    void optionChanged();
    void updateButton();

    std::vector<drive::_CDC_CDROM_INFO> m_drives;
    QComboBox* m_driveBox;
    QLineEdit* m_name;
    QRadioButton* m_image;
    QRadioButton* m_boot;
    QComboBox* m_format;
    QPushButton* m_ok;
};

// "Select Track": one row per track; OK takes the selected row, or the
// last track when "Exports entire CD" is checked.
class TISOSelSessionForm : public QDialog {
    Q_OBJECT
public:
    TISOSelSessionForm(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd,
                       QWidget* parent = nullptr);
    std::size_t chosen() const;

private:
    void updateButton();
    std::size_t m_count;
    QTreeWidget* m_list;
    QCheckBox* m_all;
    QPushButton* m_ok;
};

// "Import ISO from CDROM ....": runs the job on its thread; Accepted when
// it succeeded or the user cancelled, Rejected with an error to show.
class TISOCDRomProgressForm : public QDialog {
    Q_OBJECT
public:
    TISOCDRomProgressForm(const TISOMakeFromCDRomForm& options, QWidget* parent = nullptr);
    ~TISOCDRomProgressForm() override;
    const jobs::DiscReadJob& job() const { return m_job; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool chooseTrack(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd, std::size_t& chosen);
    void finish();
    void cancel();

    jobs::DiscReadJob m_job;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    std::thread m_thread;
    std::atomic<int> m_shown{-1};
    bool m_running = false;
    bool m_started = false;
};

// The command: options, progress, error box.
void RunMakeFromCdrom(QWidget* parent);

}  // namespace orv::ui
