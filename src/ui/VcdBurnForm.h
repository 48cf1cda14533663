#pragma once

// "Burn VCD/SVCD": the current Video CD document burnt on the fly onto a
// CD-R or CD-RW: the writer, its speed, test writing, burn proof and
// verify; the label that says what the writer holds; burning and erasing on
// a worker thread with a gauge and a status line.

#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "drive/Cdc.h"
#include "jobs/DiscBurn.h"
#include "ui/AppSettings.h"
#include "vcd/VcdBurn.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orv::vcd {
class TVeltoVCDControl;
}

namespace orv::ui {

class TVCDBurnForm : public QDialog {
    Q_OBJECT
    // The captions a burn shows, here so that a language file can reach them.
    Q_PROPERTY(QString burnCaption MEMBER m_burnCaption)
    Q_PROPERTY(QString successCaption MEMBER m_successCaption)
    Q_PROPERTY(QString cancelCaption MEMBER m_cancelCaption)
    Q_PROPERTY(QString failureCaption MEMBER m_failureCaption)
public:
    static constexpr int kIdleHeight = 270;
    static constexpr int kBusyHeight = 341;

    // `tempFolder` receives the document's ISO part during a burn; empty:
    // a folder of the window's own, removed when it closes.
    TVCDBurnForm(vcd::TVeltoVCDControl& doc, const QString& tempFolder = {}, QWidget* parent = nullptr);
    ~TVCDBurnForm() override;
    // The medium check: the label, the buttons and the speed list follow the writer's medium.
    void checkMedium();
    bool idle() const { return m_idle; }
    bool noWriters() const { return m_writers.empty(); }
    // The last finished burn's result (1 until a burn has run) and its message.
    std::uint32_t lastResult() const { return m_lastResult; }
    const QString& lastMessage() const { return m_lastMessage; }
    // Shows no message boxes (for tests); the message stays in lastMessage().
    void setQuiet(bool quiet) { m_quiet = quiet; }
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
    void showProgress(std::uint64_t position, std::uint64_t maximum, const std::string& status);

    vcd::TVeltoVCDControl& m_doc;
    QString m_tempPath;
    TempFolder m_ownTemp;
    std::vector<drive::_CDC_CDROM_INFO> m_writers;
    std::unique_ptr<vcd::VcdBurnJob> m_job;
    std::unique_ptr<jobs::BurnJob> m_eraseJob;
    std::thread m_thread;
    bool m_idle = true;
    bool m_noticeShown = false;
    bool m_quiet = false;
    std::uint32_t m_lastResult = 1;
    QString m_lastMessage;

    QComboBox* m_driveBox;
    QComboBox* m_speed;
    QCheckBox* m_test;
    QCheckBox* m_proof;
    QCheckBox* m_verify;
    QLabel* m_disc;
    QLabel* m_status;
    QProgressBar* m_bar;
    QPushButton* m_erase;
    QPushButton* m_burn;
    QPushButton* m_close;
    QTimer* m_eraseTimer;
    QString m_burnCaption = QStringLiteral("Burn VCD!");
    QString m_successCaption = QStringLiteral("Burn VCD! (Success)");
    QString m_cancelCaption = QStringLiteral("Burn VCD! (Cancel)");
    QString m_failureCaption = QStringLiteral("Burn VCD! (Failure)");
};

// "Burn VCD image on the fly ...": the window for `doc`, modal. Offered
// only when the document has at least one source (nothing happens without).
// `tempFolder`: the program's temporary folder (empty: one of the window's own).
void ShowVcdBurnForm(vcd::TVeltoVCDControl& doc, QWidget* parent, const QString& tempFolder = {});

}  // namespace orv::ui
