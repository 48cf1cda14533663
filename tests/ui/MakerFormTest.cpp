// The main window driven as a user would, on the offscreen platform, with
// the modal questions answered by stubs.

#include <cstring>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "IsoBuilder.h"
#include "common/Fixtures.h"
#include "UiKit.h"
#include "ui/AppSettings.h"
#include "ui/JobForms.h"
#include "ui/TISOMakerForm.h"

using orv::test::LabelText;
using orv::test::SaveScreenshot;
using orv::test::WriteLocalFile;
using namespace orv::ui;
using orv::isodoc::OverwriteAnswer;

Q_DECLARE_METATYPE(OverwriteAnswer)

namespace {

QStringList listNames(const TISOMakerForm& form) {
    QStringList names;
    for (int r = 0; r < form.listModel()->rowCount(); ++r)
        names << form.listModel()->index(r, IsoListModel::NameColumn).data().toString();
    return names;
}

}  // namespace

class MakerFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void openImageShowsTreeListAndStatus();
    void addFilesMarksTitleAndGrowsSize();
    void saveAsReopensTheSavedImage();
    void reopenListKeepsTenMostRecentFirst();
    void layoutValuesAreRaisedToTheirBounds();
    void overwriteAnswers_data();
    void overwriteAnswers();
    void overwriteQueryButtons_data();
    void overwriteQueryButtons();
    void savePromptOnClose_data();
    void savePromptOnClose();
    void commandLine_data();
    void commandLine();
    void renameInPlace_data();
    void renameInPlace();
    void dropsOnADirectoryRow_data();
    void dropsOnADirectoryRow();
    void aFileInSectionsIsOneRow();
    void udfImageShowsItsUdfTree();

private:
    QString makeImage();
    // A window whose questions are stubs; errors are collected.
    std::unique_ptr<TISOMakerForm> makeForm();

    QTemporaryDir m_dir;
    QString m_image;
    QStringList m_errors;
};

void MakerFormTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvantaTest"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
    if (!orv::test::HaveTool("xorriso")) QSKIP("xorriso is needed to make the test image");
    m_image = makeImage();
}

void MakerFormTest::init() { m_errors.clear(); }

QString MakerFormTest::makeImage() {
    const QString src = m_dir.filePath(QStringLiteral("src"));
    for (int i = 0; i < 150; ++i) WriteLocalFile(src + QStringLiteral("/docs/doc%1.txt").arg(i), QByteArray("text"));
    WriteLocalFile(src + QStringLiteral("/readme.txt"), QByteArray(1234, 'r'));
    WriteLocalFile(src + QStringLiteral("/Big.dat"), QByteArray(3000000, 'b'));
    WriteLocalFile(src + QStringLiteral("/music/a.mp3"), QByteArray(10, 'm'));
    const QString image = m_dir.filePath(QStringLiteral("test.iso"));
    int rc = orv::test::RunCommand("xorriso -as mkisofs -J -R -V UITEST -o " +
                                   orv::test::ShellQuote(image.toStdString()) + " " +
                                   orv::test::ShellQuote(src.toStdString()) + " 2>/dev/null");
    return rc == 0 ? image : QString();
}

std::unique_ptr<TISOMakerForm> MakerFormTest::makeForm() {
    auto form = std::make_unique<TISOMakerForm>();
    form->showError = [this](const QString& text) { m_errors << text; };
    form->askSave = [](const QString&) { return QMessageBox::No; };
    form->askOverwrite = [](const QString&) { return OverwriteAnswer::No; };
    form->askSaveName = [] { return QString(); };
    return form;
}

