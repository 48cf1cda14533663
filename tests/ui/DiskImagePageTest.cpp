// The disk-image page of the main window, driven offscreen with the modal
// questions answered by stubs: new floppy images, edits, saving, opening
// through File > Open, drag and drop, and damaged images.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "common/Fixtures.h"
#include "UiKit.h"
#include "diskimage/VeltoFATControl.h"
#include "ui/DiskImagePage.h"
#include "ui/FilePropertiesForm.h"
#include "ui/TISOMakerForm.h"

using orv::test::LabelText;
using orv::test::SaveScreenshot;
using orv::test::WriteLocalFile;
using namespace orv::ui;
using orv::diskimage::VeltoDIObject;
using orv::isodoc::OverwriteAnswer;

namespace {

QStringList listNames(const DiskImagePage& page) {
    QStringList names;
    for (int r = 0; r < page.listModel()->rowCount(); ++r)
        names << page.listModel()->index(r, DiListModel::NameColumn).data().toString();
    return names;
}

QModelIndex rowOf(const DiskImagePage& page, const QString& name) {
    return page.listModel()->index(listNames(page).indexOf(name), DiListModel::NameColumn);
}

}  // namespace

class DiskImagePageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void newImageSizes_data();
    void newImageSizes();
    void saveAsThenOpenShowsTheSameNames();
    void renameInPlace_data();
    void renameInPlace();
    void deleteFreesTheSpace();
    void hiddenAttributeRoundTrip();
    void dragOutAndIn();
    void damagedImageChangesNothing_data();
    void damagedImageChangesNothing();

private:
    std::unique_ptr<TISOMakerForm> makeForm();
    // A form showing a new 1.44 MB image holding a.txt (2000 bytes) and
    // the folder docs with inner.txt (10 bytes).
    std::unique_ptr<TISOMakerForm> makeFilledForm();
    bool newDisk(TISOMakerForm& form, int index);

    QTemporaryDir m_dir;
    QStringList m_errors;
};

void DiskImagePageTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvantaDiskTest"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
    WriteLocalFile(m_dir.filePath(QStringLiteral("src/a.txt")), QByteArray(2000, 'a'));
    WriteLocalFile(m_dir.filePath(QStringLiteral("src/docs/inner.txt")), QByteArray(10, 'i'));
}

void DiskImagePageTest::init() { m_errors.clear(); }

std::unique_ptr<TISOMakerForm> DiskImagePageTest::makeForm() {
    auto form = std::make_unique<TISOMakerForm>();
    form->showError = [this](const QString& text) { m_errors << text; };
    form->askSave = [](const QString&) { return QMessageBox::No; };
    form->askOverwrite = [](const QString&) { return OverwriteAnswer::No; };
    form->askSaveName = [] { return QString(); };
    form->diskPage()->askSaveName = [] { return QString(); };
    return form;
}

bool DiskImagePageTest::newDisk(TISOMakerForm& form, int index) {
    auto* action = form.findChild<QAction*>(QStringLiteral("NewDiskImage%1").arg(index));
    if (!action) return false;
    action->trigger();
    return form.pageKind() == TISOMakerForm::PageKind::DiskImage;
}

std::unique_ptr<TISOMakerForm> DiskImagePageTest::makeFilledForm() {
    auto form = makeForm();
    if (!newDisk(*form, 0)) return nullptr;
    form->diskPage()->addPaths({m_dir.filePath(QStringLiteral("src/a.txt")), m_dir.filePath(QStringLiteral("src/docs"))});
    return form;
}

void DiskImagePageTest::newImageSizes_data() {
    QTest::addColumn<int>("index");  // of the engine's format table
    QTest::addColumn<QString>("menuText");
    QTest::addColumn<QString>("capacity");
    QTest::addColumn<QString>("limit");
    QTest::newRow("2.88 MB") << 1 << "2.88 MB" << "Total Size: 2K" << "Max. 2,862K";
    QTest::newRow("1.44 MB") << 0 << "1.44 MB" << "Total Size: 1K" << "Max. 1,423K";
    QTest::newRow("1.2 MB") << 2 << "1.2 MB" << "Total Size: 1K" << "Max. 1,185K";
    QTest::newRow("720 KB") << 3 << "720 KB" << "Total Size: 2K" << "Max. 712K";
    QTest::newRow("360 KB") << 4 << "360 KB" << "Total Size: 2K" << "Max. 354K";
}

