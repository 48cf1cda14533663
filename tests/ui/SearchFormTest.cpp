// The search window on an image composed here, driven offscreen together
// with the main window that owns it.

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "IsoBuilder.h"
#include "common/Fixtures.h"
#include "UiKit.h"
#include "ui/SearchForm.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"

using orv::test::Control;
using orv::test::SaveScreenshot;
using namespace orv::ui;
using orv::isodoc::VeltoISONodeObject;
using orv::isodoc::VeltoISONodeTree;
using orv::test::RecordSpec;

namespace {

using Date = std::array<std::uint8_t, 6>;  // years since 1900, month, day, hour, minute, second

// Directory sectors for the root and each folder; kData is the first sector of file contents, and
// MANY's directory spans kManySectors sectors (50 × 2048 = 102,400 bytes) to hold the records of
// its 2000 files.
constexpr std::uint32_t kRoot = 20, kDocs = 21, kMusic = 22, kSub = 23, kMany = 24, kManySectors = 50, kData = 100;
constexpr int kManyFiles = 2000;
// Decoded through the layout above: 126 years after 1900 gives 2026, so the default stamp reads
// 2026-01-16 12:34:56, which the first row check expects as "2026-01-16 12:34".
constexpr Date kDefaultDate = {126, 1, 16, 12, 34, 56};

// The flag byte is 2 for a directory and 0 for a file; the six date bytes are copied in after the
// aggregate is built because an array member cannot be set from a std::array in the braced list.
RecordSpec record(const std::string& id, std::uint32_t extent, std::uint32_t size, bool dir, Date date = kDefaultDate) {
    RecordSpec r{id, extent, size, std::uint8_t(dir ? 2 : 0), {}};
    std::copy(date.begin(), date.end(), r.date);
    return r;
}

// Each ISO 9660 directory starts with a self entry named by a single 0 byte and a parent entry
// named by a single 1 byte, so these two go in front of the listed children; the root passes
// itself as its own parent.
std::vector<RecordSpec> dirRecords(std::uint32_t self, std::uint32_t parent, std::uint32_t size,
                                   std::vector<RecordSpec> children) {
    children.insert(children.begin(), {record(std::string(1, '\0'), self, size, true),
                                       record(std::string(1, '\1'), parent, 2048, true)});
    return children;
}

// \A.TXT  \B.DAT  \DOCS\README.TXT  \DOCS\NOTES.TXT  \DOCS\SUB\DEEP.TXT
// \MANY\F0000.DAT ... (2000 empty files)  \MUSIC\SONG.MP3
orv::test::Bytes makeImage() {
    orv::test::IsoBuilder b(kData + 10);
    const std::uint32_t manySize = kManySectors * 2048;
    // Volume descriptors begin at sector 16 in ISO 9660; type 1 is the primary descriptor, whose
    // root record points at kRoot, and sector 17 closes the descriptor set.
    b.Descriptor(16, 1, record(std::string(1, '\0'), kRoot, 2048, true));
    b.Terminator(17);
    // Children are given in name order, and the dates are chosen for the date filter and time
    // sort: B.DAT is 1920-05-01 08:00, DOCS 2025-03-03 03:03, MUSIC 2010-07-07 07:07, and A.TXT
    // and MANY take the 2026 default.
    b.Directory(kRoot, dirRecords(kRoot, kRoot, 2048,
                                  {record("A.TXT;1", kData, 5000, false),
                                   record("B.DAT;1", kData + 3, 100, false, {120, 5, 1, 8, 0, 0}),
                                   record("DOCS", kDocs, 2048, true, {125, 3, 3, 3, 3, 0}),
                                   record("MANY", kMany, manySize, true),
                                   record("MUSIC", kMusic, 2048, true, {110, 7, 7, 7, 7, 0})}));
    // A.TXT is 5000 bytes, which fills three sectors (kData to kData + 2), so the next content
    // starts at kData + 3.
    b.Directory(kDocs, dirRecords(kDocs, kRoot, 2048,
                                  {record("NOTES.TXT;1", kData + 4, 11, false),
                                   record("README.TXT;1", kData + 5, 7, false),
                                   record("SUB", kSub, 2048, true)}));
    b.Directory(kSub, dirRecords(kSub, kDocs, 2048, {record("DEEP.TXT;1", kData + 6, 4, false)}));
    b.Directory(kMusic, dirRecords(kMusic, kRoot, 2048, {record("SONG.MP3;1", kData + 7, 1024, false)}));
    std::vector<RecordSpec> many;
    for (int i = 0; i < kManyFiles; ++i)
        many.push_back(record(QStringLiteral("F%1.DAT;1").arg(i, 4, 10, QLatin1Char('0')).toStdString(), 0, 0, false));
    b.Directory(kMany, dirRecords(kMany, kRoot, manySize, many));
    // "HELLO" across the first sector border of A.TXT.
    auto put = [&](std::uint32_t sector, std::size_t offset, const std::string& text) {
        // The absolute byte position is sector × 2048 + offset.
        b.Put(std::size_t(sector) * 2048 + offset, std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    // The nine bytes start two bytes before the end of A.TXT's first sector, so the "xx" prefix
    // sits at file bytes 2046–2047 and "HELLO" at 2048–2052.
    put(kData, 2046, "xxHELLOxx");
    put(kData + 3, 0, "binary");
    // Lowercase "hello" here and uppercase "HELLO" in A.TXT both match the text row, so that
    // content search ignores case.
    put(kData + 4, 0, "hello again");
    put(kData + 5, 0, "read me");
    put(kData + 6, 0, "deep");
    return b.image();
}

// "NAME|LOCATION" per row, in row order.
QStringList rows(const TISOMakerSearch& w) {
    QStringList out;
    const SearchResultModel* m = w.resultModel();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, SearchResultModel::NameColumn).data().toString() + QLatin1Char('|') +
                   m->index(r, SearchResultModel::LocationColumn).data().toString();
    return out;
}

QStringList names(const TISOMakerSearch& w) {
    QStringList out;
    // Keeps only the part before the first '|', the name column.
    for (const QString& r : rows(w)) out << r.section(QLatin1Char('|'), 0, 0);
    return out;
}

QString status(const TISOMakerSearch& w) {
    return w.findChild<QStatusBar*>(QStringLiteral("StatusBar1"))->currentMessage();
}

QString foundText(int n) { return QStringLiteral("Found %1 files or directories").arg(n); }

// The cast assumes the named child is a directory; callers pass only directory names.
VeltoISONodeTree* dirAt(VeltoISONodeTree* from, const char* name) {
    return static_cast<VeltoISONodeTree*>(from->FindChild(name));
}

}  // namespace

class SearchFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls init before every test function and every data row, so each row's error list
    // starts empty.
    void init() { m_errors.clear(); }
    void findsRows_data();
    void findsRows();
    void sortsByHeaderClicks_data();
    void sortsByHeaderClicks();
    void editsReachEveryWindow();
    void stopEndsARunningSearch();
    void searchCommandStartsAt_data();
    void searchCommandStartsAt();

private:
    // Returns null when the image fails to open; callers check it with QVERIFY before using the
    // form.
    std::unique_ptr<TISOMakerForm> openForm();
    // Starts the search and lets it run to its end.
    static void runToEnd(TISOMakerSearch& w);

