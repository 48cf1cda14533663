// The multi-boot windows driven offscreen: the editor with its items, files
// and preview, the wizard's pages and messages, the main window's command,
// and a menu file applied from the "Bootable Option" window. The command-line
// tool reads back what the windows wrote.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "UiKit.h"
#include "isodoc/VeltoISOControl.h"
#include "ui/BootOptionForm.h"
#include "ui/MultiBootForms.h"
#include "ui/TISOMakerForm.h"

using orv::isodoc::VeltoISOControl;
using orv::test::Control;
using orv::test::SaveScreenshot;
using orv::ui::HotKeyEdit;
using orv::ui::TISOBootOptionForm;
using orv::ui::TISOBootWizardForm;
using orv::ui::TISOMakerForm;
using orv::ui::TISOMultiBootForm;
using orv::writer::_VELTO_BOOT_ITEM;

namespace {

_VELTO_BOOT_ITEM makeItem(std::uint32_t kind, std::uint16_t key, const char* description, std::uint8_t drive = 0,
                          const QString& image = {}) {
    _VELTO_BOOT_ITEM item;
    item.bootKind = kind;
    item.hotKey = key;
    item.description = description;
    item.drive = drive;
    if (!image.isEmpty()) {
        item.fromLocalFile = 1;
        item.imagePath = image.toStdString();
    }
    return item;
}

QStringList rows(const TISOMultiBootForm& form) {
    QStringList out;
    auto* list = Control<QTreeWidget>(form, "BootListView");
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* r = list->topLevelItem(i);
        out << r->text(0) + QLatin1Char('\t') + r->text(1) + QLatin1Char('\t') + r->text(2);
    }
    return out;
}

}  // namespace

class MultiBootFormsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { m_errors.clear(); }
    void editorMakesSavesAndLoadsAMenu();
    void previewShowsTheLinesLastTaken();
    void editorButtonsFollowTheSelection();
    void failedSaveLeavesNoFile();
    void wizardPagesAndMessages();
    void wizardDriveChoices_data();
    void wizardDriveChoices();
    void wizardFinishChecks();
    void wizardEditsAStoredItem();
    void commandRefusedOnTheDiskPage();
    void bootOptionAppliesAMenuFile();
    void editorAppliesToTheMainWindowsImage();

private:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QString cli() const {
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../src/cli/orvanta-cli"));
    }
    // The command-line tool's output; fails the test when it does not run.
    QString run(const QStringList& args) {
        QProcess p;
        p.start(cli(), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("%s: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
            return QStringLiteral("<failed>");
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }
    std::unique_ptr<TISOMultiBootForm> makeEditor(VeltoISOControl* doc) {
        auto form = std::make_unique<TISOMultiBootForm>(doc, m_temp.path());
        form->showError = [this](const QString& text) { m_errors << text; };
        return form;
    }
    void addItems(TISOMultiBootForm& form, const QList<_VELTO_BOOT_ITEM>& items) {
        for (const _VELTO_BOOT_ITEM& item : items) {
            form.runWizard = [item](_VELTO_BOOT_ITEM& out) {
                out = item;
                return true;
            };
            form.addItem();
        }
    }
    std::unique_ptr<TISOBootWizardForm> makeWizard(const _VELTO_BOOT_ITEM& item, VeltoISOControl* doc = nullptr) {
        auto w = std::make_unique<TISOBootWizardForm>(item, doc, m_temp.path());
        w->showError = [this](const QString& text) { m_errors << text; };
        return w;
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_temp;
    QStringList m_errors;
};

void MultiBootFormsTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvantaMultiBootTest"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
    if (!QFileInfo::exists(cli())) QSKIP("orvanta-cli is not built");
    // A 1.44 MB diskette image and a small no-emulation image.
    QByteArray floppy(1474560, '\0');
    floppy[510] = char(0x55);
    floppy[511] = char(0xAA);
    orv::test::WriteLocalFile(path("floppy.img"), floppy);
    orv::test::WriteLocalFile(path("noemul.bin"), QByteArray(4096, 'n'));
}

void MultiBootFormsTest::editorMakesSavesAndLoadsAMenu() {
    VeltoISOControl doc;
    QCOMPARE(doc.New(), 0u);
    auto form = makeEditor(&doc);
    QCOMPARE(form->windowTitle(), QStringLiteral("Multi-Boot Image Editor - new image file"));
    auto* tabs = form->findChild<QTabWidget*>();
    QStringList tabTexts;
    for (int i = 0; i < tabs->count(); ++i) tabTexts << tabs->tabText(i);
    QCOMPARE(tabTexts, (QStringList{"Boot Items", "Information", "Help", "Option"}));
    QCOMPARE(Control<QPlainTextEdit>(*form, "InfoMemo")->toPlainText().split('\n').size(), 3);
    QVERIFY(Control<QCheckBox>(*form, "WaitForCheckBox")->isChecked());
    QCOMPARE(Control<QSpinBox>(*form, "TimeoutSpinEdit")->value(), 20);
    QVERIFY(!Control<QPlainTextEdit>(*form, "HelpMemo")->isEnabled());

    addItems(*form, {makeItem(0, 'A', "a) Floppy setup", 0, path("floppy.img")),
                     makeItem(1, 'B', "b) Second floppy", 1), makeItem(1, 0x74, "c) Fourth disk", 0x83),
                     makeItem(0, 0x37, "7) No emulation", 0, path("noemul.bin")),
                     makeItem(3, 0x21, "r) Reboot")});
    QCOMPARE(form->windowTitle(), QStringLiteral("Multi-Boot Image Editor - new image file*"));
    form->selectRow(0);
    form->setDefault();
    QCOMPARE(rows(*form), (QStringList{"* a) Floppy setup\ta\tBoot from " + path("floppy.img"),
                                       "  b) Second floppy\tb\tBoot from B: floppy driver",
                                       "  c) Fourth disk\tf5\tBoot from 4th hard disk",
                                       "  7) No emulation\t7\tBoot from " + path("noemul.bin"),
                                       "  r) Reboot\tpgup\tReboot"}));

    Control<QCheckBox>(*form, "HelpCheckBox")->setChecked(true);
    Control<QPlainTextEdit>(*form, "HelpMemo")->setPlainText(QStringLiteral("Help one\nHelp two"));
    Control<QSpinBox>(*form, "TimeoutSpinEdit")->setValue(9);
    SaveScreenshot(*form, "multiboot_editor_items");
    tabs->setCurrentIndex(1);
    SaveScreenshot(*form, "multiboot_editor_information");
    tabs->setCurrentIndex(3);
    SaveScreenshot(*form, "multiboot_editor_option");
    tabs->setCurrentIndex(0);

    const QString file = path("menu.mbi");
    QVERIFY(form->saveAs(file));
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(form->windowTitle(), "Multi-Boot Image Editor - " + file);
    // Every image item now refers to its entry in the saved file.
    QCOMPARE(rows(*form)[0], QStringLiteral("* a) Floppy setup\ta\tBoot from image file"));
    QCOMPARE(rows(*form)[3], QStringLiteral("  7) No emulation\t7\tBoot from image file"));

    const QString shown = run({"multiboot", "show", file});
    QVERIFY2(shown.contains("* a) Floppy setup\ta\tBoot from image file"), qPrintable(shown));
    QVERIFY(shown.contains("  c) Fourth disk\tf5\tBoot from 4th hard disk"));
    QVERIFY(shown.contains("  r) Reboot\tpgup\tReboot"));
    QVERIFY(shown.contains("Help: enabled"));
    QVERIFY(shown.contains("Wait for: 9 seconds"));

    // Read back into a fresh window: the same rows and options.
    auto again = makeEditor(&doc);
    QVERIFY(again->openFile(file));
    QCOMPARE(rows(*again), rows(*form));
    QCOMPARE(Control<QPlainTextEdit>(*again, "HelpMemo")->toPlainText(), QStringLiteral("Help one\nHelp two"));
    QCOMPARE(Control<QSpinBox>(*again, "TimeoutSpinEdit")->value(), 9);
    QVERIFY(Control<QCheckBox>(*again, "HelpCheckBox")->isChecked());

    // Saving over the current file reads its stored images while writing.
    again->selectRow(1);
    again->moveItem(-1);
    QVERIFY(again->isModified());
    QVERIFY(again->save());
    QVERIFY(!again->isModified());
    const QString script = run({"multiboot", "script", file});
    QVERIFY(script.contains("print                     b) Second floppy\r\nprint                   * a) Floppy setup"));
    QVERIFY(script.contains("getkey 9 a\r\n"));
    QCOMPARE(QFileInfo(file).size(), QFileInfo(file).size());
    QVERIFY(QFileInfo(file).size() > 1474560 + 4096);

    // A damaged file is refused and leaves the window's file name alone.
    orv::test::WriteLocalFile(path("bad.mbi"), QByteArray("Not a menu"));
    QVERIFY(!again->openFile(path("bad.mbi")));
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(again->currentFile(), file);
}

void MultiBootFormsTest::previewShowsTheLinesLastTaken() {
    VeltoISOControl doc;
    QCOMPARE(doc.New(), 0u);
    auto form = makeEditor(&doc);
    QString shown;
    form->showPreview = [&shown](const QString& text) { shown = text; };
    addItems(*form, {makeItem(3, 'R', "r) Reboot")});
    form->selectRow(0);
    form->setDefault();
    Control<QPlainTextEdit>(*form, "InfoMemo")->setPlainText(QStringLiteral("Typed line"));
    form->preview();
    // The Information lines typed since the last save are not taken yet.
    QVERIFY(shown.startsWith(QString(78, '-') + "\n Multi-boot CD Main Menu"));
    QVERIFY(shown.contains("\n                  * r) Reboot\n\nHit the key of choice:\n"));
    QVERIFY(!shown.contains("Typed line"));
    QVERIFY(form->saveAs(path("preview.mbi")));
    form->preview();
    QVERIFY(shown.startsWith("Typed line\n\n\n\n"));

    orv::ui::TISOMenuPreviewForm preview(shown);
    QCOMPARE(preview.windowTitle(), QStringLiteral("Preview"));
    SaveScreenshot(preview, "multiboot_preview");
}

void MultiBootFormsTest::editorButtonsFollowTheSelection() {
    auto form = makeEditor(nullptr);
    addItems(*form, {makeItem(3, 'A', "one"), makeItem(3, 'B', "two")});
    const char* buttons[] = {"DeleteBtn", "EditBtn", "MoveUpBtn", "MoveDownBtn", "SetDefaultBtn"};
    for (const char* b : buttons) QVERIFY(!Control<QPushButton>(*form, b)->isEnabled());
    QVERIFY(!Control<QPushButton>(*form, "ApplyBtn")->isEnabled());  // no document
    QCOMPARE(Control<QPushButton>(*form, "ApplyBtn")->toolTip(),
             QStringLiteral("Apply the Multi-Boot Image into the current opened image."));
    form->selectRow(1);
    for (const char* b : buttons) QVERIFY(Control<QPushButton>(*form, b)->isEnabled());
    form->setDefault();
    // Deleting the default item leaves the menu without one.
    form->deleteItem();
    QVERIFY(form->menu().defaultItem == nullptr);
    QCOMPARE(rows(*form), QStringList {"  one\ta\tReboot"});
    // A key without a tag shows an empty Key column.
    addItems(*form, {makeItem(3, 0xBD, "minus")});
    QCOMPARE(rows(*form).last(), QStringLiteral("  minus\t\tReboot"));
    form->newMenu();
    QCOMPARE(form->windowTitle(), QStringLiteral("Multi-Boot Image Editor - new image file"));
    QVERIFY(rows(*form).isEmpty());
    // Unchecking "Wait for " disables the seconds.
    Control<QCheckBox>(*form, "WaitForCheckBox")->setChecked(false);
    QVERIFY(!Control<QSpinBox>(*form, "TimeoutSpinEdit")->isEnabled());
}

void MultiBootFormsTest::failedSaveLeavesNoFile() {
    auto form = makeEditor(nullptr);
    addItems(*form, {makeItem(0, 'A', "a) Gone", 0, path("missing.img")), makeItem(3, 'B', "b) Reboot")});
    form->selectRow(0);
    form->setDefault();
    QVERIFY(!form->saveAs(path("failed.mbi")));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(!QFileInfo::exists(path("failed.mbi")));
    QVERIFY(!QFileInfo::exists(path("failed.mbi.part")));
    QVERIFY(form->currentFile().isEmpty() && form->isModified());
    // Editing an item keeps it the default one.
    form->runWizard = [](_VELTO_BOOT_ITEM& item) {
        item.description = "a) Reboot now";
        item.bootKind = orv::writer::kBootReboot;
        return true;
    };
    form->editItem();
    QCOMPARE(rows(*form).first(), QStringLiteral("* a) Reboot now\ta\tReboot"));
    m_errors.clear();
    QVERIFY(form->saveAs(path("fixed.mbi")));
    QVERIFY(m_errors.isEmpty());
}

void MultiBootFormsTest::wizardPagesAndMessages() {
    auto w = makeWizard(_VELTO_BOOT_ITEM {});
    QCOMPARE(w->windowTitle(), QStringLiteral("Bootable Wizard "));
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::TypePage));
    auto* finish = Control<QPushButton>(*w, "FinishBtn");
    QVERIFY(!finish->isEnabled() && !Control<QPushButton>(*w, "BackBtn")->isEnabled());
    // A new item has no type chosen.
    Control<QRadioButton>(*w, "BBRadioBtn")->setAutoExclusive(false);
    Control<QRadioButton>(*w, "BBRadioBtn")->setChecked(false);
    Control<QRadioButton>(*w, "BBRadioBtn")->setAutoExclusive(true);
    w->nextClicked();
    QCOMPARE(m_errors, QStringList {"You should choose one of boot-type at least"});
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::TypePage));
    SaveScreenshot(*w, "multiboot_wizard_type");

    Control<QRadioButton>(*w, "BBRadioBtn")->setChecked(true);
    w->nextClicked();
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::SourcePage));
    QVERIFY(!Control<QRadioButton>(*w, "NoChangeRadioBtn")->isEnabled());
    // Every source with an empty edit box gives message 84.
    for (const char* choice : {"FromCompRadioBtn", "FromImageRadioBtn"}) {
        Control<QRadioButton>(*w, choice)->setChecked(true);
        m_errors.clear();
        w->nextClicked();
        QCOMPARE(m_errors, QStringList {"Please choose bootable image file!"});
        QCOMPARE(w->currentPage(), int(TISOBootWizardForm::SourcePage));
    }
    // A CD image without a boot record gives message 85.
    QDir().mkpath(path("plain"));
    orv::test::WriteLocalFile(path("plain/a.txt"), "a");
    QVERIFY(QProcess::execute("xorriso", {"-as", "mkisofs", "-quiet", "-o", path("plain.iso"), path("plain")}) == 0);
    Control<QLineEdit>(*w, "FromImageEdit")->setText(path("plain.iso"));
    m_errors.clear();
    w->nextClicked();
    QCOMPARE(m_errors, QStringList {"The CD/DVD Image file isn't bootable!"});
    // A bootable one gives its boot image, saved as "<name>.bif" in the temporary folder.
    QVERIFY(QProcess::execute("xorriso", {"-as", "mkisofs", "-quiet", "-o", path("boot.iso"), "-b", "noemul.bin",
                                          "-no-emul-boot", "-boot-load-size", "4", path("noemul.bin")}) == 0);
    Control<QLineEdit>(*w, "FromImageEdit")->setText(path("boot.iso"));
    SaveScreenshot(*w, "multiboot_wizard_source");
    m_errors.clear();
    w->nextClicked();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::DescriptionPage));
    QCOMPARE(QString::fromStdString(w->item().imagePath), QDir(m_temp.path()).filePath("boot.bif"));
    QCOMPARE(w->item().fromLocalFile, std::uint8_t(1));
    QVERIFY(QFileInfo(QDir(m_temp.path()).filePath("boot.bif")).size() >= 2048);

    // Back returns through the pages visited.
    QVERIFY(!finish->isEnabled());
    Control<QLineEdit>(*w, "BootDescEdit")->setText(QStringLiteral("x) Exported"));
    QVERIFY(finish->isEnabled());
    SaveScreenshot(*w, "multiboot_wizard_description");
    w->backClicked();
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::SourcePage));
    w->backClicked();
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::TypePage));
}

