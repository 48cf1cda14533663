/*
 * Runs the audio CD burn dialog. The constructor lists the writers and builds the shared writer
 * controls. checkMedium sets the label, the speed list and the buttons from the selected writer's
 * medium. startBurn and startErase run one job on m_thread while the form is busy. The worker
 * reports progress and its end by posting queued calls to the GUI thread, where jobFinished joins
 * the thread, records a burn's result and checks the medium again. m_idle gates starting, closing
 * and rejecting, and the destructor cancels a running burn and joins the thread.
 */
#include "ui/AudioBurnForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "audio/TVeltoAudioControl.h"
#include "jobs/DiscBurn.h"
#include "ui/CdWriterParts.h"
#include "ui/UiText.h"

namespace orv::ui {

namespace {

// MMC profiles from DVD-ROM on: an audio CD cannot go there.
constexpr std::uint16_t kFirstDvdProfile = 0x10;

}  // namespace

TAudioBurnForm::TAudioBurnForm(audio::TVeltoAudioControl& document, QWidget* parent)
    : QDialog(parent), m_document(document) {
    setObjectName(QStringLiteral("AudioBurnForm"));
    showError = [this](const QString& text) { ShowErrorBox(this, text); };
    // The window's texts are fixed English texts, apart from message 43.
    setWindowTitle(QStringLiteral("Burn Audio CD"));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    // The letter drives opened here stay open for the dialog's life and are closed in the
    // destructor.
    drive::cdcOpenLetterDrives();
    m_writers = jobs::ListWriters();

    const CdWriterControls c = BuildCdWriterControls(*this, m_writers);
    m_driveBox = c.driveBox, m_speed = c.speed, m_test = c.test, m_proof = c.proof;
    m_disc = c.disc, m_status = c.status, m_bar = c.bar;
    m_erase = c.erase, m_burn = c.burn, m_close = c.close, m_eraseTimer = c.eraseTimer;
    // The form starts idle, with the status line and the gauge hidden.
    setBusy(false);

    connect(m_driveBox, &QComboBox::currentIndexChanged, this, &TAudioBurnForm::checkMedium);
    connect(m_speed, &QComboBox::currentIndexChanged, this, &TAudioBurnForm::checkMedium);
    connect(m_burn, &QPushButton::clicked, this, &TAudioBurnForm::startBurn);
    connect(m_erase, &QPushButton::clicked, this, &TAudioBurnForm::startErase);
    connect(m_close, &QPushButton::clicked, this, &TAudioBurnForm::closeClicked);
    // This first check fills the speed list and enables the buttons for the first writer.
    checkMedium();
}

TAudioBurnForm::~TAudioBurnForm() {
    if (m_thread.joinable()) {
        // Only a burn job has a cancel flag; a running erase is simply waited for.
        if (m_job) m_job->cancel.store(1);
        m_thread.join();
    }
    drive::cdcCloseLetterDrives();
}

void TAudioBurnForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The notice shows once, and only when no writer was found. The zero timer defers the box
    // until the dialog is on screen.
    if (!m_writers.empty() || m_noticeShown) return;
    m_noticeShown = true;
    QTimer::singleShot(0, this, [this] {
        QMessageBox::information(this, Msg(35, "Information"), Msg(34, "Not found CD-R/RW Driver!"));
    });
}

drive::_CDC_CDROM_INFO* TAudioBurnForm::writer() {
    const QVariant data = m_driveBox->currentData();
    if (!data.isValid()) return nullptr;
    const int i = data.toInt();
    // Each combo item holds an index into m_writers. A missing or out-of-range index gives null,
    // and then the jobs get no drive and are not allowed to run.
    return i >= 0 && static_cast<std::size_t>(i) < m_writers.size() ? &m_writers[static_cast<std::size_t>(i)] : nullptr;
}

void TAudioBurnForm::checkMedium() {
    drive::_CDC_CDROM_INFO* w = writer();
    // With no writer selected, a null handle is passed and CheckMedium decides what the label
    // says.
    jobs::MediumState state = jobs::CheckMedium(w ? w->handle : nullptr, m_speed->currentIndex(), true);
    if (state.profile >= kFirstDvdProfile) {
        // A DVD in the writer is no medium for an audio CD.
        state.label = "No CD-R/RW disc in";
        state.red = true;
        state.burnEnabled = state.eraseEnabled = false;
    }
    m_disc->setText(QString::fromStdString(state.label));
    m_disc->setStyleSheet(state.red ? QStringLiteral("color: red") : QStringLiteral("color: blue"));
    {
        // Rebuilding the list must not run the check again.
        const QSignalBlocker block(m_speed);
        m_speed->clear();
        for (const jobs::BurnSpeed& s : state.speeds) m_speed->addItem(QString::fromStdString(s.text), s.kBps);
        // The list is rebuilt for each check, and the selection goes to the speed CheckMedium
        // picked.
        m_speed->setCurrentIndex(state.selectedSpeed);
    }
    m_erase->setEnabled(state.eraseEnabled);
    // Burning also needs at least one track in the document.
    m_burn->setEnabled(state.burnEnabled && m_document.TrackCount() > 0);
    m_test->setEnabled(state.testWriteEnabled);
    m_proof->setEnabled(state.proofEnabled);
    m_speed->setEnabled(state.speedEnabled);
}

