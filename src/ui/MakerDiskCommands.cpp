// The main window's side of the disk-image page: the page switch, File >
// New > "Disk Image", disk images as the last attempt of File > Open, and
// the status line while the page is up.

#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyle>

#include "diskimage/DIResult.h"
#include "diskimage/FatFormats.h"
#include "ui/AudioPage.h"
#include "ui/DiskImagePage.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"
#include "ui/VcdPage.h"

namespace orv::ui {

QWidget* TISOMakerForm::createPages() {
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl"));
    m_dataPage = createDataPage();
    m_pages->addWidget(m_dataPage);
    DiskImagePage::Hooks hooks;
    // Through the window's own questions, which tests may replace later.
    hooks.showError = [this](const QString& text) { showError(text); };
    hooks.askOverwrite = [this](const QString& name) { return askOverwrite(name); };
    hooks.askSave = [this](const QString& question) { return askSave(question); };
    hooks.fileOpened = [this](const QString& fileName) {
        m_reopen.add(fileName);
        rebuildReopenMenu();
    };
    hooks.documentReplaced = [this] {
        m_markerShown = false;
        updateTitle();
        refreshStatus();
    };
    hooks.edited = [this] { refreshStatus(); };
    hooks.tempFolder = [this] { return m_temp.path; };
    m_diskPage = new DiskImagePage(std::move(hooks), m_pages);
    m_pages->addWidget(m_diskPage);
    createAudioPage();
    createVcdPage();
    return m_pages;
}

void TISOMakerForm::createDiskImageMenu(QMenu* newMenu) {
    QMenu* disk = newMenu->addMenu(ThemeIcon("media-floppy", QStyle::SP_DriveFDIcon), QStringLiteral("Disk Image"));
    disk->setObjectName(QStringLiteral("DiskImage1"));
    // Largest first; each item creates the engine's format of that size.
    for (int index : {1, 0, 2, 3, 4}) {
        QAction* a = disk->addAction(QString::fromLatin1(diskimage::fat::FatFormatAt(index).menuText), this,
                                     [this, index] { newDiskImage(index); });
        a->setObjectName(QStringLiteral("NewDiskImage%1").arg(index));
    }
}

TISOMakerForm::PageKind TISOMakerForm::pageKind() const {
    if (m_audioPage && m_pages->currentWidget() == m_audioPage) return PageKind::Audio;
    if (m_vcdPage && m_pages->currentWidget() == m_vcdPage) return PageKind::Vcd;
    return m_diskPage && m_pages->currentWidget() == m_diskPage ? PageKind::DiskImage : PageKind::Data;
}

void TISOMakerForm::showPage(PageKind kind) {
    const bool disk = kind == PageKind::DiskImage;
    // One page holds a document at a time: leaving the disk page lets its image go.
    if (!disk) m_diskPage->setDocument(nullptr);
    if (kind != PageKind::Vcd && m_vcdPage) m_vcdPage->setDocument(nullptr);
    m_pages->setCurrentWidget(disk ? static_cast<QWidget*>(m_diskPage)
                              : kind == PageKind::Vcd ? static_cast<QWidget*>(m_vcdPage) : m_dataPage);
    if (kind != PageKind::Audio && m_audioPage) m_audioPage->setDocument(nullptr);
    if (kind == PageKind::Audio) m_pages->setCurrentWidget(m_audioPage);
    // The image properties belong to data images.
    m_actions["Properties"]->setEnabled(kind == PageKind::Data);
}

void TISOMakerForm::showDiskDocument(std::unique_ptr<VeltoFATControl> doc) {
    // The data page starts over with an empty image.
    auto empty = std::make_unique<VeltoISOControl>();
    empty->New();
    setDocument(std::move(empty));
    m_diskPage->setDocument(std::move(doc));
    showPage(PageKind::DiskImage);
    m_markerShown = false;
    updateTitle();
    refreshStatus();
}

bool TISOMakerForm::newDiskImage(int formatIndex) {
    if (!confirmDiscard()) return false;
    // A format that cannot be made is not reported; the shown document stays.
    std::unique_ptr<VeltoFATControl> doc = m_diskPage->newDocument(formatIndex);
    if (!doc) return false;
    showDiskDocument(std::move(doc));
    return true;
}

bool TISOMakerForm::openDiskImage(const QString& fileName, std::uint32_t& shownCode) {
    std::unique_ptr<VeltoFATControl> opened;
    std::uint32_t rc = DiskImagePage::openDocument(fileName, opened);
    if (rc == 0) {
        showDiskDocument(std::move(opened));
        m_reopen.add(fileName);
        rebuildReopenMenu();
        return true;
    }
    // A file whose boot sector was taken as FAT but whose tree is damaged
    // gets the disk image's text; anything else keeps the data image's.
    if (rc != code(diskimage::kDIOpenFailed) && rc != code(diskimage::kDIInvalidImage)) shownCode = rc;
    return false;
}

void TISOMakerForm::refreshDiskStatus() {
    // A worker thread is writing the image; the status waits for it.
    if (m_diskPage->jobRunning()) return;
    const DiskImagePage::Status s = m_diskPage->status();
    m_capacityLabel->setText(FillFirst(m_diskTotalText, "%s", GroupThousands(s.usedBytes / 1024)));
    m_limitLabel->setText(FillFirst(m_diskLimitText, "%s", GroupThousands(s.totalBytes / 1024)));
    m_gauge->setRange(0, std::max(1, s.totalKB));
    m_gauge->setValue(std::min(s.usedKB, std::max(1, s.totalKB)));
    for (int i = 0; i < 3; ++i) m_panels[i]->setText(s.panels[i]);
    const VeltoFATControl* doc = m_diskPage->document();
    if (doc && doc->modified && !m_markerShown) {
        m_markerShown = true;
        updateTitle();
    }
}

}  // namespace orv::ui