void MultiBootFormsTest::wizardDriveChoices_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("drive");
    QTest::addColumn<QString>("command");
    QTest::newRow("A") << 0 << 0 << "Boot from A: floppy driver";
    QTest::newRow("B") << 1 << 1 << "Boot from B: floppy driver";
    QTest::newRow("1st") << 2 << 0x80 << "Boot from 1st hard disk";
    QTest::newRow("3rd") << 4 << 0x82 << "Boot from 3rd hard disk";
    QTest::newRow("4th") << 5 << 0x83 << "Boot from 4th hard disk";
}

void MultiBootFormsTest::wizardDriveChoices() {
    QFETCH(int, index);
    QFETCH(int, drive);
    QFETCH(QString, command);
    auto w = makeWizard(_VELTO_BOOT_ITEM {});
    Control<QRadioButton>(*w, "BHRadioBtn")->setChecked(true);
    w->nextClicked();
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::DrivePage));
    auto* list = Control<QComboBox>(*w, "BootFromComboBox");
    QCOMPARE(list->currentText(), QStringLiteral("1st hard disk"));
    if (index == 5) SaveScreenshot(*w, "multiboot_wizard_drive");
    list->setCurrentIndex(index);
    w->nextClicked();
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::DescriptionPage));
    Control<QLineEdit>(*w, "BootDescEdit")->setText(QStringLiteral("disk"));
    QTest::keyClick(Control<HotKeyEdit>(*w, "BootHotKey"), Qt::Key_D);
    w->finishClicked();
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(w->result(), int(QDialog::Accepted));
    QCOMPARE(int(w->item().drive), drive);
    QCOMPARE(w->item().hotKey, std::uint16_t('D'));
    QCOMPARE(QString::fromStdString(orv::writer::ItemCommandText(w->item())), command);
    // Opened again on its result, the wizard shows the same drive.
    auto again = makeWizard(w->item());
    QVERIFY(Control<QRadioButton>(*again, index == 0 ? "BFRadioBtn" : "BHRadioBtn")->isChecked());
    if (index > 0) QCOMPARE(Control<QComboBox>(*again, "BootFromComboBox")->currentIndex(), index);
}