// A disc whose files live in UDF alone opens on its UDF tree, and the
// title says so.
void MakerFormTest::udfImageShowsItsUdfTree() {
    const QString src = m_dir.filePath(QStringLiteral("udfsrc"));
    WriteLocalFile(src + QStringLiteral("/Movies/clip.mpg"), QByteArray(50000, 'v'));
    WriteLocalFile(src + QStringLiteral("/notes.txt"), QByteArray("n"));
    const QString bridge = m_dir.filePath(QStringLiteral("bridge.iso"));
    QCOMPARE(orv::test::RunCommand("genisoimage -quiet -udf -o " + orv::test::ShellQuote(bridge.toStdString()) + " " +
                                   orv::test::ShellQuote(src.toStdString()) + " 2>/dev/null"),
             0);
    // Without its ISO 9660 descriptors: the recognition sequence moves up to sector 16.
    orv::test::Bytes image = orv::test::ReadFile(bridge.toStdString());
    std::size_t first = 16, end = 16;
    while (image[first * 2048 + 1] == 'C') ++first;
    for (end = first; std::memcmp(&image[end * 2048 + 1], "TEA01", 5) != 0; ++end) {}
    const orv::test::Bytes sequence(image.begin() + first * 2048, image.begin() + (end + 1) * 2048);
    std::fill(image.begin() + 16 * 2048, image.begin() + (end + 1) * 2048, 0);
    std::copy(sequence.begin(), sequence.end(), image.begin() + 16 * 2048);
    const QString udf = m_dir.filePath(QStringLiteral("udf-only.iso"));
    orv::test::WriteFile(udf.toStdString(), image);
    auto form = makeForm();
    QVERIFY(form->openImage(udf));
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("[UDF 1.02]")));
    QCOMPARE(listNames(*form), (QStringList{"Movies", "notes.txt"}));
    SaveScreenshot(*form, "MakerFormUdf");
    QVERIFY(m_errors.isEmpty());
}

void MakerFormTest::openImageShowsTreeListAndStatus() {
    auto form = makeForm();
    QVERIFY(form->openImage(m_image));
    QCOMPARE(form->windowTitle(), QStringLiteral("Orvanta Maker - ") + m_image);
    IsoTreeModel* tree = form->treeModel();
    QModelIndex root = tree->index(0, 0);
    QCOMPARE(root.data().toString(), QStringLiteral("UITEST"));
    QCOMPARE(tree->rowCount(root), 2);  // docs, music
    QCOMPARE(tree->index(0, 0, root).data().toString(), QStringLiteral("docs"));
    // Directories first, then files by name with a case-sensitive comparison.
    QCOMPARE(listNames(*form), (QStringList{"docs", "music", "Big.dat", "readme.txt"}));
    IsoListModel* list = form->listModel();
    QCOMPARE(list->index(2, IsoListModel::SizeColumn).data().toString(), QStringLiteral("3,000,000"));
    QVERIFY(!list->index(2, IsoListModel::LbaColumn).data().toString().isEmpty());
    QCOMPARE(list->index(0, IsoListModel::TypeColumn).data().toString(), QStringLiteral("Directory"));
    QCOMPARE(LabelText(*form, "StatusPanel0"), QStringLiteral("4 files  3,001,234 bytes"));
    QCOMPARE(LabelText(*form, "CapabilityLabel"), QStringLiteral("Total Size: %1M").arg(form->document().UsedSectors() * 2048 / 1048576));
    QCOMPARE(LabelText(*form, "LimitLabel"), QStringLiteral("Max. 700M (10G for DVD)"));
    // Sorting by size descending keeps the directories first.
    list->sort(IsoListModel::SizeColumn, Qt::DescendingOrder);
    QCOMPARE(listNames(*form).mid(2), (QStringList{"Big.dat", "readme.txt"}));
    QVERIFY(m_errors.isEmpty());
}

void MakerFormTest::addFilesMarksTitleAndGrowsSize() {
    auto form = makeForm();
    QVERIFY(form->openImage(m_image));
    const auto before = form->document().UsedSectors();
    const QString added = m_dir.filePath(QStringLiteral("add/large.bin"));
    WriteLocalFile(added, QByteArray(5 * 1048576, 'x'));
    form->addPaths({added});
    QVERIFY(form->windowTitle().endsWith(QLatin1Char('*')));
    QCOMPARE(form->windowTitle().count(QLatin1Char('*')), 1);
    form->refreshStatus();
    QCOMPARE(form->windowTitle().count(QLatin1Char('*')), 1);  // appended once
    QVERIFY(form->document().UsedSectors() >= before + 5 * 512);
    QCOMPARE(LabelText(*form, "CapabilityLabel"),
             QStringLiteral("Total Size: %1M").arg(form->document().UsedSectors() * 2048 / 1048576));
    int row = listNames(*form).indexOf(QStringLiteral("large.bin"));
    QVERIFY(row >= 0);
    QVERIFY(form->listModel()->index(row, IsoListModel::LbaColumn).data().toString().isEmpty());
}

