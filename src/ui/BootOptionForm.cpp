#include "ui/BootOptionForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>

#include "isodoc/VeltoISOControl.h"
#include "ui/AppSettings.h"
#include "ui/ConvertForms.h"
#include "ui/MultiBootForms.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"
#include "writer/Floppy.h"

namespace orv::ui {
namespace {

QToolButton* browseButton(QWidget* parent, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(ThemeIcon("document-open", QStyle::SP_DirOpenIcon));
    return b;
}

QString refusalText(int message) {
    switch (message) {
    case 51: return Msg(51, "Please enter the load segment as a 4 digit (0-9,A-F) hex number.");
    case 52: return Msg(52, "Please enter the sect count as an integer between 1 and 128.");
    case 53: return Msg(53, "Can't open bootable image file.");
    default: return Msg(54, "Bootable image file is too large to load.");
    }
}

}  // namespace

std::uint32_t RunFloppyTransfer(QWidget* parent, bool read, const QString& caption, const QString& device,
                                const QString& imageFile, bool& cancelled) {
    const std::string dev = device.toStdString();
    const std::string file = imageFile.toStdString();
    auto work = [read, dev, file](jobs::ConvertJob& job) {
        // The floppy job watches a flag of its own; the gauge callback, which
        // runs between sectors, passes the window's cancel byte on to it.
        struct Relay {
            jobs::ConvertJob* job;
            std::atomic<bool> stop {false};
        } relay {&job};
        writer::FloppyJob floppy;
        floppy.device = dev;
        floppy.imageFile = file;
        floppy.context = &relay;
        floppy.cancel = &relay.stop;
        floppy.progress = [](void* context, std::uint64_t done, std::uint64_t total) {
            auto* r = static_cast<Relay*>(context);
            r->job->progress(r->job->progressContext, done, total);
            r->stop.store(r->job->cancel.load() != 0);
        };
        return read ? writer::ReadFloppy(floppy) : writer::WriteFloppy(floppy);
    };
    const QString name = QFileInfo(imageFile).fileName();
    const QString line = read ? QStringLiteral("%1  \u2192  %2").arg(device, name)
                              : QStringLiteral("%1  \u2192  %2").arg(name, device);
    TISOConvertProgressForm form(caption, line, work, parent);
    form.exec();
    cancelled = form.cancelled();
    return cancelled ? 0 : form.resultCode();
}

TISOBootOptionForm::TISOBootOptionForm(isodoc::VeltoISOControl& doc, const QString& tempFolder, QWidget* parent)
    : QDialog(parent), m_doc(doc), m_tempFolder(tempFolder) {
    setObjectName(QStringLiteral("ISOBootOptionForm"));
    setWindowTitle(QStringLiteral("Bootable Option"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    showError = [this](const QString& text) { ShowErrorBox(this, text); };
    readFloppy = [this](const QString& file, bool& cancelled) {
        QSettings settings;
        return RunFloppyTransfer(this, true, Msg(20, "Make boot image file from disk ..."),
                                 LoadFloppyDevice(settings), file, cancelled);
    };

    auto* source = new QGroupBox(QStringLiteral("Source of boot image  From"), this);
    source->setObjectName(QStringLiteral("SourceGroupBox"));
    m_fromFloppy = new QRadioButton(QStringLiteral("From bootable floppy driver. "), source);
    m_fromFloppy->setObjectName(QStringLiteral("FromFloppyBtn"));
    m_fromMbi = new QRadioButton(QStringLiteral("From multi-bootable image file. "), source);
    m_fromMbi->setObjectName(QStringLiteral("FromMBIFileBtn"));
    m_mbiEdit = new QLineEdit(source);
    m_mbiEdit->setObjectName(QStringLiteral("MBIFileEdit"));
    m_mbiBrowse = browseButton(source, "MBIFileBrwBtn");
    m_fromFile = new QRadioButton(QStringLiteral("From bootable Image File"), source);
    m_fromFile->setObjectName(QStringLiteral("FromFileBtn"));
    m_fileEdit = new QLineEdit(source);
    m_fileEdit->setObjectName(QStringLiteral("ImageFileEdit"));
    m_fileBrowse = browseButton(source, "ImageFileBrwBtn");
    m_fromFile->setChecked(true);
    auto* grid = new QGridLayout(source);
    grid->setColumnMinimumWidth(0, 18);
    grid->setColumnStretch(1, 1);
    grid->addWidget(m_fromFloppy, 0, 0, 1, 3);
    grid->addWidget(m_fromMbi, 1, 0, 1, 3);
    grid->addWidget(m_mbiEdit, 2, 1);
    grid->addWidget(m_mbiBrowse, 2, 2);
    grid->addWidget(m_fromFile, 3, 0, 1, 3);
    grid->addWidget(m_fileEdit, 4, 1);
    grid->addWidget(m_fileBrowse, 4, 2);

    m_expert = new QCheckBox(QStringLiteral("Enable Expert Settings (For advanced  users only!)"), this);
    m_expert->setObjectName(QStringLiteral("ExpertCheckBox"));
    m_expertGroup = new QGroupBox(QStringLiteral("Expert Settings"), this);
    m_expertGroup->setObjectName(QStringLiteral("ExpertGroupBox"));
    m_emulation = new QComboBox(m_expertGroup);
    m_emulation->setObjectName(QStringLiteral("EnumComboBox"));
    // The item index is the catalog's emulation code.
    m_emulation->addItems({QStringLiteral("No Enumlation"), QStringLiteral("Floppy Enumlation 1.20MB"),
                           QStringLiteral("Floppy Enumlation 1.44MB"), QStringLiteral("Floppy Enumlation 2.88MB"),
                           QStringLiteral("Harddisk Enumlation")});
    m_emulation->setCurrentIndex(2);
    m_loadSegment = new QLineEdit(QStringLiteral("7C0"), m_expertGroup);
    m_loadSegment->setObjectName(QStringLiteral("LSEdit"));
    m_sectorCount = new QLineEdit(QStringLiteral("1"), m_expertGroup);
    m_sectorCount->setObjectName(QStringLiteral("SectorCountEdit"));
    auto* form = new QFormLayout(m_expertGroup);
    form->addRow(QStringLiteral("Emulation:"), m_emulation);
    form->addRow(QStringLiteral("Load segment (hex):"), m_loadSegment);
    form->addRow(QStringLiteral("Sector count:"), m_sectorCount);

    // What the image boots now: every entry of its catalog, read-only.
    auto* entriesGroup = new QGroupBox(QStringLiteral("Boot entries of the image"), this);
    entriesGroup->setObjectName(QStringLiteral("BootEntriesGroupBox"));
    m_entries = new QTreeWidget(entriesGroup);
    m_entries->setObjectName(QStringLiteral("BootEntriesList"));
    m_entries->setRootIsDecorated(false);
    m_entries->setHeaderLabels({QStringLiteral("Entry"), QStringLiteral("Platform"), QStringLiteral("Emulation"),
                                QStringLiteral("Sector"), QStringLiteral("Size")});
    m_entries->setMaximumHeight(110);
    (new QVBoxLayout(entriesGroup))->addWidget(m_entries);
    fillBootEntries();
    entriesGroup->setVisible(m_entries->topLevelItemCount() > 0);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OkBtn"));
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(source);
    layout->addWidget(m_expert);
    layout->addWidget(m_expertGroup);
    layout->addWidget(entriesGroup);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    for (QRadioButton* b : {m_fromFloppy, m_fromMbi, m_fromFile})
        connect(b, &QRadioButton::toggled, this, &TISOBootOptionForm::updateControls);
    connect(m_fromFloppy, &QRadioButton::toggled, this, [this](bool on) {
        if (on) m_emulation->setCurrentIndex(2);
    });
    connect(m_expert, &QCheckBox::toggled, this, &TISOBootOptionForm::updateControls);
    connect(m_mbiEdit, &QLineEdit::textChanged, this, &TISOBootOptionForm::updateControls);
    connect(m_fileEdit, &QLineEdit::textChanged, this, &TISOBootOptionForm::updateControls);
    connect(m_fileBrowse, &QToolButton::clicked, this, &TISOBootOptionForm::browseImageFile);
    connect(m_mbiBrowse, &QToolButton::clicked, this, [this] {
        QFileDialog dialog(this, windowTitle(), QString(),
                           DialogFilter(QStringLiteral("Multi-Boot Image File(*.mbi)|*.mbi|All Files(*.*)|*.*")));
        dialog.setObjectName(QStringLiteral("MBIFileOpenDialog"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            m_mbiEdit->setText(dialog.selectedFiles().first());
    });
    connect(m_ok, &QPushButton::clicked, this, &TISOBootOptionForm::okClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    updateControls();
}

void TISOBootOptionForm::updateControls() {
    const bool mbi = m_fromMbi->isChecked();
    const bool file = m_fromFile->isChecked();
    m_mbiEdit->setEnabled(mbi);
    m_mbiBrowse->setEnabled(mbi);
    m_fileEdit->setEnabled(file);
    m_fileBrowse->setEnabled(file);
    // A multi-boot image file brings its own boot settings.
    if (mbi) m_expert->setChecked(false);
    m_expert->setEnabled(!mbi);
    m_expertGroup->setEnabled(m_expert->isChecked());
    m_ok->setEnabled(m_fromFloppy->isChecked() || (mbi && !m_mbiEdit->text().isEmpty()) ||
                     (file && !m_fileEdit->text().isEmpty()));
}

void TISOBootOptionForm::browseImageFile() {
    QFileDialog dialog(this, windowTitle(), QString(), DialogFilter(QStringLiteral("Boot Image File(*.*)|*.*")));
    dialog.setObjectName(QStringLiteral("ImageFileOpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_fileEdit->setText(dialog.selectedFiles().first());
}

QString TISOBootOptionForm::floppyImagePath() const {
    const QDir dir(m_tempFolder);
    QString path = dir.filePath(QStringLiteral("tmpboot.img"));
    for (int n = 1; QFileInfo::exists(path); ++n) path = dir.filePath(QStringLiteral("tmpboot%1.img").arg(n));
    return path;
}

void TISOBootOptionForm::okClicked() {
    if (m_fromMbi->isChecked()) {
        const std::uint32_t rc = ApplyMultiBootFile(m_doc, m_mbiEdit->text(), m_tempFolder, showError);
        // Items placed before a failure stay in the image: the views show them either way.
        if (auto* maker = qobject_cast<TISOMakerForm*>(parentWidget())) maker->multiBootApplied();
        if (rc == 0) accept();
        return;
    }
    isodoc::BootOptionInput in;
    in.expert = m_expert->isChecked();
    in.emulationIndex = m_emulation->currentIndex();
    in.loadSegmentText = m_loadSegment->text().toStdString();
    in.sectorCountText = m_sectorCount->text().toStdString();
    if (m_fromFloppy->isChecked()) {
        // The expert fields are checked before the floppy is read.
        if (in.expert) {
            const int message = isodoc::DecideBootOptions(in).message;
            if (message == 51 || message == 52) return showError(refusalText(message));
        }
        const QString path = floppyImagePath();
        bool cancelled = false;
        const std::uint32_t rc = readFloppy(path, cancelled);
        if (cancelled) return;
        if (rc) return showError(ResultText(rc));
        in.file = path.toStdString();
    } else {
        in.file = m_fileEdit->text().toStdString();
    }
    const isodoc::BootOptionDecision d = isodoc::DecideBootOptions(in);
    if (d.message) return showError(refusalText(d.message));
    if (std::uint32_t rc = m_doc.SetBootImage(in.file, d.emulation, d.loadSegment, d.sectorCount))
        return showError(ResultText(rc));
    accept();
}

void TISOBootOptionForm::fillBootEntries() {
    static const char* const kEmulation[] = {"none", "1.2 MB", "1.44 MB", "2.88 MB", "hard disk"};
    const isodoc::BootState& b = m_doc.boot;
    auto add = [&](const QString& entry, std::uint8_t platform, isodoc::BootEmulation emulation,
                   const QString& sector, std::uint64_t size) {
        const auto e = static_cast<unsigned>(emulation);
        new QTreeWidgetItem(m_entries, {entry, QString::fromStdString(isodoc::BootPlatformText(platform)),
                                        QString::fromLatin1(e < 5 ? kEmulation[e] : "?"), sector,
                                        GroupThousands(size)});
    };
    if (!b.imageFile.empty()) {
        add(QStringLiteral("initial"), 0, b.emulation, QFileInfo(QString::fromStdString(b.imageFile)).fileName(),
            b.imageFileSize);
    } else if (b.defaultBlock) {
        add(QStringLiteral("initial"), b.platform, b.emulation, QString::number(b.defaultSector), b.defaultSize);
        for (std::size_t i = 0; i < b.sections.size(); ++i)
            add(QStringLiteral("section %1").arg(i + 1), b.sections[i].platform, b.sections[i].emulation,
                QString::number(b.sections[i].sector), b.sections[i].size);
    }
    if (!b.efiImageFile.empty())
        add(QStringLiteral("added"), static_cast<std::uint8_t>(isodoc::BootPlatform::Efi), isodoc::BootEmulation::None,
            QFileInfo(QString::fromStdString(b.efiImageFile)).fileName(), b.efiImageFileSize);
}

}  // namespace orv::ui