    // Holds both the settings file and the image; QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_image;
    QStringList m_errors;
};

void SearchFormTest::initTestCase() {
    // Test mode and the INI path inside the temporary directory keep the window's saved settings
    // away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvantaSearchTest"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
    m_image = m_dir.filePath(QStringLiteral("search.iso"));
    // The image is written once, and each test opens a fresh form from it, so deletions and moves
    // in one test do not reach the next.
    orv::test::WriteFile(m_image.toStdString(), makeImage());
}

std::unique_ptr<TISOMakerForm> SearchFormTest::openForm() {
    auto form = std::make_unique<TISOMakerForm>();
    // These hooks replace the dialogs so nothing blocks offscreen: errors are collected for the
    // final emptiness check, save and overwrite prompts are answered No, and the save name is
    // empty.
    form->showError = [this](const QString& text) { m_errors << text; };
    form->askSave = [](const QString&) { return QMessageBox::No; };
    form->askOverwrite = [](const QString&) { return orv::isodoc::OverwriteAnswer::No; };
    form->askSaveName = [] { return QString(); };
    if (!form->openImage(m_image)) return nullptr;
    return form;
}

void SearchFormTest::runToEnd(TISOMakerSearch& w) {
    w.start();
    // The QTRY macro keeps processing events while it polls, so reports the search posts to the
    // window are delivered; the 60-second limit covers the walk over the 2000-file folder.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isRunning(), 60000);
}

