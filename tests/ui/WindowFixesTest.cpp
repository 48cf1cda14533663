// The main window and its job windows where a user met a fault: the
// extraction destination and existing files, the restored layout, the
// properties dialog on a small screen, the modified mark, save failures
// and Cancel, the keys of the file views, the session chooser and the
// Rock Ridge default. Driven offscreen with the modal questions stubbed.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <thread>

#include "common/Fixtures.h"
#include "UiKit.h"
#include "containers/VeltoCUEFile.h"
#include "ui/AppSettings.h"
#include "ui/DiskImagePage.h"
#include "ui/ExplorerPane.h"
#include "ui/JobForms.h"
#include "ui/PropertyForm.h"
#include "ui/SearchForm.h"
#include "ui/SessionForm.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"

using orv::test::Control;
using orv::test::LabelText;
using orv::test::SaveScreenshot;
using orv::test::WriteLocalFile;
using namespace orv::ui;
using orv::isodoc::OverwriteAnswer;
using orv::isodoc::VeltoISONodeFile;
using orv::isodoc::VeltoISONodeTree;

Q_DECLARE_METATYPE(OverwriteAnswer)

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rejects the modal dialog that opens next and tells its object name.
class ModalWatcher {
public:
    ModalWatcher() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                m_seen << w->objectName();
                if (auto* box = qobject_cast<QMessageBox*>(w)) m_texts << box->text();
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            }
        });
        m_timer.start();
    }
    const QStringList& seen() const { return m_seen; }
    const QStringList& texts() const { return m_texts; }

private:
    QTimer m_timer;
    QStringList m_seen;
    QStringList m_texts;
};

}  // namespace

class WindowFixesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void extractDestinationFollowsRename();
    void extractAsksAboutExistingFiles_data();
    void extractAsksAboutExistingFiles();
    void extractTellsWhatCouldNotBeRead();
    void restoredLayoutStaysInBounds();
    void propertiesFitA1024x768Screen();
    void onlyRealChangesMark_data();
    void onlyRealChangesMark();
    void saveFailureSaysWhatIsWrong_data();
    void saveFailureSaysWhatIsWrong();
    void saveAsCancelLeavesNoOutput();
    void fileViewKeys_data();
    void fileViewKeys();
    void saveAsKey();
    void oneSessionOpensWithoutAsking_data();
    void oneSessionOpensWithoutAsking();
    void newImagesHaveRockRidgeRemembered();

private:
    std::unique_ptr<TISOMakerForm> makeForm();

    QTemporaryDir m_dir;
    QString m_image;
    QStringList m_errors;
};

void WindowFixesTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvantaFixesTest"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
    if (!orv::test::HaveTool("xorriso")) QSKIP("xorriso is needed to make the test image");
    const QString src = m_dir.filePath(QStringLiteral("src"));
    for (const char* name : {"a.txt", "b.txt", "c.txt", "docs/inner.txt"})
        WriteLocalFile(src + QLatin1Char('/') + QLatin1String(name), QByteArray("from image"));
    m_image = m_dir.filePath(QStringLiteral("test.iso"));
    QCOMPARE(orv::test::RunCommand("xorriso -as mkisofs -J -R -V FIXES -o " + orv::test::ShellQuote(m_image.toStdString()) +
                                   " " + orv::test::ShellQuote(src.toStdString()) + " 2>/dev/null"),
             0);
}

void WindowFixesTest::init() { m_errors.clear(); }

std::unique_ptr<TISOMakerForm> WindowFixesTest::makeForm() {
    auto form = std::make_unique<TISOMakerForm>();
    form->showError = [this](const QString& text) { m_errors << text; };
    form->showInfo = [](const QString&) {};
    form->askSave = [](const QString&) { return QMessageBox::No; };
    form->askOverwrite = [](const QString&) { return OverwriteAnswer::No; };
    form->askSaveName = [] { return QString(); };
    return form;
}

void WindowFixesTest::extractDestinationFollowsRename() {
    const QString base = m_dir.filePath(QStringLiteral("dest-rename"));
    QDir().mkpath(base);
    TISOExtractForm form(false);
    form.setDestination(base);
    Control<QToolButton>(form, "SpeedButton1")->click();
    const QString made = QDir(base).filePath(QStringLiteral("New Folder"));
    QCOMPARE(form.destination(), made);
    // The user types a name into the new folder's editor.
    auto* model = form.findChild<QFileSystemModel*>();
    QVERIFY(model->setData(model->index(made), QStringLiteral("Chosen")));
    const QString renamed = QDir(base).filePath(QStringLiteral("Chosen"));
    QVERIFY(QFileInfo(renamed).isDir());
    QCOMPARE(form.destination(), renamed);
    QCOMPARE(LabelText(form, "PathLabel"), renamed);
    SaveScreenshot(form, "extract");
}

