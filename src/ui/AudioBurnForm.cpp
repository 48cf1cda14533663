#include "ui/AudioBurnForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "audio/TVeltoAudioControl.h"
#include "jobs/DiscBurn.h"
#include "ui/UiText.h"

namespace orv::ui {

namespace {

QString driveName(const drive::_CDC_CDROM_INFO& d) { return QString::fromLatin1(d.name.data()).trimmed(); }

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
    drive::cdcOpenLetterDrives();
    m_writers = jobs::ListWriters();

    auto* driveGroup = new QGroupBox(QStringLiteral("Destination CD-R/RW Driver"), this);
    m_driveBox = new QComboBox(driveGroup);
    m_driveBox->setObjectName(QStringLiteral("DriverComboBox"));
    for (std::size_t i = 0; i < m_writers.size(); ++i)
        m_driveBox->addItem(ThemeIcon("drive-optical", QStyle::SP_DriveCDIcon), driveName(m_writers[i]),
                            static_cast<int>(i));
    auto* driveRow = new QHBoxLayout(driveGroup);
    driveRow->addWidget(new QLabel(QStringLiteral("Choose your CD-R/RW"), driveGroup));
    driveRow->addWidget(m_driveBox, 1);

    auto* speedGroup = new QGroupBox(QStringLiteral("CD-R/RW Write Speed"), this);
    m_speed = new QComboBox(speedGroup);
    m_speed->setObjectName(QStringLiteral("SpeedComboBox"));
    m_test = new QCheckBox(QStringLiteral("Test writing"), speedGroup);
    m_test->setObjectName(QStringLiteral("TestWriteCheckBox"));
    m_proof = new QCheckBox(QStringLiteral("Burn Proof"), speedGroup);
    m_proof->setObjectName(QStringLiteral("ProofCheckBox"));
    auto* options = new QGridLayout(speedGroup);
    options->addWidget(m_speed, 0, 0);
    options->addWidget(new QLabel(QStringLiteral("1x Speed  equal to  150KB"), speedGroup), 0, 1);
    options->addWidget(m_test, 1, 0);
    options->addWidget(m_proof, 1, 1);
    options->setColumnStretch(1, 1);

