// The "Bootable Option" window and the main window's boot commands, driven
// offscreen; regular files stand in for the floppy drive.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>

#include "common/Fixtures.h"
#include "UiKit.h"
#include "isodoc/VeltoISOControl.h"
#include "ui/AppSettings.h"
#include "ui/BootOptionForm.h"
#include "ui/TISOMakerForm.h"
#include "writer/Floppy.h"

using orv::isodoc::BootEmulation;
using orv::isodoc::VeltoISOControl;
using orv::test::Control;
using orv::test::SaveScreenshot;
using namespace orv::ui;

namespace {

// The size of a 1.44 MB diskette in bytes, 2880 sectors of 512 bytes. The file-source rows expect
// it to map to emulation 2, and the floppy rows use it as the readable medium.
constexpr qint64 k144 = 1474560;

// Bytes that tell their position, so copies can be compared.
QByteArray patterned(qint64 size, char seed) {
    // Qt::Uninitialized skips zero-filling, because every byte is set right below.
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 512 term steps once per 512-byte sector, and the i % 251 term cycles with a period
    // that does not divide 512. So a copy that shifts or swaps sectors rarely matches. Example:
    // with seed 'b', byte 513 is 'b' + 1 + 11.
    for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i / 512 + i % 251);
    return bytes;
}

// Returns an empty array when the file cannot be opened. Two missing files therefore compare
// equal, and the tests only compare against files they have just made.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The drive path goes into the default QSettings, which initTestCase points into the temporary
// folder. This lets the floppy tests aim the code at a regular file of chosen size instead of a
// drive.
void setFloppyDevice(const QString& device) {
    QSettings settings;
    SaveFloppyDevice(settings, device);
}

}  // namespace

// m_dir lives for the whole run and holds the settings file and every test file. m_errors collects
// the texts handed to showError hooks and is cleared before each data row.
class BootOptionFormTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test function. The settings setup must come before the first QSettings
    // object is built, so every later read and write lands in m_dir rather than the user's own
    // settings.
    void initTestCase();
    void init();
    void controlsAndDefaults();
    void fileSource_data();
    void fileSource();
    void floppySource_data();
    void floppySource();
    void failedSecondFloppyReadKeepsTheLoadedImage();
    void bootCommandsFollowTheIndicator();
    void savingOntoTheLoadedFileKeepsIt();
    void loadAndClearOnTheDiskPage();
    void floppyCommands_data();
    void floppyCommands();
    void openedBootableImageIsShownBootable();
    void catalogEntriesAreListed();
    void floppyImageOpens_data();
    void floppyImageOpens();

private:
    std::unique_ptr<TISOMakerForm> makeForm();
    // Loads `file` through the window's "Bootable Option" form.
    void answerBootOptionsWith(TISOMakerForm& form, const QString& file);
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_dir;
    QStringList m_errors;
};

// Test mode keeps QStandardPaths away from the real user folders.
void BootOptionFormTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvantaBootTest"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
    // A shared 1.44 MB boot file that several tests load without making their own.
    orv::test::WriteLocalFile(path("boot144.img"), patterned(k144, 'b'));
}

// Each test function and each data row compares m_errors against only what it caused itself.
void BootOptionFormTest::init() { m_errors.clear(); }

// Every dialog hook is replaced with a fixed answer so nothing modal blocks the offscreen run.
// Errors are recorded, a save prompt is answered No, and name prompts get empty strings. Tests
// that need a real name reassign askBootImageName afterwards.
std::unique_ptr<TISOMakerForm> BootOptionFormTest::makeForm() {
    auto form = std::make_unique<TISOMakerForm>();
    form->showError = [this](const QString& text) { m_errors << text; };
    form->askSave = [](const QString&) { return QMessageBox::No; };
    form->askSaveName = [] { return QString(); };
    form->askBootImageName = [](bool) { return QString(); };
    return form;
}

// The file is captured by value, so the hook still holds it when the form calls it after this
// function has returned. The returned result is Accepted only if the OK handler accepted the
// dialog.
void BootOptionFormTest::answerBootOptionsWith(TISOMakerForm& form, const QString& file) {
    form.runBootOptions = [file](TISOBootOptionForm& dialog) {
        Control<QLineEdit>(dialog, "ImageFileEdit")->setText(file);
        Control<QPushButton>(dialog, "OkBtn")->click();
        return dialog.result();
    };
}