void WindowFixesTest::extractAsksAboutExistingFiles_data() {
    QTest::addColumn<bool>("overwriteBox");
    QTest::addColumn<QList<OverwriteAnswer>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QStringList>("replaced");
    QTest::addColumn<QStringList>("skipped");
    using A = OverwriteAnswer;
    QTest::newRow("yes, no, yes") << false << QList<A>{A::Yes, A::No, A::Yes} << 3 << QStringList{"a.txt", "c.txt"}
                                  << QStringList{"\\b.txt"};
    QTest::newRow("yes to all") << false << QList<A>{A::YesToAll} << 1 << QStringList{"a.txt", "b.txt", "c.txt"}
                                << QStringList{};
    QTest::newRow("no to all: every skip told") << false << QList<A>{A::NoToAll} << 1 << QStringList{}
                                                << QStringList{"\\a.txt", "\\b.txt", "\\c.txt"};
    QTest::newRow("cancel") << false << QList<A>{A::Cancel} << 1 << QStringList{} << QStringList{};
    QTest::newRow("overwrite box: no question") << true << QList<A>{} << 0 << QStringList{"a.txt", "b.txt", "c.txt"}
                                                << QStringList{};
}

void WindowFixesTest::extractAsksAboutExistingFiles() {
    QFETCH(bool, overwriteBox);
    QFETCH(QList<OverwriteAnswer>, answers);
    QFETCH(int, questions);
    QFETCH(QStringList, replaced);
    QFETCH(QStringList, skipped);
    auto form = makeForm();
    QVERIFY(form->openImage(m_image));
    QTemporaryDir dest;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteLocalFile(dest.filePath(name), QByteArray("local"));
    std::vector<orv::isodoc::VeltoISONodeObject*> nodes;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) nodes.push_back(form->document().root->FindChild(name));
    TISOExtractNotifyForm run(nodes, overwriteBox, dest.path());
    QStringList asked;
    bool onGuiThread = true;
    run.askOverwrite = [&](const QString& name) {
        asked << name;
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        return answers.value(asked.size() - 1, OverwriteAnswer::Cancel);
    };
    run.exec();
    QCOMPARE(asked.size(), questions);
    QVERIFY(onGuiThread);
    if (questions) QCOMPARE(asked.first(), QStringLiteral("a.txt"));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        QCOMPARE(readAll(dest.filePath(name)), replaced.contains(name) ? QByteArray("from image") : QByteArray("local"));
    QCOMPARE(run.skipped(), skipped);
    if (!skipped.isEmpty())
        QVERIFY(SkippedFilesText(skipped).startsWith(QStringLiteral("%1 existing files").arg(skipped.size())));
}

// An image cut short inside a file: the rest is extracted and the window
// names what could not be read instead of a bare failure.
void WindowFixesTest::extractTellsWhatCouldNotBeRead() {
    const QString src = m_dir.filePath(QStringLiteral("cut-src"));
    WriteLocalFile(src + QStringLiteral("/big.bin"), QByteArray(1 << 20, 'x'));
    WriteLocalFile(src + QStringLiteral("/small.txt"), QByteArray("small"));
    const QString image = m_dir.filePath(QStringLiteral("cut.iso"));
    QCOMPARE(orv::test::RunCommand("xorriso -as mkisofs -R -o " + orv::test::ShellQuote(image.toStdString()) + " " +
                                   orv::test::ShellQuote(src.toStdString()) + " 2>/dev/null"),
             0);
    std::uint32_t bigLba = 0;
    {
        orv::isodoc::VeltoISOControl doc;
        QCOMPARE(doc.Open(image.toStdString(), false), 0u);
        bigLba = doc.root->FindChild("big.bin")->extentLba;
    }
    QVERIFY(QFile::resize(image, qint64(bigLba) * 2048 + 4096));
    auto form = makeForm();
    QVERIFY(form->openImage(image));
    QTemporaryDir dest;
    form->runExtraction({form->document().root.get()}, dest.path(), true, false);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QStringLiteral("big.bin")), qPrintable(m_errors.first()));
    QVERIFY(!QFileInfo::exists(dest.filePath(QStringLiteral("big.bin"))));

    // Saving it names the file whose data is gone, not just the reason.
    const QString saved = m_dir.filePath(QStringLiteral("cut-saved.iso"));
    orv::isodoc::VeltoISONodeTree* made = nullptr;
    QCOMPARE(form->document().root->NewFolder(&made), 0u);  // an edit, so the tree is written anew
    ModalWatcher watcher;
    TISOSaveForm save(form->document(), saved);
    save.exec();
    QVERIFY(save.resultCode() != 0);
    QTRY_VERIFY(!watcher.texts().isEmpty());
    QVERIFY2(watcher.texts().first().contains(QStringLiteral("big.bin")), qPrintable(watcher.texts().first()));
    QVERIFY(!QFileInfo::exists(saved));
}

