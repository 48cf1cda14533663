#include "ui/BurnForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/UiText.h"

namespace orv::ui {

namespace {

constexpr const char* kImageFilter =
    "ISO Files(*.iso;*.bin;*.IMG;*.nrg;*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;*.lcd;"
    "*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;*.C2D;*.pdi;*.ima)|*.iso;*.bin;*.IMG;*.nrg;*.cif;*.ccd;*.vcd;"
    "*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;*.lcd;*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;*.C2D;"
    "*.pdi;*.ima;*.cue;*.toc|VCD/SVCD image files(*.cue)|*.cue|Audio CD Image(*.cue)|*.cue|All Files(*.*)|*.*";

QString driveName(const drive::_CDC_CDROM_INFO& d) { return QString::fromLatin1(d.name.data()).trimmed(); }

}  // namespace

TISOBurnCDForm::TISOBurnCDForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ISOBurnCDForm"));
    setWindowTitle(Msg(42, "Burn CD!"));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    drive::cdcOpenLetterDrives();
    m_writers = jobs::ListWriters();

    auto* driveGroup = new QGroupBox(QStringLiteral("Writer: "), this);
    m_driveBox = new QComboBox(driveGroup);
    m_driveBox->setObjectName(QStringLiteral("DriverComboBox"));
    for (std::size_t i = 0; i < m_writers.size(); ++i)
        m_driveBox->addItem(ThemeIcon("drive-optical", QStyle::SP_DriveCDIcon), driveName(m_writers[i]),
                            static_cast<int>(i));
    (new QHBoxLayout(driveGroup))->addWidget(m_driveBox);

    auto* imageGroup = new QGroupBox(QStringLiteral("Image file: "), this);
    m_name = new QLineEdit(imageGroup);
    m_name->setObjectName(QStringLiteral("ISONameEdit"));
    m_name->setMaxLength(1023);
    m_browse = new QToolButton(imageGroup);
    m_browse->setObjectName(QStringLiteral("BrowserBtn"));
    m_browse->setIcon(ThemeIcon("document-open", QStyle::SP_DirOpenIcon));
    auto* imageRow = new QHBoxLayout(imageGroup);
    imageRow->addWidget(m_name, 1);
    imageRow->addWidget(m_browse);

    auto* optionGroup = new QGroupBox(QStringLiteral("Options: "), this);
    m_speed = new QComboBox(optionGroup);
    m_speed->setObjectName(QStringLiteral("SpeedComboBox"));
    m_test = new QCheckBox(QStringLiteral("Test writing"), optionGroup);
    m_test->setObjectName(QStringLiteral("TestWriteCheckBox"));
    m_proof = new QCheckBox(QStringLiteral("Burn Proof"), optionGroup);
    m_proof->setObjectName(QStringLiteral("ProofCheckBox"));
    m_verify = new QCheckBox(QStringLiteral("Verify"), optionGroup);
    m_verify->setObjectName(QStringLiteral("VerifyCheckBox"));
    m_verify->setToolTip(QStringLiteral("Read a data disc back after burning and compare it with the image"));
    auto* format = new QGroupBox(QStringLiteral("Format "), optionGroup);
    format->setObjectName(QStringLiteral("GroupBox4"));
    m_mode1 = new QRadioButton(QStringLiteral("Mode 1"), format);
    m_mode1->setObjectName(QStringLiteral("Mode1Btn"));
    m_mode1->setChecked(true);
    m_mode2 = new QRadioButton(QStringLiteral("Mode 2 / XA"), format);
    m_mode2->setObjectName(QStringLiteral("Mode2Btn"));
    auto* formatLayout = new QVBoxLayout(format);
    formatLayout->addWidget(m_mode1);
    formatLayout->addWidget(m_mode2);
    auto* options = new QGridLayout(optionGroup);
    options->addWidget(new QLabel(QStringLiteral("Write speed:"), optionGroup), 0, 0);
    options->addWidget(m_speed, 0, 1);
    options->addWidget(m_test, 1, 0);
    options->addWidget(m_proof, 1, 1);
    options->addWidget(m_verify, 2, 0);
    options->addWidget(format, 0, 2, 3, 1);
    options->setColumnStretch(1, 1);

    m_disc = new QLabel(this);
    m_disc->setObjectName(QStringLiteral("discLabel"));
    m_disc->setAlignment(Qt::AlignCenter);
    QFont bold = m_disc->font();
    bold.setBold(true);
    m_disc->setFont(bold);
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
    m_close = new QPushButton(Msg(48, "&Close"), this);
    m_close->setObjectName(QStringLiteral("CloseBitBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_erase);
    buttons->addStretch();
    buttons->addWidget(m_burn);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(driveGroup);
    layout->addWidget(imageGroup);
    layout->addWidget(optionGroup);
    layout->addWidget(m_disc);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(480);
    m_eraseTimer = new QTimer(this);
    m_eraseTimer->setObjectName(QStringLiteral("EraseTimer"));
    m_eraseTimer->setInterval(500);
    // The erase gives no progress: the gauge fills in 50 seconds whatever the drive does.
    connect(m_eraseTimer, &QTimer::timeout, this, [this] {
        if (m_bar->value() < m_bar->maximum()) m_bar->setValue(m_bar->value() + 1);
    });
    setBusy(false);

    connect(m_browse, &QToolButton::clicked, this, &TISOBurnCDForm::browse);
    connect(m_driveBox, &QComboBox::currentIndexChanged, this, &TISOBurnCDForm::checkMedium);
    connect(m_speed, &QComboBox::currentIndexChanged, this, &TISOBurnCDForm::checkMedium);
    connect(m_name, &QLineEdit::textChanged, this, &TISOBurnCDForm::checkMedium);
    connect(m_burn, &QPushButton::clicked, this, &TISOBurnCDForm::startBurn);
    connect(m_erase, &QPushButton::clicked, this, &TISOBurnCDForm::startErase);
    connect(m_close, &QPushButton::clicked, this, &TISOBurnCDForm::closeClicked);
    checkMedium();
}

TISOBurnCDForm::~TISOBurnCDForm() {
    if (m_thread.joinable()) {
        if (m_job) m_job->cancel.store(1);
        m_thread.join();
    }
    drive::cdcCloseLetterDrives();
}

void TISOBurnCDForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_writers.empty() || m_noticeShown) return;
    m_noticeShown = true;
    QTimer::singleShot(0, this, [this] {
        QMessageBox::information(this, Msg(35, "Information"), Msg(34, "Not found CD-R/RW Driver!"));
    });
}

