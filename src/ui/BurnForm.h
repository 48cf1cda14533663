#pragma once

// "Burn CD!": the writer, the image, speed, test writing and data format;
// the label that says what the writer holds; burning and erasing on a
// worker thread with a gauge and a status line.

#include <QDialog>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "drive/Cdc.h"
#include "jobs/DiscBurn.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

namespace orv::ui {

class TISOBurnCDForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kIdleHeight = 304;
    static constexpr int kBusyHeight = 361;

    explicit TISOBurnCDForm(QWidget* parent = nullptr);
    ~TISOBurnCDForm() override;
    // The medium check: the label, the buttons and the speed list follow the writer's medium.
    void checkMedium();
    bool idle() const { return m_idle; }
    bool noWriters() const { return m_writers.empty(); }
    // The last finished burn's result (1 until a burn has run).
    std::uint32_t lastResult() const { return m_lastResult; }
    void startBurn();
    void startErase();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    drive::_CDC_CDROM_INFO* writer();
    void setBusy(bool busy);
    void closeClicked();
    void jobFinished(bool erase);
    void browse();

    std::vector<drive::_CDC_CDROM_INFO> m_writers;
    std::unique_ptr<jobs::BurnJob> m_job;
    std::thread m_thread;
    bool m_idle = true;
    bool m_noticeShown = false;
    std::uint32_t m_lastResult = 1;
    std::atomic<int> m_shown{-1};

    QComboBox* m_driveBox;
    QLineEdit* m_name;
    QToolButton* m_browse;
    QComboBox* m_speed;
    QCheckBox* m_test;
    QCheckBox* m_proof;
    QCheckBox* m_verify;
    QRadioButton* m_mode1;
    QRadioButton* m_mode2;
    QLabel* m_disc;
    QLabel* m_status;
    QProgressBar* m_bar;
    QPushButton* m_erase;
    QPushButton* m_burn;
    QPushButton* m_close;
    QTimer* m_eraseTimer;
};

// The command: the window, modal.
void RunBurner(QWidget* parent);

}  // namespace orv::ui