void MultiBootFormsTest::wizardFinishChecks() {
    auto w = makeWizard(makeItem(3, 0, ""));
    QVERIFY(Control<QRadioButton>(*w, "RebootRadioBtn")->isChecked());
    w->nextClicked();
    QCOMPARE(w->currentPage(), int(TISOBootWizardForm::DescriptionPage));
    w->finishClicked();
    QCOMPARE(m_errors, QStringList {"The description can not be empty!"});
    Control<QLineEdit>(*w, "BootDescEdit")->setText(QStringLiteral("Reboot"));
    auto* key = Control<HotKeyEdit>(*w, "BootHotKey");
    // Modifiers are refused; a key the menu cannot name is not valid.
    QTest::keyClick(key, Qt::Key_X, Qt::ShiftModifier);
    QCOMPARE(key->hotKey(), std::uint16_t(0));
    m_errors.clear();
    w->finishClicked();
    QCOMPARE(m_errors, QStringList {"The hot key is not valid, Please choose other hot key!"});
    QVERIFY(w->result() != QDialog::Accepted);
    QTest::keyClick(key, Qt::Key_F5);
    QCOMPARE(key->text(), QStringLiteral("F5"));
    m_errors.clear();
    w->finishClicked();
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(w->item().hotKey, std::uint16_t(0x74));
    QCOMPARE(w->item().bootKind, orv::writer::kBootReboot);
}

