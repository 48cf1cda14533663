// The main window's El Torito boot commands: loading, saving and clearing
// the boot image, boot floppies read into and written from image files,
// File > New > "Bootable CD/DVD image", the boot toolbar and its indicator.

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QToolBar>

#include "ui/BootOptionForm.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"

namespace orv::ui {
namespace {

// Each filter is pairs of description and pattern separated by '|', passed through DialogFilter
// before use.
const char* const kBootSaveFilter = "Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*";
const char* const kBootOpenFilter = "Boot Image File(*.*)|*.*";

// The disc, with a tick while the image is bootable.
QPixmap bootIndicatorPixmap(bool bootable) {
    // A 16×16 disc icon. When the image is bootable a green tick is drawn over it; otherwise the
    // plain disc is returned and the disabled label greys it.
    QPixmap disc = ThemeIcon("media-optical", QStyle::SP_DriveCDIcon).pixmap(16, 16);
    if (!bootable) return disc;
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 150, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(7.5, 11), QPointF(10, 13.5), QPointF(15, 7.5)}));
    return disc;
}

// Reads the setting on every call, so a device chosen through chooseFloppyDevice is used by the
// next transfer.
QString floppyDevice() {
    QSettings settings;
    return LoadFloppyDevice(settings);
}

}  // namespace

void TISOMakerForm::createBootActions() {
    using S = QStyle;
    struct Item {
        const char* name;
        const char* text;
        const char* icon;
        S::StandardPixmap fallback;
        bool (TISOMakerForm::*command)();
    };
    // Menu actions and toolbar buttons run the same commands under different names and captions.
    // Each action's bool result is dropped by the connected lambda.
    const Item items[] = {
        {"LoadBootImage", "Load Boot Image ...", "document-open", S::SP_DialogOpenButton, &TISOMakerForm::loadBootImage},
        {"SaveBootImage", "Save Boot Image ...", "document-save", S::SP_DialogSaveButton, &TISOMakerForm::saveBootImage},
        {"ClearBootImage", "Clear Boot Image", "edit-clear", S::SP_DialogResetButton, &TISOMakerForm::clearBootImage},
        {"MakeBootFromFloppy", "Make boot image from floppy disk ...", "media-floppy", S::SP_DriveFDIcon,
         &TISOMakerForm::makeBootImageFromFloppy},
        {"WriteFloppyImage", "Write Floppy Disk Image ...", "media-floppy", S::SP_DriveFDIcon,
         &TISOMakerForm::writeFloppyImage},
        {"NewBootableImage", "Bootable CD/DVD image", "media-optical", S::SP_DriveCDIcon,
         &TISOMakerForm::newBootableImage},
        // The boot toolbar's buttons, with captions of their own.
        {"LoadBootTool", "Load boot image ...", "document-open", S::SP_DialogOpenButton, &TISOMakerForm::loadBootImage},
        {"ClearBootTool", "Clear boot information", "edit-clear", S::SP_DialogResetButton,
         &TISOMakerForm::clearBootImage},
        {"SaveBootTool", "Save Boot Information", "document-save", S::SP_DialogSaveButton,
         &TISOMakerForm::saveBootImage},
    };
    for (const Item& item : items) {
        QAction* a = action(item.name, QString::fromLatin1(item.text), item.icon, item.fallback, nullptr);
        connect(a, &QAction::triggered, this, [this, command = item.command] { (this->*command)(); });
    }
    // Overrides the tooltip so it does not show the caption's trailing ellipsis.
    m_actions["MakeBootFromFloppy"]->setToolTip(QStringLiteral("Make boot image from floppy disk"));
    action("FloppyDevice", QStringLiteral("Floppy Drive ..."), "drive-removable-media", S::SP_DriveFDIcon,
           &TISOMakerForm::chooseFloppyDevice);
}

void TISOMakerForm::addBootMenuItems(QMenu* tools) {
    tools->addSeparator();
    // A "-" entry stands for a separator.
    for (const char* name : {"LoadBootImage", "SaveBootImage", "ClearBootImage", "-", "MakeBootFromFloppy",
                             "WriteFloppyImage", "FloppyDevice"})
        name[0] == '-' ? (void)tools->addSeparator() : tools->addAction(m_actions[name]);
}

QToolBar* TISOMakerForm::createBootToolBar(QWidget* page) {
    auto* bar = new QToolBar(page);
    bar->setObjectName(QStringLiteral("BootToolBar"));
    bar->setIconSize(QSize(16, 16));
    bar->addSeparator();
    for (const char* name : {"LoadBootTool", "ClearBootTool", "SaveBootTool"}) bar->addAction(m_actions[name]);
    // Named "BootableImage" so the language can address the indicator; its picture and tooltip are
    // set by refreshBootState.
    m_bootIndicator = new QLabel(bar);
    m_bootIndicator->setObjectName(QStringLiteral("BootableImage"));
    m_bootIndicator->setContentsMargins(4, 0, 4, 0);
    bar->addWidget(m_bootIndicator);
    return bar;
}

