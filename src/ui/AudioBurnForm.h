#pragma once

// "Burn Audio CD": the writer, its speed, test writing and burn proof, the
// label that says what the writer holds; the audio document burnt in one
// session-at-once pass from its track sources, and the erase of a
// rewritable disc, on a worker thread with a gauge and a status line.

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "audio/AudioBurn.h"
#include "drive/Cdc.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orv::ui {

class TAudioBurnForm : public QDialog {
    Q_OBJECT
    // The captions a burn shows, here so that a language file can reach them.
    Q_PROPERTY(QString burnCaption MEMBER m_burnCaption)
    Q_PROPERTY(QString successCaption MEMBER m_successCaption)
    Q_PROPERTY(QString cancelCaption MEMBER m_cancelCaption)
    Q_PROPERTY(QString failureCaption MEMBER m_failureCaption)
public:
    static constexpr int kIdleHeight = 270;
    static constexpr int kBusyHeight = 341;

    explicit TAudioBurnForm(audio::TVeltoAudioControl& document, QWidget* parent = nullptr);
    ~TAudioBurnForm() override;
    // The message box of a failed burn, replaceable for tests.
    std::function<void(const QString& text)> showError;
    // The medium check: the label, the buttons and the speed list follow the writer's medium.
    void checkMedium();
    bool idle() const { return m_idle; }
    bool noWriters() const { return m_writers.empty(); }
    // The last finished burn's result (1 until a burn has run) and its message.
    std::uint32_t lastResult() const { return m_lastResult; }
    const QString& lastMessage() const { return m_lastMessage; }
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

    audio::TVeltoAudioControl& m_document;
    std::vector<drive::_CDC_CDROM_INFO> m_writers;
    std::unique_ptr<audio::AudioBurnJob> m_job;
    std::unique_ptr<jobs::BurnJob> m_eraseJob;
    std::thread m_thread;
    bool m_idle = true;
    bool m_noticeShown = false;
    std::uint32_t m_lastResult = 1;
    QString m_lastMessage;

    QComboBox* m_driveBox;
    QComboBox* m_speed;
    QCheckBox* m_test;
    QCheckBox* m_proof;
    QLabel* m_disc;
    QLabel* m_status;
    QProgressBar* m_bar;
    QPushButton* m_erase;
    QPushButton* m_burn;
    QPushButton* m_close;
    QTimer* m_eraseTimer;
    QString m_burnCaption = QStringLiteral("Burn Audio CD!");
    QString m_successCaption = QStringLiteral("Burn Audio CD! (Success)");
    QString m_cancelCaption = QStringLiteral("Burn Audio CD! (Cancel)");
    QString m_failureCaption = QStringLiteral("Burn Audio CD! (Failure)");
};

}  // namespace orv::ui