void WindowFixesTest::restoredLayoutStaysInBounds() {
    auto form = makeForm();
    form->resize(900, 650);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    WindowLayout l;
    l.dataTreeWidth = 48;
    l.diskTreeWidth = 48;
    l.explorerTreeWidth = 100000;
    l.explorerHeight = 5;
    form->applyLayout(l);
    for (const char* name : {"ISOSplitter", "DISplitter", "MainSplitter"}) {
        auto* s = form->findChild<QSplitter*>(QString::fromLatin1(name));
        QVERIFY2(s, name);
        if (s->sizes().value(0) + s->sizes().value(1) < 2 * kMinPane) continue;  // a hidden page has no room
        QVERIFY2(s->sizes().value(0) >= kMinPane, name);
        QVERIFY2(s->sizes().value(1) >= kMinPane, name);
    }
    auto* explorer = form->findChild<ExplorerPane*>();
    QVERIFY(explorer->splitter()->sizes().value(1) >= kMinPane);

    // A window larger than the screen, or off it, comes back onto it.
    const QRect screen = form->screen()->availableGeometry();
    WindowLayout far;
    far.left = screen.right() + 5000;
    far.top = -5000;
    far.width = 100000;
    far.height = 20;
    far.fitTo(screen);
    QCOMPARE(*far.width, screen.width());
    QCOMPARE(*far.height, std::min(WindowLayout::kMinWindowHeight, screen.height()));
    QVERIFY(screen.contains(QRect(*far.left, *far.top, *far.width, *far.height)));
}

void WindowFixesTest::propertiesFitA1024x768Screen() {
    orv::isodoc::VeltoISOControl doc;
    doc.New();
    PropertyRunOptions options;
    TVeltoPropertyForm form(doc, options);
    SaveScreenshot(form, "properties");
    form.show();
    // The window manager's title bar comes on top of the height.
    QVERIFY2(form.height() <= 768 - 40, qPrintable(QString::number(form.height())));
    QVERIFY2(form.width() <= 1024, qPrintable(QString::number(form.width())));
    auto* ok = Control<QPushButton>(form, "OKBtn");
    QVERIFY(ok->isVisible());
    QVERIFY(form.rect().contains(QRect(ok->mapTo(&form, QPoint(0, 0)), ok->size())));
    // UDF and its revision go to the document's next save.
    auto* udf = Control<QCheckBox>(form, "UDFCheckBox");
    auto* revision = Control<QComboBox>(form, "UDFRevisionComboBox");
    QVERIFY(udf->isEnabled() && !udf->isChecked() && !revision->isEnabled());
    udf->setChecked(true);
    QVERIFY(revision->isEnabled());
    revision->setCurrentIndex(1);
    form.accept();
    QVERIFY(doc.saveSettings.udf);
    QCOMPARE(doc.saveSettings.udfRevision, std::uint16_t(0x0201));
    QVERIFY(doc.modified);
}

void WindowFixesTest::onlyRealChangesMark_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("marked");
    QTest::newRow("properties OK, nothing changed") << "properties" << false;
    QTest::newRow("properties OK, new publisher") << "publisher" << true;
    QTest::newRow("root label given its own text") << "label" << false;
    QTest::newRow("root label changed") << "newlabel" << true;
    QTest::newRow("add refused: too large") << "toolarge" << false;
    QTest::newRow("add") << "add" << true;
}