void TISOMakerForm::refreshBootState() {
    // Nodes and boot state belong to a running save's thread meanwhile.
    if (m_jobRunning || !m_bootIndicator) return;
    const bool bootable = m_doc->IsBootable();
    // The status timer calls this twice a second.
    const QString& hint = bootable ? m_bootableHint : m_notBootableHint;
    // Returns early when the enabled state, tooltip and picture already match. A null pixmap
    // forces the first draw, so the frequent timer calls repaint nothing.
    if (m_bootIndicator->isEnabled() == bootable && !m_bootIndicator->pixmap().isNull() &&
        m_bootIndicator->toolTip() == hint)
        return;
    // A disabled label draws its picture greyed out.
    m_bootIndicator->setEnabled(bootable);
    m_bootIndicator->setPixmap(bootIndicatorPixmap(bootable));
    m_bootIndicator->setToolTip(hint);
    // The save commands follow the indicator, so they are available only while the document is
    // bootable.
    m_actions["SaveBootImage"]->setEnabled(bootable);
    m_actions["SaveBootTool"]->setEnabled(bootable);
}

bool TISOMakerForm::bootCommandAllowed() {
    // Boot commands run only on data pages; any other page kind gets an error message and false.
    if (pageKind() == PageKind::Data) return true;
    showError(OwnText(this, "unsupportedImageText"));
    return false;
}

bool TISOMakerForm::loadBootImage() {
    if (!bootCommandAllowed()) return false;
    stopSearches();  // an edit of the document, like the tree's
    TISOBootOptionForm form(*m_doc, m_temp.path, this);
    form.showError = [this](const QString& text) { showError(text); };
    const bool loaded = runBootOptions(form) == QDialog::Accepted;
    refreshStatus();
    return loaded;
}

bool TISOMakerForm::saveBootImage() {
    // Unlike load and clear, this returns false silently on a non-data page, while a job runs, or
    // when the image is not bootable.
    if (pageKind() != PageKind::Data || m_jobRunning || !m_doc->IsBootable()) return false;
    const QString name = askBootImageName(true);
    if (name.isEmpty()) return false;
    stopSearches();  // the image has one file position
    // The loaded file itself already holds the boot image; copying it onto
    // itself would first empty it.
    const QFileInfo loaded(QString::fromStdString(m_doc->boot.imageFile));
    // Both files must exist, because canonicalFilePath is empty for a missing file and two empty
    // paths would otherwise compare equal.
    if (!m_doc->boot.imageFile.empty() && loaded.exists() && QFileInfo(name).exists() &&
        loaded.canonicalFilePath() == QFileInfo(name).canonicalFilePath())
        return true;
    // A non-zero result code is shown through ResultText and reported as failure.
    if (std::uint32_t rc = m_doc->SaveBootImage(name.toStdString())) {
        showError(ResultText(rc));
        return false;
    }
    return true;
}

bool TISOMakerForm::clearBootImage() {
    if (!bootCommandAllowed()) return false;
    stopSearches();
    m_doc->ClearBoot();
    refreshStatus();
    return true;
}

bool TISOMakerForm::makeBootImageFromFloppy() {
    const QString name = askBootImageName(true);
    if (name.isEmpty()) return false;
    bool cancelled = false;
    // The true flag reads the floppy into the chosen file, and writeFloppyImage passes false to
    // write the file to the floppy.
    const std::uint32_t rc = RunFloppyTransfer(this, true, Msg(20, "Make boot image file from disk ..."),
                                               floppyDevice(), name, cancelled);
    if (rc) showError(ResultText(rc));
    // A cancelled transfer shows no error but still returns false.
    return rc == 0 && !cancelled;
}

bool TISOMakerForm::writeFloppyImage() {
    const QString name = askBootImageName(false);
    if (name.isEmpty()) return false;
    bool cancelled = false;
    const std::uint32_t rc = RunFloppyTransfer(this, false, OwnText(this, "writeFloppyTitle"),
                                               floppyDevice(), name, cancelled);
    if (rc) showError(ResultText(rc));
    return rc == 0 && !cancelled;
}

// The boot image dialog opens only when a new image was actually created.
bool TISOMakerForm::newBootableImage() { return newImage() && loadBootImage(); }

QString TISOMakerForm::chooseBootImageName(bool save) {
    QFileDialog dialog(this, OwnText(this, save ? "saveBootImageTitle" : "openBootImageTitle"), QString(),
                       DialogFilter(QString::fromLatin1(save ? kBootSaveFilter : kBootOpenFilter)));
    // Named so that language files can address the dialog like any other window.
    dialog.setObjectName(save ? QStringLiteral("BootSaveDialog") : QStringLiteral("BootOpenDialog"));
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("bif"));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    // Returns an empty string when the dialog is cancelled or selects no file; the save mode adds
    // ".bif" when no suffix is typed, and the open mode accepts only existing files.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

void TISOMakerForm::chooseFloppyDevice() {
    bool ok = false;
    const QString device = QInputDialog::getText(this, OwnText(this, "floppyDriveTitle"),
                                                 OwnText(this, "floppyDevicePrompt"),
                                                 QLineEdit::Normal, floppyDevice(), &ok)
                               .trimmed();
    // A cancelled dialog or a blank device leaves the stored setting unchanged.
    if (!ok || device.isEmpty()) return;
    QSettings settings;
    SaveFloppyDevice(settings, device);
}

}  // namespace orv::ui