void DiskImagePageTest::newImageSizes() {
    QFETCH(int, index);
    QFETCH(QString, menuText);
    QFETCH(QString, capacity);
    QFETCH(QString, limit);
    auto form = makeForm();
    auto* action = form->findChild<QAction*>(QStringLiteral("NewDiskImage%1").arg(index));
    QVERIFY(action);
    QCOMPARE(action->text(), menuText);
    QVERIFY(newDisk(*form, index));
    QCOMPARE(form->windowTitle(), QStringLiteral("Orvanta Maker - New Disk image file"));
    QCOMPARE(LabelText(*form, "CapabilityLabel"), capacity);
    QCOMPARE(LabelText(*form, "LimitLabel"), limit);
    QCOMPARE(LabelText(*form, "StatusPanel1"), QStringLiteral("NO NAME"));
    QCOMPARE(form->diskPage()->treeModel()->index(0, 0).data().toString(), QStringLiteral("NO NAME"));
    QVERIFY(m_errors.isEmpty());
}

void DiskImagePageTest::saveAsThenOpenShowsTheSameNames() {
    auto form = makeFilledForm();
    QVERIFY(form);
    DiskImagePage* page = form->diskPage();
    QCOMPARE(listNames(*page), (QStringList{"docs", "a.txt"}));
    QCOMPARE(page->listModel()->index(1, DiListModel::SizeColumn).data().toString(), QStringLiteral("2,000"));
    QCOMPARE(page->listModel()->index(0, DiListModel::TypeColumn).data().toString(), QStringLiteral("Directory"));
    // 1 KB of FAT entries, 4 clusters of a.txt, the folder's and inner.txt's.
    QCOMPARE(LabelText(*form, "CapabilityLabel"), QStringLiteral("Total Size: 4K"));
    QCOMPARE(LabelText(*form, "StatusPanel0"), QStringLiteral("2 files  2,000 bytes"));
    QVERIFY(form->windowTitle().endsWith(QLatin1Char('*')));

    // Closing asks first; Cancel keeps the window.
    QString question;
    form->askSave = [&question](const QString& q) {
        question = q;
        return QMessageBox::Cancel;
    };
    form->show();
    QVERIFY(!form->close());
    QCOMPARE(question, QStringLiteral("Do you want to save new image file?"));
    // A new image always asks for a name first: cancelled, nothing happens.
    QVERIFY(!form->save());
    const QString target = m_dir.filePath(QStringLiteral("saved.ima"));
    page->askSaveName = [target] { return target; };
    QVERIFY(form->save());
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(form->windowTitle(), QStringLiteral("Orvanta Maker - ") + target);
    QCOMPARE(form->reopenList().entries().value(0), target);
    QVERIFY(!page->document()->IsNew());
    QVERIFY(!page->document()->modified);
    if (orv::test::HaveTool("fsck.fat")) {
        std::string out;
        QCOMPARE(orv::test::RunCommand("fsck.fat -n " + orv::test::ShellQuote(target.toStdString()) + " 2>&1", &out), 0);
    }

    // File > Open from the data page: not a data image, so the disk image.
    auto other = makeForm();
    QCOMPARE(other->pageKind(), TISOMakerForm::PageKind::Data);
    QVERIFY(other->openImage(target));
    QCOMPARE(other->pageKind(), TISOMakerForm::PageKind::DiskImage);
    QCOMPARE(listNames(*other->diskPage()), (QStringList{"docs", "a.txt"}));
    DiTreeModel* tree = other->diskPage()->treeModel();
    QCOMPARE(tree->index(0, 0, tree->index(0, 0)).data().toString(), QStringLiteral("docs"));
    QCOMPARE(other->windowTitle(), QStringLiteral("Orvanta Maker - ") + target);
    QCOMPARE(LabelText(*other, "CapabilityLabel"), QStringLiteral("Total Size: 4K"));
    SaveScreenshot(*other, "disk-image-page");
    // New > Data CD/DVD image goes back to the data page.
    QVERIFY(other->newImage());
    QCOMPARE(other->pageKind(), TISOMakerForm::PageKind::Data);
    QVERIFY(!other->diskPage()->document());
    QVERIFY(m_errors.isEmpty());
}