void TAudioBurnForm::setBusy(bool busy) {
    m_driveBox->setEnabled(!busy);
    if (busy)
        for (QWidget* w : std::initializer_list<QWidget*>{m_erase, m_burn, m_test, m_proof, m_speed}) w->setEnabled(false);
    // The status line and the gauge show only while a job runs.
    m_status->setVisible(busy);
    m_bar->setVisible(busy);
    m_idle = !busy;
}

void TAudioBurnForm::startBurn() {
    if (!m_idle || m_document.TrackCount() == 0) return;
    drive::_CDC_CDROM_INFO* w = writer();
    // The medium is checked again just before starting, so a disc swapped since the last check is
    // seen. `allowed` freezes that answer for the worker.
    checkMedium();
    const bool allowed = m_burn->isEnabled() && w;
    m_job = std::make_unique<audio::AudioBurnJob>();
    m_job->drive = w ? w->handle : nullptr;
    if (w && w->maxTransferLength) m_job->maxTransfer = w->maxTransferLength;
    m_job->document = &m_document;
    m_job->testWrite = m_test->isChecked();
    m_job->burnProof = m_proof->isChecked();
    // With an empty speed list, the value 0xFFFF is sent in place of a speed.
    m_job->speedKBps = m_speed->currentIndex() >= 0 ? static_cast<std::uint16_t>(m_speed->currentData().toUInt()) : 0xFFFF;
    // Called on the worker: the gauge and the status line change on the GUI thread.
    m_job->progress = [this](std::uint64_t position, std::uint64_t maximum, const std::string& status) {
        // Progress is scaled to 0..1000, so 350 of 700 gives 500. A zero maximum gives 0, and
        // std::min caps any overshoot at 1000.
        const int value = maximum ? static_cast<int>(std::min<std::uint64_t>(1000, position * 1000 / maximum)) : 0;
        const QString text = QString::fromStdString(status);
        // Widgets may only change on the GUI thread. The value and the text are captured by copy
        // because the worker's strings do not outlive this call.
        QMetaObject::invokeMethod(this, [this, value, text] {
            m_bar->setRange(0, 1000);
            m_bar->setValue(value);
            m_status->setText(text);
        }, Qt::QueuedConnection);
    };
    setBusy(true);
    m_close->setText(Msg(41, "&Cancel"));
    setWindowTitle(m_burnCaption);
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    // The worker always posts jobFinished, even when nothing was burnt, so the form returns to
    // idle either way.
    m_thread = std::thread([this, allowed] {
        // Nothing is written when the medium did not allow it at the start.
        if (allowed) audio::RunAudioBurn(*m_job);
        QMetaObject::invokeMethod(this, [this] { jobFinished(false); }, Qt::QueuedConnection);
    });
}

void TAudioBurnForm::startErase() {
    if (!m_idle) return;
    drive::_CDC_CDROM_INFO* w = writer();
    setWindowTitle(m_burnCaption);
    checkMedium();
    const bool allowed = m_erase->isEnabled() && w;
    m_eraseJob = std::make_unique<jobs::BurnJob>();
    m_eraseJob->drive = w ? w->handle : nullptr;
    setBusy(true);
    m_close->setEnabled(false);  // an erase cannot be cancelled
    m_status->setText(Msg(44, "Erasing now ..."));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    // The erase timer runs only during an erase; jobFinished(true) stops it.
    m_eraseTimer->start();
    m_thread = std::thread([this, allowed] {
        if (allowed) jobs::RunErase(*m_eraseJob);
        QMetaObject::invokeMethod(this, [this] { jobFinished(true); }, Qt::QueuedConnection);
    });
}

void TAudioBurnForm::jobFinished(bool erase) {
    // The worker posts this call as its last step, so the join here does not wait long.
    if (m_thread.joinable()) m_thread.join();
    if (erase) {
        m_eraseTimer->stop();
    } else {
        // Only a burn records a result and a message; an erase shows neither.
        m_lastResult = m_job->result;
        m_lastMessage = QString::fromStdString(audio::AudioBurnMessage(*m_job));
        if (m_job->result == 0) {
            setWindowTitle(m_successCaption);
        } else if (m_job->cancelled()) {
            setWindowTitle(m_cancelCaption);
        } else {
            // When the burn gave no message of its own, the generic text for its result code is
            // shown.
            if (m_lastMessage.isEmpty()) m_lastMessage = ResultText(m_job->result);
            showError(m_lastMessage);
            setWindowTitle(m_failureCaption);
        }
    }
    m_close->setEnabled(true);
    m_close->setText(Msg(48, "&Close"));
    setBusy(false);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    // This check enables the buttons again for whatever medium is in the writer now.
    checkMedium();
}

void TAudioBurnForm::closeClicked() {
    // When idle, Close accepts the dialog. While a burn runs, it asks the job to cancel and stays
    // disabled until jobFinished enables it again.
    if (m_idle) return accept();
    if (m_job) m_job->cancel.store(1);
    m_close->setEnabled(false);
}

void TAudioBurnForm::closeEvent(QCloseEvent* event) {
    // The window cannot be closed while a job runs.
    if (m_idle) return QDialog::closeEvent(event);
    event->ignore();
}

void TAudioBurnForm::reject() {
    // Escape does nothing while a job runs; when idle the dialog is rejected as usual.
    if (m_idle) QDialog::reject();
}

}  // namespace orv::ui