void SearchFormTest::findsRows_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("subfolders");
    QTest::addColumn<QDateTime>("after");  // invalid: no limit
    QTest::addColumn<QStringList>("expected");
    // Expected order is the start directory's matches first, then each folder's matches one level
    // deeper: root, then DOCS, then DOCS\SUB.
    const QStringList txt{"A.TXT|\\", "NOTES.TXT|\\DOCS", "README.TXT|\\DOCS", "DEEP.TXT|\\DOCS\\SUB"};
    // Names are shown without the ";1" suffix, and the lowercase pattern matches the uppercase
    // names; the F*.DAT files do not match.
    QTest::newRow("*.txt, children before deeper levels") << "" << "*.txt" << "" << true << QDateTime() << txt;
    QTest::newRow("without sub folders") << "" << "*.TXT" << "" << false << QDateTime() << QStringList{"A.TXT|\\"};
    // Five question marks match exactly five characters: NOTES matches, README has six and DEEP
    // has four.
    QTest::newRow("? is one character") << "DOCS" << "?????.TXT" << "" << true << QDateTime()
                                         << QStringList{"NOTES.TXT|\\DOCS"};
    QTest::newRow("text across a sector border, no directories") << "" << "" << "hello" << true << QDateTime()
                                                                  << QStringList{"A.TXT|\\", "NOTES.TXT|\\DOCS"};
    // An empty pattern matches directories too, so SUB is listed after the DOCS files and DEEP.TXT
    // follows at the next level.
    QTest::newRow("empty pattern: everything below the start") << "DOCS" << "" << "" << true << QDateTime()
        << QStringList{"NOTES.TXT|\\DOCS", "README.TXT|\\DOCS", "SUB|\\DOCS", "DEEP.TXT|\\DOCS\\SUB"};
    // Against 2025-03-03 03:03: A.TXT and MANY (2026) pass, DOCS passes because its stamp equals
    // the limit, and B.DAT (1920) and MUSIC (2010) are excluded; with subfolders off only root
    // children count.
    QTest::newRow("date after, inclusive") << "" << "" << "" << false << QDateTime(QDate(2025, 3, 3), QTime(3, 3))
                                           << QStringList{"A.TXT|\\", "DOCS|\\", "MANY|\\"};
}