void DiskImagePageTest::renameInPlace_data() {
    QTest::addColumn<bool>("inTree");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("shownName");  // of the renamed item afterwards
    QTest::addColumn<QString>("error");
    QTest::newRow("new name") << false << "b.txt" << "b.txt" << "";
    QTest::newRow("own name in another case") << false << "A.TXT" << "a.txt" << "A.TXT has already been existed!";
    QTest::newRow("a sibling's name") << false << "DOCS" << "a.txt" << "DOCS has already been existed!";
    QTest::newRow("empty") << false << "" << "a.txt" << "Name can not be empty!";
    QTest::newRow("root sets the label") << true << "ABCDEFGHIJK" << "ABCDEFGH.IJK" << "";
}

void DiskImagePageTest::renameInPlace() {
    QFETCH(bool, inTree);
    QFETCH(QString, newName);
    QFETCH(QString, shownName);
    QFETCH(QString, error);
    auto form = makeFilledForm();
    QVERIFY(form);
    DiskImagePage* page = form->diskPage();
    QAbstractItemModel* model = inTree ? static_cast<QAbstractItemModel*>(page->treeModel()) : page->listModel();
    QModelIndex item = inTree ? page->treeModel()->index(0, 0) : rowOf(*page, QStringLiteral("a.txt"));
    QCOMPARE(model->setData(item, newName, Qt::EditRole), error.isEmpty());
    QCOMPARE(m_errors, error.isEmpty() ? QStringList() : QStringList{error});
    if (inTree) {
        QTRY_COMPARE(page->treeModel()->index(0, 0).data().toString(), shownName);
        QTRY_COMPARE(LabelText(*form, "StatusPanel1"), shownName);
    } else {
        QTRY_VERIFY(listNames(*page).contains(shownName));
        QVERIFY(page->document()->root->FindChild(shownName.toStdString()));
    }
}

void DiskImagePageTest::deleteFreesTheSpace() {
    auto form = makeFilledForm();
    QVERIFY(form);
    DiskImagePage* page = form->diskPage();
    auto* selection = page->listView()->selectionModel();
    for (const char* name : {"docs", "a.txt"})
        selection->select(rowOf(*page, QString::fromLatin1(name)), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page->deleteSelection();
    QVERIFY(listNames(*page).isEmpty());
    QCOMPARE(page->treeModel()->rowCount(page->treeModel()->index(0, 0)), 0);
    QCOMPARE(LabelText(*form, "CapabilityLabel"), QStringLiteral("Total Size: 1K"));
    QVERIFY(form->windowTitle().endsWith(QLatin1Char('*')));
}

void DiskImagePageTest::hiddenAttributeRoundTrip() {
    auto form = makeFilledForm();
    QVERIFY(form);
    DiskImagePage* page = form->diskPage();
    const QString target = m_dir.filePath(QStringLiteral("hidden.img"));
    // Hidden with Save As into a new file, shown again with Save in place.
    for (bool hide : {true, false}) {
        page->listView()->selectionModel()->select(rowOf(*page, QStringLiteral("a.txt")),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The page's "Properties ..." opens the shared dialog: set "Hide" and press OK.
        QTimer::singleShot(0, this, [hide] {
            auto* dialog = qobject_cast<TFilePropertiesForm*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->hideBox()->checkState(), hide ? Qt::Unchecked : Qt::Checked);
            dialog->hideBox()->setCheckState(hide ? Qt::Checked : Qt::Unchecked);
            dialog->accept();
        });
        page->showFileProperties();
        QCOMPARE(page->document()->root->FindChild("a.txt")->IsHidden(), hide);
        QVERIFY(form->windowTitle().endsWith(QLatin1Char('*')));
        QVERIFY(hide ? form->saveAs(target) : form->save());
        QVERIFY(m_errors.isEmpty());
        // Read back from the saved image.
        QCOMPARE(QString::fromStdString(page->document()->path), target);
        QCOMPARE(page->document()->root->FindChild("a.txt")->IsHidden(), hide);
        QVERIFY(!page->document()->root->FindChild("docs")->IsHidden());
        QCOMPARE(form->windowTitle(), QStringLiteral("Orvanta Maker - ") + target);
    }
}

void DiskImagePageTest::dragOutAndIn() {
    auto form = makeFilledForm();
    QVERIFY(form);
    DiskImagePage* page = form->diskPage();
    DiListModel* list = page->listModel();
    std::unique_ptr<QMimeData> out(list->mimeData({rowOf(*page, QStringLiteral("a.txt"))}));
    QVERIFY(out);
    // The file list is made when the drop asks for it: extracted to a new temporary folder.
    const QList<QUrl> urls = out->urls();
    QCOMPARE(urls.size(), 1);
    QFile extracted(urls.first().toLocalFile());
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), QByteArray(2000, 'a'));

    // Dropped on the explorer pane: extracted straight into that folder.
    const QString local = m_dir.filePath(QStringLiteral("dropped"));
    QDir().mkpath(local);
    QVERIFY(page->dropOnLocalFolder(out.get(), local));
    QTRY_VERIFY(QFileInfo(local + QStringLiteral("/a.txt")).size() == 2000);

    // A local file dropped on the folder row is added there; the image's
    // own row dropped on it moves.
    const QModelIndex docs = rowOf(*page, QStringLiteral("docs"));
    auto local2 = std::make_unique<QMimeData>();
    local2->setUrls({QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("src/docs/inner.txt")))});
    int asked = 0;
    form->askOverwrite = [&asked](const QString&) {
        ++asked;
        return OverwriteAnswer::Yes;
    };
    QVERIFY(list->dropMimeData(local2.get(), Qt::CopyAction, -1, -1, docs));
    QTRY_COMPARE(asked, 1);  // docs already holds inner.txt
    QVERIFY(list->dropMimeData(out.get(), Qt::MoveAction, -1, -1, rowOf(*page, QStringLiteral("docs"))));
    VeltoDIObject* docsNode = page->document()->root->FindChild("docs");
    QTRY_VERIFY(docsNode->FindChild("a.txt"));
    QCOMPARE(listNames(*page), QStringList{"docs"});
    QCOMPARE(docsNode->children.size(), std::size_t(2));
    QVERIFY(m_errors.isEmpty());
}