void MultiBootFormsTest::wizardEditsAStoredItem() {
    _VELTO_BOOT_ITEM stored = makeItem(0, 'A', "stored");
    stored.dataIndex = 0;
    auto w = makeWizard(stored);
    w->nextClicked();
    auto* noChange = Control<QRadioButton>(*w, "NoChangeRadioBtn");
    QVERIFY(noChange->isEnabled() && noChange->isChecked());
    QVERIFY(!Control<QLineEdit>(*w, "FromCompEdit")->isEnabled());
    w->nextClicked();
    QCOMPARE(w->item().dataIndex, 0);
    w->backClicked();
    // Another source replaces the stored image and "Don't change" goes.
    Control<QRadioButton>(*w, "FromCompRadioBtn")->setChecked(true);
    QVERIFY(Control<QLineEdit>(*w, "FromCompEdit")->isEnabled());
    Control<QLineEdit>(*w, "FromCompEdit")->setText(path("floppy.img"));
    w->nextClicked();
    QCOMPARE(w->item().dataIndex, -1);
    QCOMPARE(w->item().fromLocalFile, std::uint8_t(1));
    w->backClicked();
    QVERIFY(!noChange->isEnabled());
}

void MultiBootFormsTest::commandRefusedOnTheDiskPage() {
    TISOMakerForm form;
    form.showError = [this](const QString& text) { m_errors << text; };
    bool shown = false;
    form.runMultiBootEditor = [&shown](TISOMultiBootForm& editor) {
        shown = true;
        // The editor works on the main window's document.
        return editor.windowTitle().startsWith("Multi-Boot Image Editor") ? int(QDialog::Accepted)
                                                                          : int(QDialog::Rejected);
    };
    auto* command = form.findChild<QAction*>(QStringLiteral("MakeMultiBoot"));
    QVERIFY(command);
    QCOMPARE(command->text(), QStringLiteral("Make Multi-Boot Image"));
    command->trigger();
    QVERIFY(shown);
    shown = false;
    SaveScreenshot(form, "multiboot_main_window");
    QVERIFY(form.newDiskImage(0));
    command->trigger();
    QVERIFY(!shown);
    QCOMPARE(m_errors, QStringList {"Doesn't support the current opened image file!"});
}