void WindowFixesTest::onlyRealChangesMark() {
    QFETCH(QString, action);
    QFETCH(bool, marked);
    auto form = makeForm();
    QVERIFY(form->openImage(m_image));
    if (action == "properties" || action == "publisher") {
        TVeltoPropertyForm props(form->document(), form->runOptions());
        if (action == "publisher") Control<QLineEdit>(props, "PubEdit")->setText(QStringLiteral("Someone"));
        props.accept();
    } else if (action == "label" || action == "newlabel") {
        const QModelIndex root = form->treeModel()->index(0, 0);
        QCOMPARE(root.data().toString(), QStringLiteral("FIXES"));
        QVERIFY(form->treeModel()->setData(root, action == "label" ? QStringLiteral("FIXES") : QStringLiteral("OTHER"),
                                           Qt::EditRole));
        QTest::qWait(0);
    } else if (action == "toolarge") {
        const QString big = m_dir.filePath(QStringLiteral("huge.bin"));
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(200ll << 30));  // sparse, past what an image holds
        f.close();
        form->addPaths({big});
        QCOMPARE(m_errors.size(), 1);  // the refusal is told
        QFile::remove(big);
    } else {
        const QString small = m_dir.filePath(QStringLiteral("add/small.txt"));
        WriteLocalFile(small, "small");
        form->addPaths({small});
    }
    form->refreshStatus();
    QCOMPARE(form->document().modified.load(), marked);
    QCOMPARE(form->windowTitle().endsWith(QLatin1Char('*')), marked);
}

void WindowFixesTest::saveFailureSaysWhatIsWrong_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing folder") << "missing/deeper" << "The folder '%1' does not exist.";
    QTest::newRow("a file, not a folder") << "plainfile" << "The folder '%1' does not exist.";
}

void WindowFixesTest::saveFailureSaysWhatIsWrong() {
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    WriteLocalFile(m_dir.filePath(QStringLiteral("plainfile")), "x");
    auto form = makeForm();
    form->newFolder();
    const QString dir = m_dir.filePath(folder);
    QVERIFY(!form->saveAs(dir + QStringLiteral("/out.iso")));
    QCOMPARE(m_errors, QStringList{expected.arg(dir)});
}

// A file whose data arrives only when the test lets it: the save is
// stopped while it waits, whatever the machine's speed.
namespace {
std::atomic<bool> g_producerReached {false};
std::atomic<bool> g_producerRelease {false};

std::uint32_t heldProducer(VeltoISONodeFile*, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                           std::uint32_t* value) {
    if (!buffer) {
        if (offset == 0 && value) *value = 4 << 20;
        return 0;
    }
    g_producerReached = true;
    while (!g_producerRelease) std::this_thread::yield();
    std::fill(buffer, buffer + count, 0x5A);
    return 0;
}
}  // namespace

void WindowFixesTest::saveAsCancelLeavesNoOutput() {
    orv::isodoc::VeltoISOControl doc;
    doc.New();
    auto file = std::make_unique<VeltoISONodeFile>(&doc);
    QCOMPARE(file->InitFromFindData("held.dat", 4 << 20, 0), 0u);
    file->producer = heldProducer;
    std::unique_ptr<orv::isodoc::VeltoISONodeObject> node = std::move(file);
    QCOMPARE(doc.root->AddChild(node), 0u);
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("cancelled.iso"));
    g_producerReached = g_producerRelease = false;
    TISOSaveForm form(doc, target);
    form.show();
    QTRY_VERIFY(g_producerReached.load());
    auto* cancel = Control<QPushButton>(form, "CancelBitBtn");
    QVERIFY(cancel && cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    g_producerRelease = true;
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(form.cancelled());
    QVERIFY(form.resultCode() != 0);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void WindowFixesTest::fileViewKeys_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("expect");  // "docs" (opened), "root" (went up), a menu's object name
    QTest::newRow("list: Enter opens the folder") << "ISOListView" << int(Qt::Key_Return) << 0 << "docs";
    QTest::newRow("list: Backspace goes up") << "ISOListView" << int(Qt::Key_Backspace) << 0 << "root";
    QTest::newRow("list: Alt+Up goes up") << "ISOListView" << int(Qt::Key_Up) << int(Qt::AltModifier) << "root";
    QTest::newRow("tree: Backspace goes up") << "ISOTreeView" << int(Qt::Key_Backspace) << 0 << "root";
    QTest::newRow("list: Menu key") << "ISOListView" << int(Qt::Key_Menu) << 0 << "ISOListPopupMenu";
    QTest::newRow("list: Shift+F10") << "ISOListView" << int(Qt::Key_F10) << int(Qt::ShiftModifier)
                                     << "ISOListPopupMenu";
    QTest::newRow("tree: Shift+F10") << "ISOTreeView" << int(Qt::Key_F10) << int(Qt::ShiftModifier)
                                     << "ISOTreePopupMenu";
    QTest::newRow("disk list: Menu key") << "DIListView" << int(Qt::Key_Menu) << 0 << "DIListPopupMenu";
    QTest::newRow("search list: Menu key") << "SearchListView" << int(Qt::Key_Menu) << 0 << "SearchPopupMenu";
}