// Checks the window's captions, default values and the enabling rules among its source choices.
void BootOptionFormTest::controlsAndDefaults() {
    {
        QSettings settings;  // nothing stored yet: the usual drive
        QCOMPARE(LoadFloppyDevice(settings), QStringLiteral("/dev/fd0"));
    }
    // The form is built on a freshly reset document.
    VeltoISOControl doc;
    doc.New();
    TISOBootOptionForm form(doc, m_dir.path());
    QCOMPARE(form.windowTitle(), QStringLiteral("Bootable Option"));
    auto* fromFloppy = Control<QRadioButton>(form, "FromFloppyBtn");
    auto* fromMbi = Control<QRadioButton>(form, "FromMBIFileBtn");
    auto* fromFile = Control<QRadioButton>(form, "FromFileBtn");
    auto* fileEdit = Control<QLineEdit>(form, "ImageFileEdit");
    auto* expert = Control<QCheckBox>(form, "ExpertCheckBox");
    auto* emulation = Control<QComboBox>(form, "EnumComboBox");
    auto* ok = Control<QPushButton>(form, "OkBtn");
    QCOMPARE(fromFloppy->text(), QStringLiteral("From bootable floppy driver. "));
    QCOMPARE(fromMbi->text(), QStringLiteral("From multi-bootable image file. "));
    QCOMPARE(fromFile->text(), QStringLiteral("From bootable Image File"));
    QCOMPARE(expert->text(), QStringLiteral("Enable Expert Settings (For advanced  users only!)"));
    QCOMPARE(Control<QGroupBox>(form, "SourceGroupBox")->title(), QStringLiteral("Source of boot image  From"));
    QCOMPARE(Control<QGroupBox>(form, "ExpertGroupBox")->title(), QStringLiteral("Expert Settings"));
    QStringList items;
    for (int i = 0; i < emulation->count(); ++i) items << emulation->itemText(i);
    QCOMPARE(items, (QStringList{"No Enumlation", "Floppy Enumlation 1.20MB", "Floppy Enumlation 1.44MB",
                                 "Floppy Enumlation 2.88MB", "Harddisk Enumlation"}));
    // Index 2 is the 1.44 MB floppy entry in the list compared above.
    QCOMPARE(emulation->currentIndex(), 2);
    QCOMPARE(Control<QLineEdit>(form, "LSEdit")->text(), QStringLiteral("7C0"));
    QCOMPARE(Control<QLineEdit>(form, "SectorCountEdit")->text(), QStringLiteral("1"));
    QVERIFY(Control<QPushButton>(form, "CancelBtn"));
    QVERIFY(Control<QToolButton>(form, "MBIFileBrwBtn"));
    QVERIFY(Control<QLineEdit>(form, "MBIFileEdit"));

    // The file source is chosen; OK waits for a name; experts only when asked.
    QVERIFY(fromFile->isChecked() && !expert->isChecked());
    // The expert group stays disabled until the check box is ticked.
    QVERIFY(!Control<QGroupBox>(form, "ExpertGroupBox")->isEnabled());
    // With the file source chosen and an empty name, OK cannot be pressed.
    QVERIFY(!ok->isEnabled());
    fileEdit->setText(QStringLiteral("x"));
    QVERIFY(ok->isEnabled() && fileEdit->isEnabled() && Control<QToolButton>(form, "ImageFileBrwBtn")->isEnabled());
    expert->setChecked(true);
    QVERIFY(Control<QGroupBox>(form, "ExpertGroupBox")->isEnabled());
    // A multi-boot image file brings its own boot settings: no expert box.
    QVERIFY(fromMbi->isEnabled());
    // Choosing the multi-boot source unticks and disables the expert box, and disables OK until
    // the MBI name is filled.
    fromMbi->setChecked(true);
    QVERIFY(!expert->isChecked() && !expert->isEnabled() && !ok->isEnabled());
    Control<QLineEdit>(form, "MBIFileEdit")->setText(QStringLiteral("menu.mbi"));
    QVERIFY(ok->isEnabled() && !fileEdit->isEnabled());
    // The floppy needs no name and starts at the 1.44 MB emulation.
    emulation->setCurrentIndex(0);
    fileEdit->clear();
    fromFloppy->setChecked(true);
    QVERIFY(ok->isEnabled() && !fileEdit->isEnabled());
    QCOMPARE(emulation->currentIndex(), 2);
    SaveScreenshot(form, "boot_option_form", true);
}