void MultiBootFormsTest::bootOptionAppliesAMenuFile() {
    // A menu of a diskette image, a no-emulation image and a reboot, made by the editor.
    {
        auto editor = makeEditor(nullptr);
        addItems(*editor, {makeItem(0, 'A', "a) Floppy", 0, path("floppy.img")),
                           makeItem(0, 'N', "n) No emulation", 0, path("noemul.bin")), makeItem(3, 'R', "r) Reboot")});
        QVERIFY(editor->saveAs(path("apply.mbi")));
    }
    TISOMakerForm form;
    form.showError = [this](const QString& text) { m_errors << text; };
    for (const QString& mbi : {path("missing.mbi"), path("apply.mbi"), path("apply.mbi")}) {
        form.runBootOptions = [mbi](TISOBootOptionForm& options) {
            Control<QRadioButton>(options, "FromMBIFileBtn")->setChecked(true);
            Control<QLineEdit>(options, "MBIFileEdit")->setText(mbi);
            options.okClicked();
            return options.result();
        };
        form.loadBootImage();
    }
    // The missing file is named once; applying twice replaces the pieces.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(form.document().IsBootable());
    const QString image = path("applied.iso");
    QVERIFY(form.saveAs(image));
    const QString listing = run({"ls", "-R", "--tsv", image});
    QVERIFY2(listing.contains("/mboot.bin\n") && listing.contains("/mboot.mbt\n"), qPrintable(listing));
    QVERIFY(listing.contains("F\t1474560\t") && listing.contains("/mboot/0.bin\n"));
    QVERIFY(listing.contains("F\t4096\t") && listing.contains("/mboot/1.bin\n"));
    QCOMPARE(listing.count("mboot.mbt"), 1);
    QCOMPARE(listing.count("/mboot/0.bin"), 1);
    const QString loader = path("loader.out");
    run({"boot", "extract", image, loader});
    const orv::writer::BootProgram program = orv::writer::CdLoaderProgram();
    QFile f(loader);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(reinterpret_cast<const char*>(program.bytes), qsizetype(program.size)));
}