void WindowFixesTest::fileViewKeys() {
    QFETCH(QString, view);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, expect);
    auto form = makeForm();
    QVERIFY(form->openImage(m_image));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QWidget* top = form.get();
    if (view.startsWith(QLatin1String("DI"))) QVERIFY(form->newDiskImage(1));
    if (view.startsWith(QLatin1String("Search"))) {
        top = form->openSearch(form->document().root.get());
        top->show();
    }
    auto* v = top->findChild<QTreeView*>(view);
    QVERIFY(v);
    VeltoISONodeTree* docs = static_cast<VeltoISONodeTree*>(form->document().root->FindChild("docs"));
    if (view == "ISOListView") {
        const int row = form->listModel()->rowOf(docs);
        v->setCurrentIndex(form->listModel()->index(row, 0));
    } else if (view == "ISOTreeView") {
        form->showDirectory(docs);
    }
    if (expect == "root") form->showDirectory(docs);
    v->setFocus();
    QTest::keyClick(v, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (expect == "docs") {
        QCOMPARE(form->currentDirectory(), docs);
    } else if (expect == "root") {
        QCOMPARE(form->currentDirectory(), form->document().root.get());
    } else {
        QMenu* menu = nullptr;
        for (QMenu* m : top->findChildren<QMenu*>())
            if (m->objectName() == expect) menu = m;
        QVERIFY2(menu, qPrintable(expect));
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    }
}

void WindowFixesTest::saveAsKey() {
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->newFolder();
    int asked = 0;
    form->askSaveName = [&] {
        ++asked;
        return QString();
    };
    form->listView()->setFocus();
    QTest::keyClick(form->listView(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(asked, 1);
}

void WindowFixesTest::oneSessionOpensWithoutAsking_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<bool>("asked");
    QTest::newRow("one session") << "TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                                    "TRACK 02 AUDIO\n  INDEX 01 00:00:30\n"
                                 << false;
    QTest::newRow("two sessions") << "REM SESSION 01\nTRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                                     "REM SESSION 02\nTRACK 02 MODE1/2352\n  INDEX 01 00:00:30\n"
                                  << true;
}

void WindowFixesTest::oneSessionOpensWithoutAsking() {
    QFETCH(QString, sheet);
    QFETCH(bool, asked);
    QTemporaryDir dir;
    WriteLocalFile(dir.filePath("disc.bin"), QByteArray(100 * 2352, '\0'));
    WriteLocalFile(dir.filePath("disc.cue"), ("FILE \"disc.bin\" BINARY\n" + sheet).toLatin1());
    QWidget parent;
    orv::containers::VeltoCUEFile cue;
    cue.sessionCallback = TISOMultiSelForm::SessionCallback;
    cue.sessionContext = &parent;
    ModalWatcher watcher;
    cue.Open(dir.filePath("disc.cue").toStdString(), "rb");
    QCOMPARE(watcher.seen().contains(QStringLiteral("ISOMultiSelForm")), asked);
    QCOMPARE(cue.cancelled, asked);  // the watcher cancels the chooser
}

void WindowFixesTest::newImagesHaveRockRidgeRemembered() {
    QSettings().remove(QStringLiteral("NewImageRockRidge"));
    auto form = makeForm();
    QVERIFY(form->document().saveSettings.rockRidge);
    QVERIFY(!form->document().modified);
    {
        QSettings s;
        SaveNewImageRockRidge(s, false);
    }
    QVERIFY(form->newImage());
    QVERIFY(!form->document().saveSettings.rockRidge);
    QSettings().remove(QStringLiteral("NewImageRockRidge"));
}

QTEST_MAIN(WindowFixesTest)
#include "WindowFixesTest.moc"
