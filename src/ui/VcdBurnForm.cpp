/*
 * A modal dialog that burns a Video CD document onto a CD writer or erases the disc, with the work
 * done on one std::thread while the window stays responsive. The constructor opens the drives,
 * lists the writers and builds the shared writer controls. checkMedium then keeps the label, the
 * speed list and the buttons in line with the writer's medium. startBurn and startErase fill in a
 * job, switch the window to busy and start the thread. The thread posts jobFinished back to the
 * GUI thread, which joins it and restores the idle state.
 */
#include "ui/VcdBurnForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "ui/CdWriterParts.h"
#include "ui/UiText.h"
#include "vcd/VeltoVCDControl.h"

namespace orv::ui {

namespace {

// Profiles 0x10 through 0x3F count as DVD media here.
bool isDvd(std::uint16_t profile) { return profile >= 0x10 && profile < 0x40; }

}  // namespace

TVCDBurnForm::TVCDBurnForm(vcd::TVeltoVCDControl& doc, const QString& tempFolder, QWidget* parent)
    : QDialog(parent), m_doc(doc), m_tempPath(tempFolder) {
    // The texts of this window are fixed: no language file applies.
    setObjectName(QStringLiteral("VCDBurnForm"));
    setWindowTitle(QStringLiteral("Burn VCD/SVCD"));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    drive::cdcOpenLetterDrives();
    m_writers = jobs::ListWriters();

    const CdWriterControls c = BuildCdWriterControls(*this, m_writers);
    m_driveBox = c.driveBox, m_speed = c.speed, m_test = c.test, m_proof = c.proof;
    m_disc = c.disc, m_status = c.status, m_bar = c.bar;
    m_erase = c.erase, m_burn = c.burn, m_close = c.close, m_eraseTimer = c.eraseTimer;
    // Verify is the one control added here, placed in the same options grid as test write and burn
    // proof.
    m_verify = new QCheckBox(QStringLiteral("Verify"), m_test->parentWidget());
    m_verify->setObjectName(QStringLiteral("VerifyCheckBox"));
    m_verify->setToolTip(QStringLiteral("Read the tracks back after burning and compare them with the Video CD"));
    c.options->addWidget(m_verify, 1, 2);
    setBusy(false);

    connect(m_driveBox, &QComboBox::currentIndexChanged, this, &TVCDBurnForm::checkMedium);
    connect(m_speed, &QComboBox::currentIndexChanged, this, &TVCDBurnForm::checkMedium);
    connect(m_burn, &QPushButton::clicked, this, &TVCDBurnForm::startBurn);
    connect(m_erase, &QPushButton::clicked, this, &TVCDBurnForm::startErase);
    connect(m_close, &QPushButton::clicked, this, &TVCDBurnForm::closeClicked);
    checkMedium();
}

// A running burn is asked to stop before the join, while an erase has no cancel and is waited for.
// The drives close only after the thread has ended, because the job holds one of their handles.
TVCDBurnForm::~TVCDBurnForm() {
    if (m_thread.joinable()) {
        if (m_job) m_job->cancel.store(1);
        m_thread.join();
    }
    drive::cdcCloseLetterDrives();
    m_ownTemp.remove();
}

void TVCDBurnForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The notice comes at most once per window, only when there is no writer and not in quiet
    // mode. Posting it with a zero timer lets the window appear first.
    if (!m_writers.empty() || m_noticeShown || m_quiet) return;
    m_noticeShown = true;
    QTimer::singleShot(0, this, [this] {
        QMessageBox::information(this, Msg(35, "Information"), Msg(34, "Not found CD-R/RW Driver!"));
    });
}

drive::_CDC_CDROM_INFO* TVCDBurnForm::writer() {
    // The combo entry's data is an index into m_writers; a missing entry or an out-of-range index
    // gives null, which the checks and jobs pass on as a null drive handle.
    const QVariant data = m_driveBox->currentData();
    if (!data.isValid()) return nullptr;
    const int i = data.toInt();
    return i >= 0 && static_cast<std::size_t>(i) < m_writers.size() ? &m_writers[static_cast<std::size_t>(i)] : nullptr;
}

void TVCDBurnForm::checkMedium() {
    drive::_CDC_CDROM_INFO* w = writer();
    jobs::MediumState state = jobs::CheckMedium(w ? w->handle : nullptr, m_speed->currentIndex(), true);
    // A Video CD goes on CD media only.
    if (isDvd(state.profile)) {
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
        m_speed->setCurrentIndex(state.selectedSpeed);
    }
    m_erase->setEnabled(state.eraseEnabled);
    // Burning also needs at least one source in the document.
    m_burn->setEnabled(state.burnEnabled && m_doc.SourceCount() > 0);
    m_test->setEnabled(state.testWriteEnabled);
    m_proof->setEnabled(state.proofEnabled);
    m_speed->setEnabled(state.speedEnabled);
}

void TVCDBurnForm::setBusy(bool busy) {
    m_driveBox->setEnabled(!busy);
    // Going idle re-enables only the drive box and Verify; the other controls wait for the
    // checkMedium that follows.
    if (busy)
        for (QWidget* w : std::initializer_list<QWidget*>{m_erase, m_burn, m_test, m_proof, m_verify, m_speed})
            w->setEnabled(false);
    else
        m_verify->setEnabled(true);
    // The status line and the gauge show only while a job runs.
    m_status->setVisible(busy);
    m_bar->setVisible(busy);
    m_idle = !busy;
}

