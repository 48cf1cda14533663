#include "ui/DiscReadForms.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/ConvertForms.h"
#include "ui/UiText.h"

namespace orv::ui {

namespace {

QString driveName(const drive::_CDC_CDROM_INFO& d) { return QString::fromLatin1(d.name.data()).trimmed(); }

}  // namespace

// ---- options ----

TISOMakeFromCDRomForm::TISOMakeFromCDRomForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ISOMakeFromCDRomForm"));
    setWindowTitle(QStringLiteral("Make ISO From CDRom"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    drive::cdcOpenLetterDrives();
    drive::cdcGetDriveList(m_drives);

    auto* driveGroup = new QGroupBox(QStringLiteral("CD/DVD-ROM drive: "), this);
    m_driveBox = new QComboBox(driveGroup);
    m_driveBox->setObjectName(QStringLiteral("DriverComboBox"));
    for (std::size_t i = 0; i < m_drives.size(); ++i)
        m_driveBox->addItem(ThemeIcon("drive-optical", QStyle::SP_DriveCDIcon), driveName(m_drives[i]),
                            static_cast<int>(i));
    (new QHBoxLayout(driveGroup))->addWidget(m_driveBox);

    auto* kindGroup = new QGroupBox(QStringLiteral("Action: "), this);
    m_image = new QRadioButton(QStringLiteral("Make CD Image"), kindGroup);
    m_image->setObjectName(QStringLiteral("CDImageRadioButton"));
    m_image->setChecked(true);
    m_format = new QComboBox(kindGroup);
    m_format->setObjectName(QStringLiteral("FormatComboBox"));
    m_format->addItems({QStringLiteral("Standard ISO image file(.ISO)"), QStringLiteral("BIN image file(.BIN/.CUE)")});
    m_boot = new QRadioButton(QStringLiteral("Export Boot Image"), kindGroup);
    m_boot->setObjectName(QStringLiteral("RadioButton2"));
    auto* kindLayout = new QGridLayout(kindGroup);
    kindLayout->addWidget(m_image, 0, 0);
    kindLayout->addWidget(m_format, 0, 1);
    kindLayout->addWidget(m_boot, 1, 0);
    kindLayout->setColumnStretch(1, 1);

    auto* nameGroup = new QGroupBox(QStringLiteral("Output file: "), this);
    m_name = new QLineEdit(nameGroup);
    m_name->setObjectName(QStringLiteral("ISONameEdit"));
    m_name->setMaxLength(1023);
    auto* browseButton = new QToolButton(nameGroup);
    browseButton->setObjectName(QStringLiteral("SpeedButton1"));
    browseButton->setIcon(ThemeIcon("document-save-as", QStyle::SP_DialogSaveButton));
    auto* nameRow = new QHBoxLayout(nameGroup);
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(browseButton);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OKBitBtn"));
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("BitBtn3"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(driveGroup);
    layout->addWidget(kindGroup);
    layout->addWidget(nameGroup);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    connect(browseButton, &QToolButton::clicked, this, &TISOMakeFromCDRomForm::browse);
    connect(m_name, &QLineEdit::textChanged, this, &TISOMakeFromCDRomForm::updateButton);
    connect(m_driveBox, &QComboBox::currentIndexChanged, this, &TISOMakeFromCDRomForm::updateButton);
    connect(m_image, &QRadioButton::toggled, this, &TISOMakeFromCDRomForm::optionChanged);
    connect(m_format, &QComboBox::currentIndexChanged, this, &TISOMakeFromCDRomForm::optionChanged);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TISOMakeFromCDRomForm::~TISOMakeFromCDRomForm() { drive::cdcCloseLetterDrives(); }

jobs::DiscReadKind TISOMakeFromCDRomForm::kind() const {
    if (m_boot->isChecked()) return jobs::DiscReadKind::BootImage;
    return m_format->currentIndex() == 1 ? jobs::DiscReadKind::Bin : jobs::DiscReadKind::Iso;
}

QString TISOMakeFromCDRomForm::output() const { return m_name->text(); }
void TISOMakeFromCDRomForm::setOutput(const QString& name) { m_name->setText(name); }

const drive::_CDC_CDROM_INFO* TISOMakeFromCDRomForm::drive() const {
    const int i = m_driveBox->currentData().isValid() ? m_driveBox->currentData().toInt() : -1;
    return i >= 0 && static_cast<std::size_t>(i) < m_drives.size() ? &m_drives[static_cast<std::size_t>(i)] : nullptr;
}

void TISOMakeFromCDRomForm::updateButton() { m_ok->setEnabled(!m_name->text().isEmpty() && drive() != nullptr); }

void TISOMakeFromCDRomForm::optionChanged() {
    m_format->setEnabled(m_image->isChecked());
    const char* extension = kind() == jobs::DiscReadKind::BootImage ? ".bif"
                            : kind() == jobs::DiscReadKind::Bin     ? ".bin"
                                                                    : ".iso";
    m_name->setText(
        QString::fromStdString(jobs::ReplaceExtension(m_name->text().toStdString(), extension)));
}

void TISOMakeFromCDRomForm::browse() {
    QString filter, suffix;
    switch (kind()) {
        case jobs::DiscReadKind::Bin:
            filter = DialogFilter(QStringLiteral("CUE/BIN image file(Cue/Bin File)|*.BIN"));
            suffix = QStringLiteral("bin");
            break;
        case jobs::DiscReadKind::Iso:
            filter = DialogFilter(Msg(32, "ISO Image(*.iso)|*.iso"));
            suffix = QStringLiteral("iso");
            break;
        case jobs::DiscReadKind::BootImage:
            filter = DialogFilter(Msg(33, "Bootable Image File(*.bif)|*.bif"));
            suffix = QStringLiteral("bif");
            break;
    }
    QFileDialog dialog(this, windowTitle(), m_name->text(), filter);
    dialog.setObjectName(QStringLiteral("ISOSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_name->setText(dialog.selectedFiles().first());
}

// ---- track chooser ----

TISOSelSessionForm::TISOSelSessionForm(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd,
                                       QWidget* parent)
    : QDialog(parent), m_count(tracks.size()) {
    setObjectName(QStringLiteral("ISOSelSessionForm"));
    setWindowTitle(QStringLiteral("Select Track"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("TrkListView"));
    m_list->setHeaderLabels({QStringLiteral("Track No"), QStringLiteral("LBA"), QStringLiteral("Size"),
                             QStringLiteral("Mode")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (const auto& row : jobs::DiscTrackRows(tracks, discEnd))
        m_list->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(row.number), QString::fromStdString(row.lba),
                                                     QString::fromStdString(row.size),
                                                     QString::fromStdString(row.mode)}));
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_all = new QCheckBox(QStringLiteral("Exports entire CD"), this);
    m_all->setObjectName(QStringLiteral("ExportAllCheckBox"));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OkBtn"));
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBitBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_all);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(420, 260);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TISOSelSessionForm::updateButton);
    connect(m_all, &QCheckBox::toggled, this, &TISOSelSessionForm::updateButton);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    updateButton();
}

void TISOSelSessionForm::updateButton() { m_ok->setEnabled(m_all->isChecked() || !m_list->selectedItems().isEmpty()); }

std::size_t TISOSelSessionForm::chosen() const {
    if (m_all->isChecked() || m_list->selectedItems().isEmpty()) return m_count ? m_count - 1 : 0;
    return static_cast<std::size_t>(m_list->indexOfTopLevelItem(m_list->selectedItems().first()));
}

// ---- progress ----

TISOCDRomProgressForm::TISOCDRomProgressForm(const TISOMakeFromCDRomForm& options, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ISOCDRomProgressForm"));
    setWindowTitle(QStringLiteral("Import ISO from CDROM ...."));
    DeclareTexts(this, {{"multiSessionText", "This is a multi-session disc, please select tract you want to export!"}});
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_job.kind = options.kind();
    if (const drive::_CDC_CDROM_INFO* d = options.drive()) {
        m_job.drive = d->handle;
        if (d->maxTransferLength) m_job.transferBytes = d->maxTransferLength;
    }
    m_job.output = options.output().toStdString();
    m_job.chooseTrack = [this](const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t end, std::size_t& chosen) {
        return chooseTrack(tracks, end, chosen);
    };
    m_job.progress = [this](std::uint64_t position, std::uint64_t maximum) {
        const int value = maximum ? static_cast<int>(std::min<std::uint64_t>(1000, position * 1000 / maximum)) : 0;
        if (m_shown.exchange(value) != value)
            QMetaObject::invokeMethod(this, [this, value] { m_bar->setValue(value); }, Qt::QueuedConnection);
    };
    BuildProgressWindow(*this, QString::fromStdString(m_job.output), m_bar, m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &TISOCDRomProgressForm::cancel);
}

TISOCDRomProgressForm::~TISOCDRomProgressForm() {
    if (m_thread.joinable()) {
        m_job.cancel.store(1);
        m_thread.join();
    }
}

// Asked from the worker thread: the question and the chooser run on the
// window's thread while the worker waits.
bool TISOCDRomProgressForm::chooseTrack(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd,
                                        std::size_t& chosen) {
    bool accepted = false;
    QMetaObject::invokeMethod(
        this,
        [&] {
            QMessageBox::information(this, Msg(35, "Information"),
                                     OwnText(this, "multiSessionText"));
            TISOSelSessionForm form(tracks, discEnd, this);
            accepted = form.exec() == QDialog::Accepted;
            chosen = form.chosen();
        },
        Qt::BlockingQueuedConnection);
    return accepted;
}

void TISOCDRomProgressForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_started) return;
    m_started = m_running = true;
    m_thread = std::thread([this] {
        jobs::RunDiscRead(m_job);
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
    });
}

void TISOCDRomProgressForm::finish() {
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
    m_job.cancelled || m_job.result == jobs::kDiscReadOk ? accept() : QDialog::reject();
}

void TISOCDRomProgressForm::cancel() {
    m_job.cancel.store(1);
    m_cancel->setEnabled(false);
}

void TISOCDRomProgressForm::closeEvent(QCloseEvent* event) {
    if (!m_running) return QDialog::closeEvent(event);
    event->ignore();  // the window stays until the thread has ended
}

void TISOCDRomProgressForm::reject() {
    if (m_running) cancel();
    else QDialog::reject();
}

void RunMakeFromCdrom(QWidget* parent) {
    TISOMakeFromCDRomForm options(parent);
    if (options.exec() != QDialog::Accepted) return;
    TISOCDRomProgressForm progress(options, parent);
    if (progress.exec() == QDialog::Accepted) return;
    ShowErrorBox(parent, QString::fromStdString(jobs::DiscReadMessage(progress.job())));
}

}  // namespace orv::ui