drive::_CDC_CDROM_INFO* TISOBurnCDForm::writer() {
    const QVariant data = m_driveBox->currentData();
    if (!data.isValid()) return nullptr;
    const int i = data.toInt();
    return i >= 0 && static_cast<std::size_t>(i) < m_writers.size() ? &m_writers[static_cast<std::size_t>(i)] : nullptr;
}

void TISOBurnCDForm::checkMedium() {
    drive::_CDC_CDROM_INFO* w = writer();
    const jobs::MediumState state =
        jobs::CheckMedium(w ? w->handle : nullptr, m_speed->currentIndex(), !m_name->text().isEmpty());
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
    m_burn->setEnabled(state.burnEnabled);
    m_test->setEnabled(state.testWriteEnabled);
    m_proof->setEnabled(state.proofEnabled);
    m_speed->setEnabled(state.speedEnabled);
}

void TISOBurnCDForm::setBusy(bool busy) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_name, m_browse, m_driveBox, m_mode1, m_mode2})
        w->setEnabled(!busy);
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

void TISOBurnCDForm::startBurn() {
    if (!m_idle) return;
    drive::_CDC_CDROM_INFO* w = writer();
    checkMedium();
    const bool allowed = m_burn->isEnabled() && w;
    m_job = std::make_unique<jobs::BurnJob>();
    m_job->drive = w ? w->handle : nullptr;
    if (w && w->maxTransferLength) m_job->maxTransfer = w->maxTransferLength;
    m_job->image = m_name->text().toStdString();
    m_job->testWrite = m_test->isChecked();
    m_job->burnProof = m_proof->isChecked();
    m_job->mode1 = m_mode1->isChecked();
    m_job->verify = m_verify->isChecked();
    m_job->speedKBps = m_speed->currentIndex() >= 0 ? static_cast<std::uint16_t>(m_speed->currentData().toUInt()) : 0xFFFF;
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
    m_close->setText(Msg(41, "&Cancel"));
    setWindowTitle(Msg(42, "Burn CD!"));
    m_thread = std::thread([this, allowed] {
        // Nothing is written when the medium did not allow it at the start.
        if (allowed) jobs::RunBurn(*m_job);
        QMetaObject::invokeMethod(this, [this] { jobFinished(false); }, Qt::QueuedConnection);
    });
}

void TISOBurnCDForm::startErase() {
    if (!m_idle) return;
    drive::_CDC_CDROM_INFO* w = writer();
    setWindowTitle(Msg(42, "Burn CD!"));
    checkMedium();
    const bool allowed = m_erase->isEnabled() && w;
    m_job = std::make_unique<jobs::BurnJob>();
    m_job->drive = w ? w->handle : nullptr;
    setBusy(true);
    m_close->setEnabled(false);  // an erase cannot be cancelled
    m_status->setText(Msg(44, "Erasing now ..."));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_eraseTimer->start();
    m_thread = std::thread([this, allowed] {
        if (allowed) jobs::RunErase(*m_job);
        QMetaObject::invokeMethod(this, [this] { jobFinished(true); }, Qt::QueuedConnection);
    });
}

void TISOBurnCDForm::jobFinished(bool erase) {
    if (m_thread.joinable()) m_thread.join();
    if (erase) {
        m_eraseTimer->stop();
    } else {
        m_lastResult = m_job->result;
        if (m_job->result == 0) {
            setWindowTitle(Msg(47, "Burn CD! (Success)"));
        } else if (m_job->cancelled()) {
            setWindowTitle(Msg(46, "Burn CD! (Cancel)"));
        } else {
            const std::string text = jobs::BurnMessage(*m_job);
            if (!text.empty()) ShowErrorBox(this, QString::fromStdString(text));
            setWindowTitle(Msg(45, "Burn CD! (Failure)"));
        }
    }
    m_close->setEnabled(true);
    m_close->setText(Msg(48, "&Close"));
    setBusy(false);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    checkMedium();
}

void TISOBurnCDForm::closeClicked() {
    if (m_idle) return accept();
    if (m_job) m_job->cancel.store(1);
    m_close->setEnabled(false);
}

void TISOBurnCDForm::closeEvent(QCloseEvent* event) {
    if (m_idle) return QDialog::closeEvent(event);
    event->ignore();
}

void TISOBurnCDForm::reject() {
    if (m_idle) QDialog::reject();
}

void TISOBurnCDForm::browse() {
    QFileDialog dialog(this, windowTitle(), m_name->text(), DialogFilter(QString::fromLatin1(kImageFilter)));
    dialog.setObjectName(QStringLiteral("ISOOpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_name->setText(dialog.selectedFiles().first());
}

void RunBurner(QWidget* parent) {
    TISOBurnCDForm form(parent);
    form.exec();
}

}  // namespace orv::ui