// Error rows carry emulation -1 and zero segment and count, which are never compared because
// fileSource returns early on an error.
void BootOptionFormTest::fileSource_data() {
    QTest::addColumn<qint64>("size");  // -1: no such file
    QTest::addColumn<bool>("expert");
    QTest::addColumn<int>("emulationIndex");
    QTest::addColumn<QString>("loadSegment");
    QTest::addColumn<QString>("sectorCount");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("emulation");  // what the document gets
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("count");
    const QString m51 = "Please enter the load segment as a 4 digit (0-9,A-F) hex number.";
    const QString m52 = "Please enter the sect count as an integer between 1 and 128.";
    // Without expert settings, the emulation comes from the file size and the segment from neither
    // edit: the typed "7C0" still yields segment 0.
    QTest::newRow("1.44 MB file") << k144 << false << 2 << "7C0" << "1" << "" << 2 << 0 << 1;
    // 2949120 is twice 1474560, so it maps to the 2.88 MB emulation, value 3.
    QTest::newRow("2.88 MB file") << qint64(2949120) << false << 2 << "7C0" << "1" << "" << 3 << 0 << 1;
    QTest::newRow("1.2 MB file") << qint64(1228800) << false << 2 << "7C0" << "1" << "" << 1 << 0 << 1;
    // A size matching no diskette gets no emulation and a sector count covering the whole file.
    // 2000000 / 512 is 3906.25, rounded up to 3907.
    QTest::newRow("other size: no emulation") << qint64(2000000) << false << 2 << "7C0" << "1" << "" << 0 << 0 << 3907;
    // With expert settings, the combo index, the lowercase hex segment and the typed count are
    // taken as given, and the 2048-byte size is not used for the emulation.
    QTest::newRow("expert settings") << qint64(2048) << true << 4 << "7c0" << "4" << "" << 4 << 0x7C0 << 4;
    // The load segment must be exactly four hex digits, so five, none, or a 'G' are each refused
    // with the same message.
    QTest::newRow("five hex digits") << k144 << true << 2 << "12345" << "1" << m51 << -1 << 0 << 0;
    QTest::newRow("empty load segment") << k144 << true << 2 << "" << "1" << m51 << -1 << 0 << 0;
    QTest::newRow("not hexadecimal") << k144 << true << 2 << "7G0" << "1" << m51 << -1 << 0 << 0;
    // The count must lie in 1..128, so 0 and 129 are both refused.
    QTest::newRow("sector count 0") << k144 << true << 2 << "7C0" << "0" << m52 << -1 << 0 << 0;
    QTest::newRow("sector count 129") << k144 << true << 2 << "7C0" << "129" << m52 << -1 << 0 << 0;
    QTest::newRow("no such file") << qint64(-1) << false << 2 << "7C0" << "1" << "Can't open bootable image file."
                                  << -1 << 0 << 0;
    // 1 << 32 is 4294967296 bytes, one past the largest 32-bit size.
    QTest::newRow("4 GiB file") << (qint64(1) << 32) << false << 2 << "7C0" << "1"
                                << "Bootable image file is too large to load." << -1 << 0 << 0;
}