void SearchFormTest::findsRows() {
    QFETCH(QString, start);
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, subfolders);
    QFETCH(QDateTime, after);
    QFETCH(QStringList, expected);
    auto form = openForm();
    QVERIFY(form);
    VeltoISONodeTree* dir = form->document().root.get();
    if (!start.isEmpty()) dir = dirAt(dir, start.toLatin1().constData());
    TISOMakerSearch* w = form->openSearch(dir);
    QCOMPARE(w->windowTitle(), QStringLiteral("Search ..."));
    // The path field shows "\" for the root, otherwise a backslash followed by the start name.
    QCOMPARE(Control<QLineEdit>(*w, "ISOSearchPath")->text(), start.isEmpty() ? QStringLiteral("\\") : "\\" + start);
    QVERIFY(!w->isExpanded());
    Control<QLineEdit>(*w, "NameEdit")->setText(pattern);
    Control<QLineEdit>(*w, "TextEdit")->setText(text);
    Control<QCheckBox>(*w, "SubFoldCheckBox")->setChecked(subfolders);
    if (after.isValid()) {
        Control<QCheckBox>(*w, "AfterDateCheckBox")->setChecked(true);
        Control<QDateTimeEdit>(*w, "AfterDate")->setDateTime(after);
    }
    runToEnd(*w);
    // The window opens collapsed and shows its result area once a search has run.
    QVERIFY(w->isExpanded());
    QCOMPARE(rows(*w), expected);
    QCOMPARE(status(*w), foundText(expected.size()));
    QVERIFY(Control<QPushButton>(*w, "StartBitBtn")->isEnabled());
    QVERIFY(!Control<QPushButton>(*w, "StopBitBtn")->isEnabled());

    // The other columns of the first row, as the main window's list shows them.
    const SearchResultModel* m = w->resultModel();
    // The first row's size, type and time must match the main window's formatting helpers, so both
    // lists show the same node identically.
    VeltoISONodeObject* node = m->nodeAt(0);
    FileTypeCache types;
    auto cell = [&](int column) { return m->index(0, column).data().toString(); };
    QCOMPARE(cell(SearchResultModel::SizeColumn), node->IsDirectory() ? QString() : GroupThousands(node->size));
    QCOMPARE(cell(SearchResultModel::TypeColumn),
             node->IsDirectory() ? QStringLiteral("Directory") : types.typeName(*node));
    QCOMPARE(cell(SearchResultModel::TimeColumn), QString::fromStdString(node->DateText()));
    // Only this row has A.TXT first: 5000 bytes group as "5,000" and the default date reads as
    // 2026.
    if (QTest::currentDataTag() == QByteArray("*.txt, children before deeper levels")) {
        QCOMPARE(cell(SearchResultModel::SizeColumn), QStringLiteral("5,000"));
        QCOMPARE(cell(SearchResultModel::TimeColumn), QStringLiteral("2026-01-16 12:34"));
        SaveScreenshot(*w, "search-window");
    }
    QVERIFY(m_errors.isEmpty());

    // Reset clears rows, pattern and the after-date box, and turns the subfolder box back on even
    // for the rows that had it off.
    Control<QPushButton>(*w, "ResetBitBtn")->click();
    QVERIFY(!w->isExpanded());
    if (QTest::currentDataTag() == QByteArray("date after, inclusive")) SaveScreenshot(*w, "search-window-collapsed");
    QCOMPARE(m->rowCount(), 0);
    QVERIFY(Control<QLineEdit>(*w, "NameEdit")->text().isEmpty());
    QVERIFY(!Control<QCheckBox>(*w, "AfterDateCheckBox")->isChecked());
    QVERIFY(Control<QCheckBox>(*w, "SubFoldCheckBox")->isChecked());
}

void SearchFormTest::sortsByHeaderClicks_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("expected");
    using C = SearchResultModel::Column;
    // With no header click the rows keep the order of the root's children.
    QTest::newRow("nothing clicked: child order") << QList<int>{}
                                                  << QStringList{"A.TXT", "B.DAT", "DOCS", "MANY", "MUSIC"};
    // Directories come first, then files, each group by name; a second click reverses the whole
    // order, so files come first.
    QTest::newRow("name") << QList<int>{C::NameColumn} << QStringList{"DOCS", "MANY", "MUSIC", "A.TXT", "B.DAT"};
    QTest::newRow("name twice: files first") << QList<int>{C::NameColumn, C::NameColumn}
                                             << QStringList{"B.DAT", "A.TXT", "MUSIC", "MANY", "DOCS"};
    // Within each group rows go by byte size ascending: DOCS and MUSIC (2048) before MANY
    // (102,400), then B.DAT (100) before A.TXT (5000).
    QTest::newRow("size by bytes") << QList<int>{C::SizeColumn}
                                   << QStringList{"DOCS", "MUSIC", "MANY", "B.DAT", "A.TXT"};
    // Only the last click counts; by time the directories go MUSIC (2010), DOCS (2025), MANY
    // (2026), then the files B.DAT (1920) and A.TXT (2026).
    QTest::newRow("name, then time") << QList<int>{C::NameColumn, C::TimeColumn}
                                     << QStringList{"MUSIC", "DOCS", "MANY", "B.DAT", "A.TXT"};
}