void TVCDBurnForm::showProgress(std::uint64_t position, std::uint64_t maximum, const std::string& status) {
    // The position is scaled to 0..1000: 250 of 1000 gives 250, 3 of 2 is capped at 1000, and a
    // zero maximum gives 0.
    const int value = maximum ? static_cast<int>(std::min<std::uint64_t>(1000, position * 1000 / maximum)) : 0;
    const QString text = QString::fromStdString(status);
    // This runs on the worker thread, so the widgets are updated through a queued call on the GUI
    // thread, with the values captured by copy.
    QMetaObject::invokeMethod(this, [this, value, text] {
        m_bar->setRange(0, 1000);
        m_bar->setValue(value);
        m_status->setText(text);
    }, Qt::QueuedConnection);
}

void TVCDBurnForm::startBurn() {
    if (!m_idle) return;
    drive::_CDC_CDROM_INFO* w = writer();
    // The medium is checked again at the press, so a disc swapped since the last check is seen.
    // `allowed` takes the outcome on the GUI thread before the thread starts.
    checkMedium();
    const bool allowed = m_burn->isEnabled() && w;
    if (m_tempPath.isEmpty()) {
        // Without a program temp folder the window creates its own once, keeps it for later burns
        // and removes it in the destructor.
        if (m_ownTemp.path.isEmpty()) m_ownTemp = TempFolder::create();
    }
    m_job = std::make_unique<vcd::VcdBurnJob>();
    m_job->drive = w ? w->handle : nullptr;
    if (w && w->maxTransferLength) m_job->maxTransfer = w->maxTransferLength;
    m_job->testWrite = m_test->isChecked();
    m_job->burnProof = m_proof->isChecked();
    m_job->verify = m_verify->isChecked();
    // With no current speed entry, 0xFFFF goes to the job.
    m_job->speedKBps = m_speed->currentIndex() >= 0 ? static_cast<std::uint16_t>(m_speed->currentData().toUInt()) : 0xFFFF;
    m_job->tempFolder = (m_tempPath.isEmpty() ? m_ownTemp.path : m_tempPath).toStdString();
    m_job->progress = [this](std::uint64_t position, std::uint64_t maximum, const std::string& status) {
        showProgress(position, maximum, status);
    };
    setBusy(true);
    m_close->setText(Msg(41, "&Cancel"));
    setWindowTitle(m_burnCaption);
    // A burn that is not allowed still starts the thread, so jobFinished runs and the window
    // returns to idle by the same path.
    m_thread = std::thread([this, allowed] {
        // Nothing is prepared or written when the medium did not allow it at the start.
        if (allowed) vcd::RunVcdBurn(m_doc, *m_job);
        QMetaObject::invokeMethod(this, [this] { jobFinished(false); }, Qt::QueuedConnection);
    });
}

void TVCDBurnForm::startErase() {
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
    m_eraseTimer->start();
    m_thread = std::thread([this, allowed] {
        if (allowed) jobs::RunErase(*m_eraseJob);
        QMetaObject::invokeMethod(this, [this] { jobFinished(true); }, Qt::QueuedConnection);
    });
}

void TVCDBurnForm::jobFinished(bool erase) {
    // The thread posts this call as its last step, so the join returns promptly.
    if (m_thread.joinable()) m_thread.join();
    if (erase) {
        m_eraseTimer->stop();
    } else {
        // lastResult and lastMessage change only after a burn, never after an erase.
        m_lastResult = m_job->result;
        m_lastMessage.clear();
        if (m_job->result == 0) {
            setWindowTitle(m_successCaption);
        } else if (m_job->cancelled()) {
            setWindowTitle(m_cancelCaption);
        } else {
            m_lastMessage = QString::fromStdString(vcd::VcdBurnMessage(*m_job));
            if (!m_lastMessage.isEmpty() && !m_quiet) ShowErrorBox(this, m_lastMessage);
            setWindowTitle(m_failureCaption);
        }
    }
    m_close->setEnabled(true);
    m_close->setText(Msg(48, "&Close"));
    setBusy(false);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    // Checking again picks up the disc's new state after the burn or erase.
    checkMedium();
}

void TVCDBurnForm::closeClicked() {
    // When idle, the button closes the window. When busy, it only asks the burn to stop and stays
    // disabled until jobFinished enables it again.
    if (m_idle) return accept();
    if (m_job) m_job->cancel.store(1);
    m_close->setEnabled(false);
}

void TVCDBurnForm::closeEvent(QCloseEvent* event) {
    // A close while busy is ignored, and Esc through reject does nothing either, so the dialog and
    // the `this` the thread uses stay alive.
    if (m_idle) return QDialog::closeEvent(event);
    event->ignore();
}

void TVCDBurnForm::reject() {
    if (m_idle) QDialog::reject();
}

void ShowVcdBurnForm(vcd::TVeltoVCDControl& doc, QWidget* parent, const QString& tempFolder) {
    // No window opens without a source. exec keeps the form on the stack until it closes, so the
    // destructor's join runs before this returns.
    if (doc.SourceCount() == 0) return;
    TVCDBurnForm form(doc, tempFolder, parent);
    form.exec();
}

}  // namespace orv::ui