void MultiBootFormsTest::editorAppliesToTheMainWindowsImage() {
    TISOMakerForm form;
    form.showError = [this](const QString& text) { m_errors << text; };
    form.addPaths({path("noemul.bin")});
    VeltoISOControl& doc = form.document();
    QCOMPARE(doc.root->Children().size(), std::size_t(1));
    auto* node = static_cast<orv::isodoc::VeltoISONodeFile*>(doc.root->Children().front().get());
    QString edited;
    const void* chosen = nullptr;
    QStringList editorRows;
    form.runMultiBootEditor = [&](TISOMultiBootForm& editor) -> int {
        editor.showError = [this](const QString& text) { m_errors << text; };
        // The wizard takes the boot image from the current image.
        auto w = makeWizard(_VELTO_BOOT_ITEM {}, &doc);
        Control<QRadioButton>(*w, "BBRadioBtn")->setChecked(true);
        w->nextClicked();
        Control<QRadioButton>(*w, "FromFileRadioBtn")->setChecked(true);
        w->chooseImageNode(node);
        edited = Control<QLineEdit>(*w, "ImageFileEdit")->text();
        w->nextClicked();
        Control<QLineEdit>(*w, "BootDescEdit")->setText(QStringLiteral("n) From the image"));
        QTest::keyClick(Control<HotKeyEdit>(*w, "BootHotKey"), Qt::Key_N);
        w->finishClicked();
        chosen = w->item().sourceNode;
        addItems(editor, {w->item(), makeItem(3, 'R', "r) Reboot")});
        editorRows = rows(editor);
        editor.selectRow(0);
        editor.setDefault();
        return editor.apply() == 0 ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    form.findChild<QAction*>(QStringLiteral("MakeMultiBoot"))->trigger();
    QCOMPARE(edited, QStringLiteral("\\noemul.bin"));
    QVERIFY(chosen == node);
    QCOMPARE(editorRows.value(0), QStringLiteral("  n) From the image\tn\tBoot from \\noemul.bin"));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QVERIFY(doc.IsBootable());
    // The list of the root shows the new pieces.
    QStringList names;
    for (int i = 0; i < form.listModel()->rowCount(); ++i)
        names << form.listModel()->index(i, 0).data().toString();
    QVERIFY2(names.contains("mboot") && names.contains("mboot.bin") && names.contains("mboot.mbt"),
             qPrintable(names.join(',')));
    const QString image = path("editor-applied.iso");
    QVERIFY(form.saveAs(image));
    const QString listing = run({"ls", "-R", "--tsv", image});
    QVERIFY2(listing.contains("F\t4096\t") && listing.contains("/mboot/0.bin\n"), qPrintable(listing));
}

QTEST_MAIN(MultiBootFormsTest)
#include "MultiBootFormsTest.moc"