void BootOptionFormTest::fileSource() {
    QFETCH(qint64, size);
    QFETCH(bool, expert);
    QFETCH(int, emulationIndex);
    QFETCH(QString, loadSegment);
    QFETCH(QString, sectorCount);
    QFETCH(QString, error);
    QFETCH(int, emulation);
    QFETCH(int, segment);
    QFETCH(int, count);
    // Each row gets its own file, named after its data tag, so rows never see each other's files.
    const QString file = m_dir.filePath(QStringLiteral("source_%1.img").arg(QTest::currentDataTag()));
    // For the "no such file" row nothing is created, so the path does not exist when OK is
    // pressed.
    if (size >= 0) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size));  // sparse: even 4 GiB costs nothing
    }
    VeltoISOControl doc;
    doc.New();
    TISOBootOptionForm form(doc, m_dir.path());
    form.showError = [this](const QString& text) { m_errors << text; };
    Control<QLineEdit>(form, "ImageFileEdit")->setText(file);
    Control<QCheckBox>(form, "ExpertCheckBox")->setChecked(expert);
    Control<QComboBox>(form, "EnumComboBox")->setCurrentIndex(emulationIndex);
    Control<QLineEdit>(form, "LSEdit")->setText(loadSegment);
    Control<QLineEdit>(form, "SectorCountEdit")->setText(sectorCount);
    Control<QPushButton>(form, "OkBtn")->click();
    // Exactly one message on a refusal and none on success.
    QCOMPARE(m_errors, error.isEmpty() ? QStringList() : QStringList{error});
    // A refusal keeps the window open and the document as it was.
    QCOMPARE(form.result(), int(error.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(doc.IsBootable(), error.isEmpty());
    // The remaining checks describe an accepted source only.
    if (!error.isEmpty()) return;
    QCOMPARE(QString::fromStdString(doc.boot.imageFile), file);
    QCOMPARE(int(doc.boot.emulation), emulation);
    QCOMPARE(int(doc.boot.loadSegment), segment);
    QCOMPARE(int(doc.boot.sectorCount), count);
    // Loading boot settings must mark the document as changed.
    QVERIFY(doc.modified);
}

// With a missing device, the failure surfaces as the generic action message rather than the format
// message.
void BootOptionFormTest::floppySource_data() {
    QTest::addColumn<qint64>("deviceSize");  // -1: no such device
    QTest::addColumn<QString>("error");
    QTest::newRow("1.44 MB diskette") << k144 << "";
    QTest::newRow("unknown medium") << qint64(1000) << "Invalid disk format!";
    QTest::newRow("no drive") << qint64(-1) << "ISO action is Failed";
}

// Each row uses its own device file and temporary folder, so the copied image cannot be confused
// with another row's.
void BootOptionFormTest::floppySource() {
    QFETCH(qint64, deviceSize);
    QFETCH(QString, error);
    const QString device = m_dir.filePath(QStringLiteral("fd_%1").arg(QTest::currentDataTag()));
    if (deviceSize >= 0) orv::test::WriteLocalFile(device, patterned(deviceSize, 'f'));
    setFloppyDevice(device);
    QTemporaryDir temp;
    VeltoISOControl doc;
    doc.New();
    // The folder given here is where the form places the image read from the drive, checked below
    // as tmpboot.img.
    TISOBootOptionForm form(doc, temp.path());
    form.showError = [this](const QString& text) { m_errors << text; };
    Control<QRadioButton>(form, "FromFloppyBtn")->setChecked(true);
    Control<QPushButton>(form, "OkBtn")->click();
    QCOMPARE(m_errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(doc.IsBootable(), error.isEmpty());
    if (!error.isEmpty()) return;
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(doc.boot.imageFile), temp.filePath(QStringLiteral("tmpboot.img")));
    // The copy must match the drive byte for byte, patterned with 'f'.
    QCOMPARE(readAll(temp.filePath(QStringLiteral("tmpboot.img"))), readAll(device));
    QCOMPARE(doc.boot.emulation, BootEmulation::Floppy144);
}

// A first read leaves the document pointing at a copy of the drive. A second read is then
// cancelled, and the document and that copy must both be left untouched.
void BootOptionFormTest::failedSecondFloppyReadKeepsTheLoadedImage() {
    const QString device = path("fd_second");
    orv::test::WriteLocalFile(device, patterned(k144, 's'));
    setFloppyDevice(device);
    QTemporaryDir temp;
    VeltoISOControl doc;
    doc.New();
    {
        TISOBootOptionForm first(doc, temp.path());
        Control<QRadioButton>(first, "FromFloppyBtn")->setChecked(true);
        Control<QPushButton>(first, "OkBtn")->click();
        QCOMPARE(first.result(), int(QDialog::Accepted));
    }
    const QString loaded = QString::fromStdString(doc.boot.imageFile);
    // A second read that is cancelled: the engine removes the partial file it made.
    TISOBootOptionForm second(doc, temp.path());
    second.readFloppy = [&](const QString& file, bool& cancelled) {
        // The stop flag is already set when ReadFloppy starts, so the job sees a cancel request
        // from its first step.
        std::atomic<bool> stop {true};
        orv::writer::FloppyJob job;
        job.device = device.toStdString();
        job.imageFile = file.toStdString();
        job.cancel = &stop;
        orv::writer::ReadFloppy(job);
        // The hook reports cancellation and a zero result, as a real read cancelled by the user
        // would.
        cancelled = true;
        return std::uint32_t(0);
    };
    Control<QRadioButton>(second, "FromFloppyBtn")->setChecked(true);
    Control<QPushButton>(second, "OkBtn")->click();
    QCOMPARE(QString::fromStdString(doc.boot.imageFile), loaded);
    // This fails if the cancelled read wrote to or removed the file the document already uses.
    QCOMPARE(readAll(loaded), readAll(device));
}

void BootOptionFormTest::bootCommandsFollowTheIndicator() {
    auto form = makeForm();
    auto* indicator = Control<QLabel>(*form, "BootableImage");
    QAction* save = form->findChild<QAction*>(QStringLiteral("SaveBootImage"));
    QAction* saveTool = form->findChild<QAction*>(QStringLiteral("SaveBootTool"));
    // The indicator label and both save commands start disabled, because a new document has no
    // boot image.
    QVERIFY(!indicator->isEnabled() && !save->isEnabled() && !saveTool->isEnabled());
    QCOMPARE(saveTool->text(), QStringLiteral("Save Boot Information"));

    answerBootOptionsWith(*form, path("boot144.img"));
    QVERIFY(form->loadBootImage());
    QVERIFY(indicator->isEnabled() && save->isEnabled() && saveTool->isEnabled());
    // The trailing '*' in the title marks the unsaved change made by loading.
    QVERIFY(form->windowTitle().endsWith(QLatin1Char('*')));
    SaveScreenshot(*form, "main_window_boot");

    const QString out = path("saved.bif");
    // Only the save-mode prompt gets a name. Saving asks with save set to true.
    form->askBootImageName = [out](bool save) { return save ? out : QString(); };
    QVERIFY(form->saveBootImage());
    // The saved boot image is the loaded file, byte for byte.
    QCOMPARE(readAll(out), readAll(path("boot144.img")));

    QVERIFY(form->clearBootImage());
    QVERIFY(!indicator->isEnabled() && !save->isEnabled() && !form->document().IsBootable());
    // Once cleared, there is nothing to save, so the command fails.
    QVERIFY(!form->saveBootImage());

    // File > New > "Bootable CD/DVD image": a new image, then the boot window.
    QVERIFY(form->newBootableImage());
    QVERIFY(form->document().IsBootable() && indicator->isEnabled());
    // Starting a plain new image drops the boot image again.
    QVERIFY(form->newImage());
    QVERIFY(!indicator->isEnabled());
    // None of the steps above may have reported an error.
    QCOMPARE(m_errors, QStringList());
}

void BootOptionFormTest::savingOntoTheLoadedFileKeepsIt() {
    // The save target is the very file that was loaded, and its bytes are read before any form
    // exists. The comparison at the end is therefore against the content as written.
    const QString file = path("self.img");
    orv::test::WriteLocalFile(file, patterned(k144, 'x'));
    const QByteArray bytes = readAll(file);
    auto form = makeForm();
    answerBootOptionsWith(*form, file);
    QVERIFY(form->loadBootImage());
    form->askBootImageName = [file](bool) { return file; };
    QVERIFY(form->saveBootImage());
    QCOMPARE(readAll(file), bytes);
    QVERIFY(m_errors.isEmpty());
}

// On a disk-image page, both boot commands are refused before the boot window opens. Each refusal
// reports the same message once.
void BootOptionFormTest::loadAndClearOnTheDiskPage() {
    auto form = makeForm();
    QVERIFY(form->newDiskImage(0));
    bool shown = false;
    form->runBootOptions = [&shown](TISOBootOptionForm&) {
        shown = true;
        return int(QDialog::Rejected);
    };
    QVERIFY(!form->loadBootImage());
    QVERIFY(!form->clearBootImage());
    QVERIFY(!shown);
    const QString text = QStringLiteral("Doesn't support the current opened image file!");
    QCOMPARE(m_errors, (QStringList{text, text}));
}

// Read rows write no image beforehand, so their imageSize of 0 is unused. Write rows put an image
// of imageSize onto a device of deviceSize.
void BootOptionFormTest::floppyCommands_data() {
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("deviceSize");
    QTest::addColumn<qint64>("imageSize");  // the file written onto the diskette
    QTest::addColumn<QString>("error");
    QTest::newRow("read a 1.44 MB diskette") << true << k144 << qint64(0) << "";
    // 4096 bytes is no known diskette size, so reading is refused.
    QTest::newRow("read an unknown medium") << true << qint64(4096) << qint64(0) << "Invalid disk format!";
    QTest::newRow("write a 1.44 MB image") << false << k144 << k144 << "";
    // A 2.88 MB image does not fit the 1.44 MB device, so writing is refused.
    QTest::newRow("write an image of another size") << false << k144 << qint64(2949120) << "Invalid disk format!";
}

void BootOptionFormTest::floppyCommands() {
    QFETCH(bool, read);
    QFETCH(qint64, deviceSize);
    QFETCH(qint64, imageSize);
    QFETCH(QString, error);
    // Spaces in the data tag become underscores so each row has its own file names.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString device = m_dir.filePath(tag + QStringLiteral(".fd"));
    const QString image = m_dir.filePath(tag + QStringLiteral(".bif"));
    orv::test::WriteLocalFile(device, patterned(deviceSize, 'd'));
    if (!read) orv::test::WriteLocalFile(image, patterned(imageSize, 'i'));
    // Kept so a refused command can be shown to have left the device as it was.
    const QByteArray before = readAll(device);
    setFloppyDevice(device);
    auto form = makeForm();
    // Reading asks for a save name and writing asks for an open name. Only the kind matching the
    // row gets the path; the other gets an empty string.
    form->askBootImageName = [image, read](bool save) { return save == read ? image : QString(); };
    // Each command's result must be true exactly when no error is expected.
    QCOMPARE(read ? form->makeBootImageFromFloppy() : form->writeFloppyImage(), error.isEmpty());
    QCOMPARE(m_errors, error.isEmpty() ? QStringList() : QStringList{error});
    if (!error.isEmpty()) {
        QCOMPARE(readAll(device), before);
        return;
    }
    // On success, image and device are equal in both directions: a read copies the device into the
    // image, and a write copies the image onto the device.
    QCOMPARE(readAll(image), readAll(device));
}

// Opening an ISO that already has an El Torito boot entry must light the indicator. Saving must
// write out the boot image taken from the catalog.
void BootOptionFormTest::openedBootableImageIsShownBootable() {
    // xorriso builds the test image, so without it the test is skipped rather than failed.
    if (!orv::test::HaveTool("xorriso")) QSKIP("xorriso is needed to make the test image");
    const QString src = path("bootsrc");
    orv::test::WriteLocalFile(src + QStringLiteral("/boot.img"), patterned(k144, 'e'));
    orv::test::WriteLocalFile(src + QStringLiteral("/readme.txt"), QByteArray("hello"));
    const QString iso = path("bootable.iso");
    QCOMPARE(orv::test::RunCommand("xorriso -as mkisofs -b boot.img -c boot.cat -o " +
                                   orv::test::ShellQuote(iso.toStdString()) + " " +
                                   orv::test::ShellQuote(src.toStdString()) + " 2>/dev/null"),
             0);
    auto form = makeForm();
    QVERIFY(form->openImage(iso));
    QVERIFY(Control<QLabel>(*form, "BootableImage")->isEnabled());
    const QString out = path("from_catalog.bif");
    form->askBootImageName = [out](bool) { return out; };
    QVERIFY(form->saveBootImage());
    // The saved bytes equal the boot.img that went into the ISO, patterned with 'e'.
    QCOMPARE(readAll(out), readAll(src + QStringLiteral("/boot.img")));
    QVERIFY(form->newImage());
    QVERIFY(!Control<QLabel>(*form, "BootableImage")->isEnabled());
}

// An image with a BIOS and a UEFI entry shows both, read-only.
void BootOptionFormTest::catalogEntriesAreListed() {
    if (!orv::test::HaveTool("xorriso")) QSKIP("xorriso is needed to make the test image");
    const QString src = path("twoboot");
    orv::test::WriteLocalFile(src + QStringLiteral("/boot.img"), patterned(k144, 'b'));
    orv::test::WriteLocalFile(src + QStringLiteral("/efi.img"), patterned(k144, 'u'));
    const QString iso = path("twoboot.iso");
    // -eltorito-alt-boot starts a second catalog entry, and -e with -no-emul-boot makes it an EFI
    // entry without emulation.
    QCOMPARE(orv::test::RunCommand("xorriso -as mkisofs -b boot.img -c boot.cat -eltorito-alt-boot -e efi.img"
                                   " -no-emul-boot -o " + orv::test::ShellQuote(iso.toStdString()) + " " +
                                   orv::test::ShellQuote(src.toStdString()) + " 2>/dev/null"),
             0);
    VeltoISOControl doc;
    // Open returns 0 on success, compared as unsigned.
    QCOMPARE(doc.Open(iso.toStdString(), false), 0u);
    TISOBootOptionForm form(doc, m_dir.path());
    auto* list = Control<QTreeWidget>(form, "BootEntriesList");
    // One row per catalog entry, in catalog order. The columns compared are platform, emulation
    // and, for the UEFI row, the size in bytes with digit grouping.
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("x86"));
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("1.44 MB"));
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("UEFI"));
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("none"));
    QCOMPARE(list->topLevelItem(1)->text(4), QStringLiteral("1,474,560"));
}