void DiskImagePageTest::damagedImageChangesNothing_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    // A FAT boot sector with a broken tree: the disk image's own text.
    QTest::newRow("cluster out of range") << "cluster" << "Found an invalid clust number.";
    // Nothing there reads as FAT either: the data image's text.
    QTest::newRow("not an image at all") << "noise" << "Can't find the file or file isn't CD image file!";
}

void DiskImagePageTest::damagedImageChangesNothing() {
    QFETCH(QString, damage);
    QFETCH(QString, error);
    const QString image = m_dir.filePath(QStringLiteral("damaged-%1.img").arg(damage));
    if (damage == QLatin1String("cluster")) {
        auto source = makeFilledForm();
        QVERIFY(source && source->saveAs(image));
        // The root's entries start at 19 sectors; point a.txt's first cluster past the volume.
        orv::test::Bytes bytes = orv::test::ReadFile(image.toStdString());
        bool patched = false;
        for (std::size_t at = 19 * 512; at < 33 * 512; at += 32)
            if (std::equal(bytes.begin() + at, bytes.begin() + at + 11, "A       TXT")) {
                bytes[at + 26] = 0xF0;
                bytes[at + 27] = 0x0F;
                patched = true;
            }
        QVERIFY(patched);
        orv::test::WriteFile(image.toStdString(), bytes);
    } else {
        orv::test::Bytes noise(300 * 1024);
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 + 3);
        orv::test::WriteFile(image.toStdString(), noise);
    }
    auto form = makeFilledForm();
    QVERIFY(form);
    const auto* before = form->diskPage()->document();
    const QString title = form->windowTitle();
    QVERIFY(!form->openImage(image));
    QCOMPARE(m_errors, QStringList{error});
    QCOMPARE(form->pageKind(), TISOMakerForm::PageKind::DiskImage);
    QCOMPARE(form->diskPage()->document(), before);
    QCOMPARE(form->windowTitle(), title);
    QCOMPARE(listNames(*form->diskPage()), (QStringList{"docs", "a.txt"}));
    QVERIFY(!form->reopenList().entries().contains(image));
}

QTEST_MAIN(DiskImagePageTest)
#include "DiskImagePageTest.moc"
