// File commands of the main window: new, open, save, the save prompt, the
// reopen list, the command line and the settings.

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include "diskimage/DIResult.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostCreateCheck.h"
#include "ui/AudioPage.h"
#include "ui/DiskImagePage.h"
#include "ui/ExplorerPane.h"
#include "ui/FilePropertiesForm.h"
#include "ui/JobForms.h"
#include "ui/SessionForm.h"
#include "ui/TISOMakerForm.h"
#include "ui/VcdPage.h"
#include "writer/ImageWriter.h"
#include "ui/UiText.h"

namespace orv::ui {
namespace {

struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// The codes a save gives when its output cannot be made name no cause (or
// the wrong one): the folder is asked what stops a new file there.
QString SaveFailureText(std::uint32_t rc, const QString& target) {
    using P = platform::HostCreateCheck::Problem;
    const bool creating = rc == code(Result::NoFileOpen) || rc == code(Result::NoDiskSpace) ||
                          rc == code(Result::Failed) || rc == code(Result::CantWriteImage);
    if (!creating || target.isEmpty()) return ResultText(rc);
    const QString folder = QFileInfo(target).absolutePath();
    const platform::HostCreateCheck check = platform::CheckHostCreate(folder.toStdString());
    switch (check.problem) {
    case P::Missing: return MsgArg(1052, "The folder '%s' does not exist.", folder);
    case P::NotWritable: return MsgArg(1053, "The folder '%s' is not writable.", folder);
    case P::Full: return MsgArg(1054, "The disk holding '%s' is full.", folder);
    case P::Other:
        return MsgArg(1055, "Can not create a file in '%s': ", folder) +
               QString::fromStdString(platform::HostErrorText(check.error));
    case P::None: break;
    }
    if (rc == code(Result::NoDiskSpace)) return MsgArg(1054, "The disk holding '%s' is full.", folder);
    return ResultText(rc);
}

std::uint32_t TISOMakerForm::openDocument(const QString& fileName, bool askSession,
                                          std::unique_ptr<VeltoISOControl>& opened) {
    WaitCursor wait;
    const std::string path = fileName.toStdString();
    containers::SessionCallback cb = askSession ? TISOMultiSelForm::SessionCallback : nullptr;
    void* parent = static_cast<QWidget*>(this);
    auto doc = std::make_unique<VeltoISOControl>();
    std::uint32_t rc = doc->Open(path, false, cb, parent);
    if (rc != 0) {
        // The extension may mislead: try the generic container.
        doc = std::make_unique<VeltoISOControl>();
        rc = doc->Open(path, true, cb, parent);
    }
    if (rc == 0) opened = std::move(doc);
    return rc;
}

void TISOMakerForm::setDocument(std::unique_ptr<VeltoISOControl> doc) {
    forgetSearchDocument();
    m_listModel->setDirectory(nullptr);
    m_treeModel->setDocument(nullptr);
    if (m_doc) {
        // A large tree takes a while to free; the window goes on meanwhile.
        m_releasers.emplace_back([old = std::move(m_doc)]() mutable { old.reset(); });
    }
    m_doc = std::move(doc);
    showPage(PageKind::Data);
    ApplyRunOptions(m_runOptions, m_doc->saveSettings);
    m_treeModel->setDocument(m_doc.get());
    showDirectory(m_doc->root.get());
    m_treeView->expand(m_treeModel->indexOf(m_doc->root.get()));
    m_markerShown = false;
    updateTitle();
    refreshStatus();
}

std::unique_ptr<VeltoISOControl> TISOMakerForm::makeNewDocument() const {
    auto doc = std::make_unique<VeltoISOControl>();
    doc->New();
    QSettings settings;
    doc->saveSettings.rockRidge = LoadNewImageRockRidge(settings);
    return doc;
}

bool TISOMakerForm::newImage() {
    if (!confirmDiscard()) return false;
    setDocument(makeNewDocument());
    return true;
}

void TISOMakerForm::openCommand() {
    // Floppy images open too (the last attempt): their types go before "All files".
    QString filter = imageOpenFilter();
    filter.insert(filter.lastIndexOf(QLatin1String(";;")),
                  QStringLiteral(";;Disk Image files (*.flp *.ima *.bif *.wbt *.img *.FLP *.IMA *.BIF *.WBT *.IMG)"));
    QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(), filter);
    if (!name.isEmpty()) openImage(name);
}

QString TISOMakerForm::imageOpenFilter() const {
    return QStringLiteral("CD/DVD image files (*.iso *.ISO *.bin *.BIN *.cue *.CUE *.img *.IMG *.nrg *.NRG *.cif *.CIF "
                          "*.mds *.MDS *.mdf *.MDF *.ccd *.CCD *.toc *.TOC);;All files (*)");
}

bool TISOMakerForm::openImage(const QString& fileName) {
    if (!confirmDiscard()) return false;
    return openFile(fileName, true);
}

bool TISOMakerForm::openFile(const QString& fileName, bool askSession) {
    // A cue sheet of audio tracks only becomes an audio document.
    if (AudioPage::isAudioImage(fileName)) return openAudioImage(fileName);
    std::unique_ptr<VeltoISOControl> opened;
    std::uint32_t rc = openDocument(fileName, askSession, opened);
    if (rc != 0) {
        // Not a data image: perhaps a floppy image.
        if (openDiskImage(fileName, rc)) return true;
        // A killed save that cannot be undone is told with the image's name.
        const bool notUndone = rc == code(Result::SaveNotUndone) || rc == code(diskimage::kDISaveNotUndone);
        showError(notUndone ? QString::fromStdString(SaveNotUndoneText(fileName.toStdString())) : ResultText(rc));
        refreshStatus();
        return false;
    }
    setDocument(std::move(opened));
    offerVcd(fileName);
    m_reopen.add(fileName);
    rebuildReopenMenu();
    return true;
}

void TISOMakerForm::showImageProperties() {
    if (!m_doc || m_jobRunning) return;
    const bool rockRidge = m_doc->saveSettings.rockRidge;
    TVeltoPropertyForm form(*m_doc, m_runOptions, this);
    if (form.exec() != QDialog::Accepted) return;
    if (m_doc->saveSettings.rockRidge != rockRidge) {
        // The user's choice becomes the default of later new images.
        QSettings settings;
        SaveNewImageRockRidge(settings, m_doc->saveSettings.rockRidge);
    }
    afterEdit();  // the label names the root
}

void TISOMakerForm::showFileProperties() {
    if (!m_doc || m_jobRunning) return;
    std::vector<VeltoISONodeObject*> nodes = selectedNodes();
    if (nodes.empty()) return;
    TFilePropertiesForm form(*m_doc, std::move(nodes), this);
    if (form.exec() == QDialog::Accepted) afterEdit();
}

bool IsBurnerArgument(const QString& argument) {
    return argument.compare(QLatin1String("/cdburner"), Qt::CaseInsensitive) == 0 ||
           argument.compare(QLatin1String("--cdburner"), Qt::CaseInsensitive) == 0;
}

bool TISOMakerForm::openFromCommandLine(const QStringList& arguments) {
    if (arguments.size() < 2) return false;
    // "/cdburner" (or "--cdburner") runs the burn window alone, from main.
    if (IsBurnerArgument(arguments.at(1))) return false;
    const QString name = arguments.mid(1).join(QLatin1Char(' ')).trimmed();
    if (name.isEmpty()) return false;
    // A name relative to the starting folder would not reopen from another.
    return openFile(QFileInfo(name).absoluteFilePath(), false);
}

QString TISOMakerForm::chooseSaveName() {
    QFileDialog dialog(this, QStringLiteral("Save As"), QString(), QStringLiteral("ISO File (*.iso)"));
    dialog.setObjectName(QStringLiteral("ISOSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("iso"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

bool TISOMakerForm::save() {
    if (pageKind() == PageKind::DiskImage) return m_diskPage->save();
    if (pageKind() == PageKind::Audio) return m_audioPage->save();
    if (pageKind() == PageKind::Vcd) return m_vcdPage->save();
    if (!m_doc->modified) return true;
    // A new image, or one whose container cannot be written in place, needs a name.
    if (m_doc->imageFileName.empty() || !writer::CanSaveInPlace(*m_doc)) return saveAs();
    return runSave(QString());
}

bool TISOMakerForm::saveAs(QString fileName) {
    if (pageKind() == PageKind::DiskImage) return m_diskPage->saveAs(fileName);
    if (pageKind() == PageKind::Audio) return m_audioPage->saveAs(fileName);
    if (pageKind() == PageKind::Vcd) return m_vcdPage->saveAs(fileName);
    if (fileName.isEmpty()) fileName = askSaveName();
    if (fileName.isEmpty()) return false;
    return runSave(fileName);
}

bool TISOMakerForm::runSave(const QString& fileName) {
    stopSearches();  // saving reads the image and the tree on its own thread
    std::uint32_t rc = 0;
    bool cancelled = false;
    {
        TISOSaveForm form(*m_doc, fileName, this);
        m_jobRunning = true;
        form.exec();
        m_jobRunning = false;
        rc = form.resultCode();
        cancelled = form.cancelled();
    }
    if (cancelled) return false;  // the user's own choice needs no message
    if (rc != 0) {
        const QString target = fileName.isEmpty() ? QString::fromStdString(m_doc->imageFileName) : fileName;
        showError(SaveFailureText(rc, target));
        return false;
    }
    const QString saved = fileName.isEmpty() ? QString::fromStdString(m_doc->imageFileName) : fileName;
    std::unique_ptr<VeltoISOControl> opened;
    if (std::uint32_t openRc = openDocument(saved, true, opened)) {
        showError(ResultText(openRc));
        return true;  // the image was written; only showing it again failed
    }
    setDocument(std::move(opened));
    m_reopen.add(saved);
    rebuildReopenMenu();
    return true;
}

bool TISOMakerForm::confirmDiscard() {
    if (pageKind() == PageKind::DiskImage) return m_diskPage->confirmDiscard();
    if (pageKind() == PageKind::Vcd) return m_vcdPage->confirmDiscard();
    if (!m_doc->modified) return true;
    const QString question = m_doc->imageFileName.empty()
                                 ? Msg(22, "Do you want to save new image file?")
                                 : MsgArg(21, "Do you want to save %s?", QString::fromStdString(m_doc->imageFileName));
    switch (askSave(question)) {
    case QMessageBox::No: return true;
    case QMessageBox::Yes: break;
    default: return false;
    }
    // A failed save stops the command, so unsaved edits are not thrown away.
    if (m_doc->imageFileName.empty() || !writer::CanSaveInPlace(*m_doc)) {
        QString name = askSaveName();
        return !name.isEmpty() && runSave(name);
    }
    return runSave(QString());
}

void TISOMakerForm::rebuildReopenMenu() {
    m_reopenMenu->clear();
    int n = 0;
    for (const QString& name : m_reopen.entries()) {
        QAction* a = m_reopenMenu->addAction(QStringLiteral("&%1  %2").arg(n++).arg(name));
        connect(a, &QAction::triggered, this, [this, name] { openImage(name); });
    }
    m_reopenMenu->setEnabled(n > 0);
}

void TISOMakerForm::loadSettings() {
    QSettings settings;
    m_reopen.load(settings);
    rebuildReopenMenu();
    // The layout is applied once the window exists.
    QTimer::singleShot(0, this, [this] {
        QSettings s;
        applyLayout(WindowLayout::load(s));
    });
}

void TISOMakerForm::saveSettings() const {
    QSettings settings;
    currentLayout().save(settings);
    m_reopen.save(settings);
}

// Panes restored within bounds: a stored width of a few pixels (or one
// wider than the window) would hide a pane the user cannot easily find again.
static int splitterTotal(QSplitter* splitter) {
    QList<int> sizes = splitter->sizes();
    int total = sizes.value(0) + sizes.value(1);
    if (total <= 0)
        total = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
    return total;
}

static void setFirstSize(QSplitter* splitter, int first) {
    if (splitter->count() < 2) return;
    const int total = splitterTotal(splitter);
    first = BoundedPaneSize(first, total);
    splitter->setSizes({first, std::max(0, total - first)});
}

void TISOMakerForm::applyLayout(const WindowLayout& stored) {
    WindowLayout l = stored;
    if (const QScreen* s = screen()) l.fitTo(s->availableGeometry());
    if (l.left && l.top) move(*l.left, *l.top);
    if (l.width && l.height) resize(*l.width, *l.height);
    if (l.explorerVisible) m_actions["ExplorerToggle"]->setChecked(*l.explorerVisible);
    if (l.toolbarVisible) m_actions["ToolbarToggle"]->setChecked(*l.toolbarVisible);
    if (l.explorerHeight) {
        const int total = splitterTotal(m_mainSplitter);
        const int lower = BoundedPaneSize(total - *l.explorerHeight, total);
        m_mainSplitter->setSizes({lower, std::max(0, total - lower)});
    }
    if (l.dataTreeWidth) setFirstSize(m_dataSplitter, *l.dataTreeWidth);
    if (l.diskTreeWidth) setFirstSize(m_diskPage->splitter(), *l.diskTreeWidth);
    if (l.explorerTreeWidth) setFirstSize(m_explorer->splitter(), *l.explorerTreeWidth);
    if (l.maximized && *l.maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

WindowLayout TISOMakerForm::currentLayout() const {
    WindowLayout l;
    const QRect g = isMaximized() ? normalGeometry() : geometry();
    l.left = g.x();
    l.top = g.y();
    l.width = g.width();
    l.height = g.height();
    l.explorerHeight = m_explorer->height();
    l.dataTreeWidth = m_dataSplitter->sizes().value(0);
    l.diskTreeWidth = m_diskPage->splitter()->sizes().value(0);
    l.explorerTreeWidth = m_explorer->splitter()->sizes().value(0);
    l.explorerVisible = m_actions["ExplorerToggle"]->isChecked();
    l.toolbarVisible = m_actions["ToolbarToggle"]->isChecked();
    l.maximized = isMaximized();
    return l;
}

}  // namespace orv::ui