void SearchFormTest::sortsByHeaderClicks() {
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, expected);
    auto form = openForm();
    QVERIFY(form);
    TISOMakerSearch* w = form->openSearch(form->document().root.get());
    // With subfolders off only the root's five children are found, which keeps the expected lists
    // short.
    Control<QCheckBox>(*w, "SubFoldCheckBox")->setChecked(false);
    runToEnd(*w);
    QHeaderView* header = w->resultView()->header();
    // Each click lands 10 pixels into the column's section, halfway down the header, which the
    // header treats as a sort request.
    for (int column : clicks)
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    QCOMPARE(names(*w), expected);
    // A new search forgets the sort column.
    runToEnd(*w);
    // The model reports -1 when no sort column is set, and rows return to child order.
    QCOMPARE(w->resultModel()->sortColumn(), -1);
    QCOMPARE(names(*w), (QStringList{"A.TXT", "B.DAT", "DOCS", "MANY", "MUSIC"}));
}

void SearchFormTest::editsReachEveryWindow() {
    auto form = openForm();
    QVERIFY(form);
    VeltoISONodeTree* root = form->document().root.get();
    VeltoISONodeTree* docs = dirAt(root, "DOCS");
    TISOMakerSearch* all = form->openSearch(root);
    TISOMakerSearch* inDocs = form->openSearch(docs);
    QCOMPARE(form->searchForms().size(), std::size_t(2));

    // The main window deletes a found directory while both searches run.
    for (TISOMakerSearch* w : {all, inDocs}) {
        w->start();
        QVERIFY(w->isRunning());
    }
    // Deleting SUB stops both running searches and removes the SUB and DEEP.TXT rows from each.
    form->deleteNodes({docs->FindChild("SUB")});
    QVERIFY(!docs->FindChild("SUB"));
    for (TISOMakerSearch* w : {all, inDocs}) {
        QVERIFY(!w->isRunning());
        QVERIFY(!names(*w).contains("SUB") && !names(*w).contains("DEEP.TXT"));
        QVERIFY(status(*w).startsWith(QLatin1String("Found ")));  // counted before the rows went
        QVERIFY(Control<QPushButton>(*w, "StartBitBtn")->isEnabled());
    }
    QCoreApplication::processEvents();  // the walks' own end reports come late and change nothing
    QVERIFY(!all->isRunning() && !inDocs->isRunning());

    for (TISOMakerSearch* w : {all, inDocs}) runToEnd(*w);
    // 5 root children + 2000 MANY files + SONG.MP3 + NOTES.TXT and README.TXT gives 2008 rows, now
    // that SUB and DEEP.TXT are gone.
    QCOMPARE(all->resultModel()->rowCount(), 5 + kManyFiles + 1 + 2);
    QCOMPARE(rows(*inDocs), (QStringList{"NOTES.TXT|\\DOCS", "README.TXT|\\DOCS"}));

    // Delete in one search window: the row goes from both, the rest stays.
    const int notes = names(*all).indexOf("NOTES.TXT");
    // Selects the whole NOTES.TXT row so deleteRows acts on that node only.
    all->resultView()->selectionModel()->select(all->resultModel()->index(notes, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Deleting from a search window removes the node from the document, and the other window drops
    // its row too.
    all->deleteRows();
    QVERIFY(!docs->FindChild("NOTES.TXT"));
    QCOMPARE(rows(*inDocs), QStringList{"README.TXT|\\DOCS"});
    QVERIFY(!names(*all).contains("NOTES.TXT") && names(*all).contains("README.TXT"));

    // Rows dragged onto a directory of the main window move there; the moved rows go.
    const int readme = names(*all).indexOf("README.TXT");
    // Qt's mimeData returns a new object owned by the caller, hence the unique_ptr.
    std::unique_ptr<QMimeData> drag(all->resultModel()->mimeData({all->resultModel()->index(readme, 0)}));
    IsoListModel* list = form->listModel();
    // Finds the MUSIC row of the root list the main window shows; it stays -1 if absent.
    int music = -1;
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->nodeAt(r)->name == "MUSIC") music = r;
    // Row and column -1 with an item index as parent means a drop onto that item, here the MUSIC
    // directory.
    QVERIFY(list->dropMimeData(drag.get(), Qt::MoveAction, -1, -1, list->index(music, 0)));
    // Polled because the move may finish after the drop call returns.
    QTRY_VERIFY(dirAt(root, "MUSIC")->FindChild("README.TXT"));
    QCOMPARE(rows(*inDocs), QStringList());
    QVERIFY(!names(*all).contains("README.TXT"));

    // A start directory that is deleted gives way to its parent.
    form->deleteNodes({docs});
    // The start directory falls back to the deleted folder's parent, the root.
    QCOMPARE(Control<QLineEdit>(*inDocs, "ISOSearchPath")->text(), QStringLiteral("\\"));
    QVERIFY(!names(*all).contains("DOCS"));

    // A new document empties every window; a search then walks the new one.
    QVERIFY(form->newImage());
    QCOMPARE(all->resultModel()->rowCount(), 0);
    runToEnd(*all);
    // The new document has no entries, so the walk finds 0.
    QCOMPARE(status(*all), foundText(0));

    inDocs->close();
    // Polled because the window leaves the form's list only after its close is processed.
    QTRY_COMPARE(form->searchForms().size(), std::size_t(1));
    QVERIFY(m_errors.isEmpty());
}

void SearchFormTest::stopEndsARunningSearch() {
    auto form = openForm();
    QVERIFY(form);
    TISOMakerSearch* w = form->openSearch(form->document().root.get());
    w->start();
    QVERIFY(w->isRunning());
    // While running, Start and Browse are disabled so the start directory and search cannot change
    // mid-walk.
    QVERIFY(!Control<QPushButton>(*w, "StartBitBtn")->isEnabled());
    QVERIFY(!Control<QPushButton>(*w, "BrowseBitBtn")->isEnabled());
    QVERIFY(!w->close());  // refused while the search runs
    Control<QPushButton>(*w, "StopBitBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), 60000);
    // The rows found so far stay and are counted.
    QVERIFY(w->resultModel()->rowCount() <= 5 + kManyFiles + 5);
    QCOMPARE(status(*w), foundText(w->resultModel()->rowCount()));
    QVERIFY(Control<QPushButton>(*w, "StartBitBtn")->isEnabled());
    QVERIFY(!Control<QPushButton>(*w, "StopBitBtn")->isEnabled());

    // "Browser ..." sets the start directory and its path.
    w->chooseDirectory = [&](VeltoISONodeTree*) { return dirAt(form->document().root.get(), "MUSIC"); };
    Control<QPushButton>(*w, "BrowseBitBtn")->click();
    QCOMPARE(Control<QLineEdit>(*w, "ISOSearchPath")->text(), QStringLiteral("\\MUSIC"));
    runToEnd(*w);
    QCOMPARE(rows(*w), QStringList{"SONG.MP3|\\MUSIC"});
    // Closing succeeds once no search is running.
    QVERIFY(w->close());
}

void SearchFormTest::searchCommandStartsAt_data() {
    QTest::addColumn<QString>("selected");  // a row of the root's list, "" for none
    QTest::addColumn<QString>("path");      // of the new window, "" for no window
    QTest::newRow("no row: the shown directory") << "" << "\\";
    QTest::newRow("a directory row") << "DOCS" << "\\DOCS";
    // A selected file makes the search start in the folder holding it, here the root.
    QTest::newRow("a file row: its folder") << "A.TXT" << "\\";
}

void SearchFormTest::searchCommandStartsAt() {
    QFETCH(QString, selected);
    QFETCH(QString, path);
    auto form = openForm();
    QVERIFY(form);
    IsoListModel* list = form->listModel();
    // Selects the row whose node name equals the data row's name before the command runs.
    for (int r = 0; r < list->rowCount(); ++r)
        if (QString::fromStdString(list->nodeAt(r)->name) == selected)
            form->listView()->selectionModel()->select(list->index(r, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto* search = form->findChild<QAction*>(QStringLiteral("Search"));
    QVERIFY(search);
    QCOMPARE(search->text(), QStringLiteral("Search ..."));
    search->trigger();
    // Every data row gives a path, so each expects exactly one new window.
    QCOMPARE(form->searchForms().size(), std::size_t(path.isEmpty() ? 0 : 1));
    if (!path.isEmpty()) QCOMPARE(Control<QLineEdit>(*form->searchForms().front(), "ISOSearchPath")->text(), path);
}

QTEST_MAIN(SearchFormTest)
#include "SearchFormTest.moc"