void MakerFormTest::saveAsReopensTheSavedImage() {
    auto form = makeForm();
    QVERIFY(form->openImage(m_image));
    const QString added = m_dir.filePath(QStringLiteral("add/note.txt"));
    WriteLocalFile(added, QByteArray("hello"));
    form->addPaths({added});
    const QString target = m_dir.filePath(QStringLiteral("saved.iso"));
    QVERIFY(form->saveAs(target));
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(QString::fromStdString(form->document().imageFileName), target);
    QVERIFY(!form->document().modified);
    QCOMPARE(form->windowTitle(), QStringLiteral("Orvanta Maker - ") + target);
    int row = listNames(*form).indexOf(QStringLiteral("note.txt"));
    QVERIFY(row >= 0);
    // Read back from the saved image: it now has a place there.
    QVERIFY(!form->listModel()->index(row, IsoListModel::LbaColumn).data().toString().isEmpty());
    QCOMPARE(form->reopenList().entries().value(0), target);
}

void MakerFormTest::reopenListKeepsTenMostRecentFirst() {
    ReopenList list;
    for (int i = 0; i < 11; ++i) list.add(QStringLiteral("/f%1.iso").arg(i));
    QCOMPARE(list.entries().size(), 10);
    QCOMPARE(list.entries().first(), QStringLiteral("/f10.iso"));
    QVERIFY(!list.entries().contains(QStringLiteral("/f0.iso")));  // the oldest dropped
    list.add(QStringLiteral("/f5.iso"));                            // moves to the top, no duplicate
    QCOMPARE(list.entries().first(), QStringLiteral("/f5.iso"));
    QCOMPARE(list.entries().count(QStringLiteral("/f5.iso")), 1);
    QSettings settings(m_dir.filePath(QStringLiteral("reopen.ini")), QSettings::IniFormat);
    list.save(settings);
    QCOMPARE(settings.value(QStringLiteral("Reopen/0")).toString(), QStringLiteral("/f5.iso"));
    QCOMPARE(settings.value(QStringLiteral("Reopen/9")).toString(), QStringLiteral("/f1.iso"));
    ReopenList shorter;
    shorter.add(QStringLiteral("/only.iso"));
    shorter.save(settings);  // the old values "1".."9" go
    ReopenList loaded;
    loaded.load(settings);
    QCOMPARE(loaded.entries(), QStringList{QStringLiteral("/only.iso")});
}

void MakerFormTest::layoutValuesAreRaisedToTheirBounds() {
    QSettings s(m_dir.filePath(QStringLiteral("layout.ini")), QSettings::IniFormat);
    const struct { const char* key; int stored; } values[] = {
        {"Main_Left", -5}, {"Main_Width", 50}, {"Main_Height", 400}, {"WEViewerGroup", 10},
        {"PTGroup5", 20}, {"PTGroup3", 31}, {"we_visible", 0},
    };
    for (const auto& v : values) s.setValue(QString::fromLatin1(v.key), v.stored);
    WindowLayout l = WindowLayout::load(s);
    QCOMPARE(l.left, std::optional<int>(-5));  // no bound
    QCOMPARE(l.width, std::optional<int>(100));
    QCOMPARE(l.height, std::optional<int>(400));
    QCOMPARE(l.explorerHeight, std::optional<int>(30));
    QCOMPARE(l.dataTreeWidth, std::optional<int>(30));
    QCOMPARE(l.explorerTreeWidth, std::optional<int>(31));
    QCOMPARE(l.explorerVisible, std::optional<bool>(false));
    QVERIFY(!l.top && !l.toolbarVisible && !l.maximized);  // missing: designed layout stays
}

void MakerFormTest::overwriteAnswers_data() {
    QTest::addColumn<QList<OverwriteAnswer>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QStringList>("replaced");  // names now holding the new content
    using A = OverwriteAnswer;
    QTest::newRow("yes, no, yes") << QList<A>{A::Yes, A::No, A::Yes} << 3 << QStringList{"a.txt", "c.txt"};
    QTest::newRow("yes to all") << QList<A>{A::YesToAll} << 1 << QStringList{"a.txt", "b.txt", "c.txt"};
    QTest::newRow("no to all") << QList<A>{A::NoToAll} << 1 << QStringList{};
    QTest::newRow("cancel at the second") << QList<A>{A::Yes, A::Cancel} << 2 << QStringList{"a.txt"};
}