    m_disc = new QLabel(QStringLiteral("No CD-R/RW disc in"), this);
    m_disc->setObjectName(QStringLiteral("discLabel"));
    m_disc->setAlignment(Qt::AlignCenter);
    QFont bold = m_disc->font();
    bold.setBold(true);
    m_disc->setFont(bold);
    m_disc->setStyleSheet(QStringLiteral("color: red"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("StatusLabel"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ExtractProgressBar"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);

    m_erase = new QPushButton(ThemeIcon("edit-clear", QStyle::SP_DialogResetButton), QStringLiteral("Erase"), this);
    m_erase->setObjectName(QStringLiteral("EraseBitBtn"));
    m_erase->setEnabled(false);
    m_burn = new QPushButton(ThemeIcon("media-optical-burn", QStyle::SP_DriveCDIcon), QStringLiteral("Burn it !"), this);
    m_burn->setObjectName(QStringLiteral("BurnBitBtn"));
    m_burn->setEnabled(false);
    m_burn->setDefault(true);
    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("CloseBitBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_erase);
    buttons->addStretch();
    buttons->addWidget(m_burn);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(driveGroup);
    layout->addWidget(speedGroup);
    layout->addWidget(m_disc);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(440);
    m_eraseTimer = new QTimer(this);
    m_eraseTimer->setObjectName(QStringLiteral("EraseTimer"));
    m_eraseTimer->setInterval(500);
    // The erase gives no progress: the gauge fills in 50 seconds whatever the drive does.
    connect(m_eraseTimer, &QTimer::timeout, this, [this] {
        if (m_bar->value() < m_bar->maximum()) m_bar->setValue(m_bar->value() + 1);
    });
    setBusy(false);

    connect(m_driveBox, &QComboBox::currentIndexChanged, this, &TAudioBurnForm::checkMedium);
    connect(m_speed, &QComboBox::currentIndexChanged, this, &TAudioBurnForm::checkMedium);
    connect(m_burn, &QPushButton::clicked, this, &TAudioBurnForm::startBurn);
    connect(m_erase, &QPushButton::clicked, this, &TAudioBurnForm::startErase);
    connect(m_close, &QPushButton::clicked, this, &TAudioBurnForm::closeClicked);
    checkMedium();
}

TAudioBurnForm::~TAudioBurnForm() {
    if (m_thread.joinable()) {
        if (m_job) m_job->cancel.store(1);
        m_thread.join();
    }
    drive::cdcCloseLetterDrives();
}

void TAudioBurnForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_writers.empty() || m_noticeShown) return;
    m_noticeShown = true;
    QTimer::singleShot(0, this, [this] {
        QMessageBox::information(this, QStringLiteral("Information"), QStringLiteral("Not found CD-R/RW Driver!"));
    });
}

drive::_CDC_CDROM_INFO* TAudioBurnForm::writer() {
    const QVariant data = m_driveBox->currentData();
    if (!data.isValid()) return nullptr;
    const int i = data.toInt();
    return i >= 0 && static_cast<std::size_t>(i) < m_writers.size() ? &m_writers[static_cast<std::size_t>(i)] : nullptr;
}

void TAudioBurnForm::checkMedium() {
    drive::_CDC_CDROM_INFO* w = writer();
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
        m_speed->setCurrentIndex(state.selectedSpeed);
    }
    m_erase->setEnabled(state.eraseEnabled);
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
    checkMedium();
    const bool allowed = m_burn->isEnabled() && w;
    m_job = std::make_unique<audio::AudioBurnJob>();
    m_job->drive = w ? w->handle : nullptr;
    if (w && w->maxTransferLength) m_job->maxTransfer = w->maxTransferLength;
    m_job->document = &m_document;
    m_job->testWrite = m_test->isChecked();
    m_job->burnProof = m_proof->isChecked();
    m_job->speedKBps = m_speed->currentIndex() >= 0 ? static_cast<std::uint16_t>(m_speed->currentData().toUInt()) : 0xFFFF;
    // Called on the worker: the gauge and the status line change on the GUI thread.
    m_job->progress = [this](std::uint64_t position, std::uint64_t maximum, const std::string& status) {
        const int value = maximum ? static_cast<int>(std::min<std::uint64_t>(1000, position * 1000 / maximum)) : 0;
        const QString text = QString::fromStdString(status);
        QMetaObject::invokeMethod(this, [this, value, text] {
            m_bar->setRange(0, 1000);
            m_bar->setValue(value);
            m_status->setText(text);
        }, Qt::QueuedConnection);
    };
    setBusy(true);
    m_close->setText(QStringLiteral("&Cancel"));
    setWindowTitle(QStringLiteral("Burn Audio CD!"));
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_thread = std::thread([this, allowed] {
        // Nothing is written when the medium did not allow it at the start.
        if (allowed) audio::RunAudioBurn(*m_job);
        QMetaObject::invokeMethod(this, [this] { jobFinished(false); }, Qt::QueuedConnection);
    });
}

void TAudioBurnForm::startErase() {
    if (!m_idle) return;
    drive::_CDC_CDROM_INFO* w = writer();
    setWindowTitle(QStringLiteral("Burn Audio CD!"));
    checkMedium();
    const bool allowed = m_erase->isEnabled() && w;
    m_eraseJob = std::make_unique<jobs::BurnJob>();
    m_eraseJob->drive = w ? w->handle : nullptr;
    setBusy(true);
    m_close->setEnabled(false);  // an erase cannot be cancelled
    m_status->setText(QStringLiteral("Erasing now ..."));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_eraseTimer->start();
    m_thread = std::thread([this, allowed] {
        if (allowed) jobs::RunErase(*m_eraseJob);
        QMetaObject::invokeMethod(this, [this] { jobFinished(true); }, Qt::QueuedConnection);
    });
}

void TAudioBurnForm::jobFinished(bool erase) {
    if (m_thread.joinable()) m_thread.join();
    if (erase) {
        m_eraseTimer->stop();
    } else {
        m_lastResult = m_job->result;
        m_lastMessage = QString::fromStdString(audio::AudioBurnMessage(*m_job));
        if (m_job->result == 0) {
            setWindowTitle(QStringLiteral("Burn Audio CD! (Success)"));
        } else if (m_job->cancelled()) {
            setWindowTitle(QStringLiteral("Burn Audio CD! (Cancel)"));
        } else {
            if (m_lastMessage.isEmpty()) m_lastMessage = ResultText(m_job->result);
            showError(m_lastMessage);
            setWindowTitle(QStringLiteral("Burn Audio CD! (Failure)"));
        }
    }
    m_close->setEnabled(true);
    m_close->setText(QStringLiteral("&Close"));
    setBusy(false);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    checkMedium();
}

void TAudioBurnForm::closeClicked() {
    if (m_idle) return accept();
    if (m_job) m_job->cancel.store(1);
    m_close->setEnabled(false);
}

void TAudioBurnForm::closeEvent(QCloseEvent* event) {
    if (m_idle) return QDialog::closeEvent(event);
    event->ignore();
}

void TAudioBurnForm::reject() {
    if (m_idle) QDialog::reject();
}

}  // namespace orv::ui