// The same floppy image is opened three ways: from the menu, from the command line, and from the
// command line with a relative name.
void BootOptionFormTest::floppyImageOpens_data() {
    QTest::addColumn<bool>("commandLine");
    QTest::addColumn<bool>("relative");  // the name as given, relative to the current folder
    QTest::newRow("File > Open") << false << false;
    QTest::newRow("command line") << true << false;
    QTest::newRow("command line, relative name") << true << true;
}

// A FAT floppy image must open as a disk-image page however it is named. The reopen list must
// record the absolute path.
void BootOptionFormTest::floppyImageOpens() {
    QFETCH(bool, commandLine);
    QFETCH(bool, relative);
    // mkfs.fat makes the floppy image, so without it the test is skipped.
    if (!orv::test::HaveTool("mkfs.fat")) QSKIP("mkfs.fat is needed to make the floppy image");
    const QString image = path("floppy.img");
    // mkfs.fat -C refuses an existing file, and the image is rebuilt for each data row.
    QFile::remove(image);
    // 1440 blocks of 1 KiB give a 1,474,560-byte image.
    QCOMPARE(orv::test::RunCommand("mkfs.fat -C " + orv::test::ShellQuote(image.toStdString()) +
                                   " 1440 >/dev/null 2>&1"),
             0);
    auto form = makeForm();
    // The working folder is restored right after opening and before any check. A failing QVERIFY
    // would otherwise leave later tests running inside m_dir.
    const QString before = QDir::currentPath();
    if (relative) QDir::setCurrent(m_dir.path());
    const QString given = relative ? QFileInfo(image).fileName() : image;
    // The first list element stands in the program-name slot, followed by the name to open.
    const bool opened = commandLine ? form->openFromCommandLine({QStringLiteral("orvanta"), given}) : form->openImage(given);
    QDir::setCurrent(before);
    QVERIFY(opened);
    QCOMPARE(form->pageKind(), TISOMakerForm::PageKind::DiskImage);
    QCOMPARE(m_errors, QStringList());
    // Reopened later from any folder.
    QCOMPARE(form->reopenList().entries().value(0), image);
}

// QTEST_MAIN creates the application object that the widgets need and runs every private slot in
// declaration order.
QTEST_MAIN(BootOptionFormTest)
#include "BootOptionFormTest.moc"