void MakerFormTest::overwriteAnswers() {
    QFETCH(QList<OverwriteAnswer>, answers);
    QFETCH(int, questions);
    QFETCH(QStringList, replaced);
    auto form = makeForm();
    const QStringList names{"a.txt", "b.txt", "c.txt"};
    QStringList oldPaths, newPaths;
    for (const QString& n : names) {
        oldPaths << m_dir.filePath("old/" + n);
        WriteLocalFile(oldPaths.last(), QByteArray("old"));
        newPaths << m_dir.filePath("new/" + n);
        WriteLocalFile(newPaths.last(), QByteArray("newer"));
    }
    form->addPaths(oldPaths);
    QStringList asked;
    form->askOverwrite = [&](const QString& name) {
        asked << name;
        return answers.value(asked.size() - 1, OverwriteAnswer::Cancel);
    };
    form->addPaths(newPaths);
    QCOMPARE(asked.size(), questions);
    for (const QString& n : names) {
        auto* node = form->document().root->FindChild(n.toStdString());
        QVERIFY(node);
        QCOMPARE(node->size, replaced.contains(n) ? 5u : 3u);
    }
}

void MakerFormTest::overwriteQueryButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<OverwriteAnswer>("answer");
    QTest::newRow("yes") << "YesBtn" << OverwriteAnswer::Yes;
    QTest::newRow("no") << "NoBtn" << OverwriteAnswer::No;
    QTest::newRow("yes to all") << "AllYesBtn" << OverwriteAnswer::YesToAll;
    QTest::newRow("no to all") << "AllNoBtn" << OverwriteAnswer::NoToAll;
    QTest::newRow("cancel") << "BitBtn5" << OverwriteAnswer::Cancel;
}

void MakerFormTest::overwriteQueryButtons() {
    QFETCH(QString, button);
    QFETCH(OverwriteAnswer, answer);
    TISOOWQueryForm form(QStringLiteral("'x' has already been existed. Do you want to overwrite it?"));
    form.show();
    auto* b = form.findChild<QPushButton*>(button);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(TISOOWQueryForm::answerFor(form.result()), answer);
}

void MakerFormTest::savePromptOnClose_data() {
    QTest::addColumn<bool>("modify");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closes");
    QTest::newRow("unchanged: no question") << false << int(QMessageBox::Cancel) << false << true;
    QTest::newRow("changed, cancel keeps the window") << true << int(QMessageBox::Cancel) << true << false;
    QTest::newRow("changed, no closes") << true << int(QMessageBox::No) << true << true;
    QTest::newRow("changed, yes without a name stays") << true << int(QMessageBox::Yes) << true << false;
}

void MakerFormTest::savePromptOnClose() {
    QFETCH(bool, modify);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closes);
    auto form = makeForm();
    form->show();
    if (modify) form->newFolder();
    QString question;
    form->askSave = [&](const QString& q) {
        question = q;
        return static_cast<QMessageBox::StandardButton>(answer);
    };
    QCOMPARE(form->close(), closes);
    QCOMPARE(!question.isEmpty(), asked);
    if (asked) QCOMPARE(question, QStringLiteral("Do you want to save new image file?"));
}

void MakerFormTest::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("error");
    QTest::newRow("program path only") << QStringList{"orvanta"} << false << false;
    QTest::newRow("an image") << QStringList{"orvanta", "IMAGE"} << true << false;
    QTest::newRow("a missing file") << QStringList{"orvanta", "/no/such/image.iso"} << false << true;
}

void MakerFormTest::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, opened);
    QFETCH(bool, error);
    arguments.replaceInStrings(QStringLiteral("IMAGE"), m_image);
    auto form = makeForm();
    // No save prompt on the command line, even with changes.
    form->newFolder();
    form->askSave = [](const QString&) { return QMessageBox::Cancel; };
    QCOMPARE(form->openFromCommandLine(arguments), opened);
    QCOMPARE(form->document().imageFileName.empty(), !opened);
    QCOMPARE(m_errors.size(), error ? 1 : 0);
}

void MakerFormTest::renameInPlace_data() {
    QTest::addColumn<bool>("inTree");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("shownName");  // of the renamed item afterwards
    QTest::addColumn<QString>("error");
    QTest::newRow("list: new name") << false << "notes.txt" << "notes.txt" << "";
    QTest::newRow("list: the node itself counts") << false << "README.TXT" << "readme.txt"
                                                  << "README.TXT has already been existed!";
    QTest::newRow("list: empty") << false << "" << "readme.txt" << "Name can not be empty!";
    QTest::newRow("tree: root renames the volume") << true << "NEWLABEL" << "NEWLABEL" << "";
    QTest::newRow("tree: long names are cut") << true << "ABCDEFGHIJKLMNOPQ" << "ABCDEFGHIJKLMN" << "";
}

void MakerFormTest::renameInPlace() {
    QFETCH(bool, inTree);
    QFETCH(QString, newName);
    QFETCH(QString, shownName);
    QFETCH(QString, error);
    auto form = makeForm();
    QVERIFY(form->openImage(m_image));
    QAbstractItemModel* model = inTree ? static_cast<QAbstractItemModel*>(form->treeModel()) : form->listModel();
    QModelIndex item = inTree ? form->treeModel()->index(0, 0)
                              : form->listModel()->index(listNames(*form).indexOf(QStringLiteral("readme.txt")), 0);
    QCOMPARE(model->setData(item, newName, Qt::EditRole), error.isEmpty());
    QCOMPARE(m_errors, error.isEmpty() ? QStringList() : QStringList{error});
    if (inTree) {
        QTRY_COMPARE(form->treeModel()->index(0, 0).data().toString(), shownName);
        QTRY_COMPARE(form->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text(), shownName);
    } else {
        QTRY_VERIFY(listNames(*form).contains(shownName));
    }
}

void MakerFormTest::dropsOnADirectoryRow_data() {
    QTest::addColumn<bool>("fromImage");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("sourceStays");
    QTest::newRow("local file") << false << int(Qt::CopyAction) << true;
    QTest::newRow("image item moved") << true << int(Qt::MoveAction) << false;
    QTest::newRow("image item copied (Ctrl)") << true << int(Qt::CopyAction) << true;
}

void MakerFormTest::dropsOnADirectoryRow() {
    QFETCH(bool, fromImage);
    QFETCH(int, action);
    QFETCH(bool, sourceStays);
    auto form = makeForm();
    QVERIFY(form->openImage(m_image));
    IsoListModel* list = form->listModel();
    const QString local = m_dir.filePath(QStringLiteral("drop/readme.txt"));
    WriteLocalFile(local, QByteArray("dropped"));
    std::unique_ptr<QMimeData> data;
    if (fromImage) {
        data.reset(list->mimeData({list->index(listNames(*form).indexOf(QStringLiteral("readme.txt")), 0)}));
    } else {
        data = std::make_unique<QMimeData>();
        data->setUrls({QUrl::fromLocalFile(local)});
    }
    QVERIFY(data);
    const int music = listNames(*form).indexOf(QStringLiteral("music"));
    QVERIFY(list->dropMimeData(data.get(), Qt::DropAction(action), -1, -1, list->index(music, 0)));
    auto* musicDir = static_cast<orv::isodoc::VeltoISONodeTree*>(form->document().root->FindChild("music"));
    QTRY_VERIFY(musicDir->FindChild("readme.txt"));
    QCOMPARE(musicDir->FindChild("readme.txt")->size, fromImage ? 1234u : 7u);
    QCOMPARE(form->document().root->FindChild("readme.txt") != nullptr, sourceStays);
    QCOMPARE(listNames(*form).contains(QStringLiteral("readme.txt")), sourceStays);
    QVERIFY(form->windowTitle().endsWith(QLatin1Char('*')));
}

// Records of one name flagged "not final" are one file, with the size of all its sections.
void MakerFormTest::aFileInSectionsIsOneRow() {
    using orv::test::RecordSpec;
    orv::test::IsoBuilder b(40);
    const RecordSpec dot {std::string(1, '\0'), 20, 2048, 2, {}}, dotdot {std::string(1, '\1'), 20, 2048, 2, {}};
    b.Descriptor(16, 1, dot);
    b.Terminator(17);
    b.Directory(20, {dot, dotdot, {"PARTS.BIN;1", 30, 4096, 0x80, {}}, {"PARTS.BIN;1", 25, 2048, 0x80, {}},
                     {"PARTS.BIN;1", 33, 1000, 0, {}}});
    const QString image = m_dir.filePath(QStringLiteral("sections.iso"));
    orv::test::WriteFile(image.toStdString(), b.image());
    auto form = makeForm();
    QVERIFY(form->openImage(image));
    QCOMPARE(listNames(*form), QStringList {QStringLiteral("PARTS.BIN")});
    QCOMPARE(form->listModel()->index(0, IsoListModel::SizeColumn).data().toString(), QStringLiteral("7,144"));
    QCOMPARE(LabelText(*form, "StatusPanel0"), QStringLiteral("1 files  7,144 bytes"));
    QVERIFY(m_errors.isEmpty());
}

QTEST_MAIN(MakerFormTest)
#include "MakerFormTest.moc"
