// The Video CD page of the main window, driven offscreen: new documents,
// MPEG files added (by command and by a drop), the track list's columns,
// saving as BIN + cue sheet and opening that image again, deleting and
// extracting tracks, and the question when an opened image is a Video CD.

#include <QAction>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "UiKit.h"
#include "ui/IsoModels.h"
#include "ui/TISOMakerForm.h"
#include "ui/VcdPage.h"

using namespace orv::ui;
using orv::vcd::VcdKind;

namespace {

// A short MPEG made by ffmpeg for one of its Video CD targets.
bool MakeMpeg(const QString& target, const QString& path) {
    // Makes a one-second 352x288, 25 fps test pattern with a sine tone and lets ffmpeg's -target
    // encode it for the given disc type.
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=duration=1:size=352x288:rate=25"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=1"),
             QStringLiteral("-target"), target, path});
    // A timeout after 120 s, a crash or a non-zero exit all count as failure.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A file that cannot be opened reads as an empty array, so comparing two missing files succeeds.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The main window with its questions answered by the test.
struct Window {
    TISOMakerForm form;
    // Every error the window would show is kept here, so tests check how many there were and what
    // they said.
    QStringList errors;
    QStringList questions;
    // The answer given when an opened image turns out to be a Video CD; each question asked is
    // recorded in questions.
    bool loadAsVcd = true;
    // Every prompt is replaced by a callback so no dialog can block the offscreen run; the save
    // question answers No, so leaving an unsaved document discards it.
    Window() {
        form.showError = [this](const QString& text) { errors << text; };
        form.showInfo = [](const QString&) {};
        form.askSave = [](const QString&) { return QMessageBox::No; };
        form.vcdPage()->askLoadAsVcd = [this](const QString& q) {
            questions << q;
            return loadAsVcd;
        };
        form.vcdPage()->showInfo = [](const QString&) {};
    }
    VcdPage& page() { return *form.vcdPage(); }
    int rows() { return page().trackModel()->rowCount(); }
    QString cell(int row, int column) { return page().trackModel()->cellText(row, column); }
    // ClearAndSelect with Rows replaces any earlier selection with the whole row, which is what
    // deleteSelection and extractSelection act on.
    void selectRow(int row) {
        QTreeView* v = page().trackView();
        v->selectionModel()->select(v->model()->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

}  // namespace

// Slots share the clips made in initTestCase and the images savedImage caches by name; every other
// state lives in a fresh Window per slot.
class VcdPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void newDocumentsShowThePage_data();
    void newDocumentsShowThePage();
    void addedFileFillsItsRow_data();
    void addedFileFillsItsRow();
    void refusedFilesAreNamed();
    void droppedFilesAreAdded();
    void scanningWindowShowsItsFiles();
    void cancelledScanAddsNothing();
    void saveWithoutTracksIsRefused();
    void saveWritesBinAndCueAndReopens();
    void failedSaveLeavesNothing();
    void unsavedTracksAreAskedAbout();
    void burnCommandFollowsTheTracks();
    void openedImageIsOfferedAsVideoCd();
    void deleteRemovesTheRow();
    void extractWritesTheTrack();
    void screenshot();

private:
    QTemporaryDir m_dir;
    QString m_vcdMpeg, m_svcdMpeg;
    // Saves one track of the VCD fixture; the cue sheet's path.
    QString savedImage(const QString& name);
};

// The pal-vcd clip feeds the Video CD tests and the pal-svcd clip the Super Video CD ones; without
// ffmpeg every slot is skipped.
void VcdPageTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) QSKIP("ffmpeg is not installed");
    m_vcdMpeg = m_dir.filePath(QStringLiteral("clip.mpg"));
    m_svcdMpeg = m_dir.filePath(QStringLiteral("clip2.mpg"));
    QVERIFY(MakeMpeg(QStringLiteral("pal-vcd"), m_vcdMpeg));
    QVERIFY(MakeMpeg(QStringLiteral("pal-svcd"), m_svcdMpeg));
}

// The kind goes in as an int because the row holds it as a plain column value and compares it with
// the document's Kind cast the same way.
void VcdPageTest::newDocumentsShowThePage_data() {
    QTest::addColumn<QString>("actionName");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("trackFolder");
    QTest::newRow("Video CD") << "NewVCDImage" << "Video CD image" << int(VcdKind::Vcd20) << "MPEGAV";
    QTest::newRow("Super Video CD") << "NewSVCDImage" << "Super Video CD Image" << int(VcdKind::Svcd) << "MPEG2";
}

// The action is found by object name and triggered like a menu click, then the page, the empty
// track list, the five column headers and the kind's own track folder are checked.
void VcdPageTest::newDocumentsShowThePage() {
    QFETCH(QString, actionName);
    QFETCH(QString, caption);
    QFETCH(int, kind);
    QFETCH(QString, trackFolder);
    Window w;
    auto* action = w.form.findChild<QAction*>(actionName);
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    action->trigger();
    QCOMPARE(w.form.pageKind(), TISOMakerForm::PageKind::Vcd);
    QVERIFY(w.page().document());
    QCOMPARE(int(w.page().document()->Kind()), kind);
    QCOMPARE(w.rows(), 0);
    QCOMPARE(w.form.windowTitle(), QStringLiteral("Orvanta Maker - New image file"));
    const QStringList headers = {"Track", "Title", "Duration", "Pause", "Size"};
    for (int c = 0; c < headers.size(); ++c)
        QCOMPARE(w.page().trackModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
    // The disc's folders are shown above the track list.
    bool found = false;
    for (const auto& child : w.page().document()->root->Children())
        found |= QString::fromStdString(child->name) == trackFolder;
    QVERIFY(found);
    // The folder list above the tracks shows one row per child of the document's root.
    QCOMPARE(w.page().listView()->model()->rowCount(), int(w.page().document()->root->Children().size()));
    // Back to a data image: the page lets its document go.
    QVERIFY(w.form.newImage());
    QCOMPARE(w.form.pageKind(), TISOMakerForm::PageKind::Data);
    QVERIFY(!w.page().document());
}

// Each disc type has its own picture size in the Size column: 352 x 288 for a Video CD and 480 x
// 576 for a Super Video CD.
void VcdPageTest::addedFileFillsItsRow_data() {
    QTest::addColumn<bool>("super");
    QTest::addColumn<QString>("size");
    QTest::newRow("Video CD") << false << "352 x 288";
    QTest::newRow("Super Video CD") << true << "480 x 576";
}

void VcdPageTest::addedFileFillsItsRow() {
    QFETCH(bool, super);
    QFETCH(QString, size);
    Window w;
    QVERIFY(w.form.newVcdImage(super));
    const QString file = super ? m_svcdMpeg : m_vcdMpeg;
    // The file dialog is replaced so the add command takes exactly this one file.
    w.page().askVideoFiles = [file] { return QStringList {file}; };
    w.page().addFilesCommand();
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    QCOMPARE(w.rows(), 1);
    QCOMPARE(w.cell(0, VcdTrackModel::TrackColumn), QStringLiteral("1"));
    QCOMPARE(w.cell(0, VcdTrackModel::TitleColumn), QFileInfo(file).fileName());
    const QString duration = w.cell(0, VcdTrackModel::DurationColumn);
    // Accepts any length from 00:00.00 to 00:01.99, with two digits after the point.
    QVERIFY2(QRegularExpression(QStringLiteral("^00:0[01]\\.\\d\\d$")).match(duration).hasMatch(),
             qPrintable(duration));
    // Every new track gets the same default pause of 00:02.02.
    QCOMPARE(w.cell(0, VcdTrackModel::PauseColumn), QStringLiteral("00:02.02"));
    QCOMPARE(w.cell(0, VcdTrackModel::SizeColumn), size);
    // The track file appeared in the tree, and the title carries the mark.
    QVERIFY(w.page().document()->TrackNode(0));
    // Without refreshStatus neither the '*' on the title nor the track count in the status panel
    // would be updated.
    w.form.refreshStatus();
    QVERIFY(w.form.windowTitle().endsWith(QLatin1Char('*')));
    QVERIFY(w.form.findChild<QLabel*>(QStringLiteral("StatusPanel0"))->text().startsWith(QStringLiteral("1 track")));
}

// Each case runs in a fresh window: a text file is read and refused as no Video CD stream, and a
// missing file cannot be opened.
void VcdPageTest::refusedFilesAreNamed() {
    struct Case {
        const char* name;
        QByteArray bytes;  // empty: the file does not exist
        const char* message;
    };
    const Case cases[] = {
        {"notes.txt", QByteArray("this is no MPEG stream at all\n").repeated(100), "is invalid VCD file"},
        {"missing.mpg", QByteArray(), "Can't open"},
    };
    for (const Case& c : cases) {
        Window w;
        QVERIFY(w.form.newVcdImage(false));
        const QString path = m_dir.filePath(QString::fromLatin1(c.name));
        // An empty byte array means the file is never written, which is how the missing-file case
        // is made.
        if (!c.bytes.isEmpty()) orv::test::WriteLocalFile(path, c.bytes);
        // The second file is not reached once the first is refused.
        w.page().addFiles({path, m_vcdMpeg});
        QCOMPARE(w.rows(), 0);
        QCOMPARE(w.errors.size(), 1);
        QVERIFY2(w.errors[0].contains(QString::fromLatin1(c.message)), qPrintable(w.errors[0]));
        QVERIFY(w.errors[0].contains(path));
    }
}

void VcdPageTest::droppedFilesAreAdded() {
    Window w;
    QVERIFY(w.form.newVcdImage(false));
    QMimeData data;
    // The drop carries one clip and one folder; the folder is passed over and the clip alone
    // becomes a track.
    data.setUrls({QUrl::fromLocalFile(m_vcdMpeg), QUrl::fromLocalFile(m_dir.path())});
    VcdTrackModel* model = w.page().trackModel();
    QVERIFY(model->canDropMimeData(&data, Qt::CopyAction, -1, -1, {}));
    QVERIFY(model->dropMimeData(&data, Qt::CopyAction, -1, -1, {}));
    // The drop only starts the scan, so the row appears later and QTRY_COMPARE keeps the event
    // loop running until it does.
    QTRY_COMPARE(w.rows(), 1);  // the scan runs once the drop has returned
    QCOMPARE(w.cell(0, VcdTrackModel::TitleColumn), QStringLiteral("clip.mpg"));
    // Only local files count: a folder alone is no drop.
    QMimeData folderOnly;
    folderOnly.setUrls({QUrl::fromLocalFile(m_dir.path())});
    QVERIFY(!model->canDropMimeData(&folderOnly, Qt::CopyAction, -1, -1, {}));
}

void VcdPageTest::scanningWindowShowsItsFiles() {
    TVeltoVCDControl doc(VcdKind::Vcd20);
    // Given a file list, the dialog scans each file into the document and closes itself when it is
    // done.
    TVCDTrackAddForm scan(doc, {m_vcdMpeg, m_svcdMpeg});
    QCOMPARE(scan.windowTitle(), QStringLiteral("Scanning ..."));
    scan.exec();
    QCOMPARE(scan.resultCode(), 0);
    QCOMPARE(int(doc.SourceCount()), 2);
    // After both files the status names the last file scanned, while the files label reads "1/2
    // file(s)".
    QCOMPARE(orv::test::LabelText(scan, "TrackStatusLabel"), QStringLiteral("Scanning %1").arg(m_svcdMpeg));
    QCOMPARE(orv::test::LabelText(scan, "FilesLabel"), QStringLiteral("1/2 file(s)"));
    QCOMPARE(orv::test::Control<QProgressBar>(scan, "TrackScanGauge")->value(), 100);
    QCOMPARE(orv::test::Control<QProgressBar>(scan, "FileGauge")->maximum(), 2);
    // The tracks of an image report their scans through the document.
    const QString cue = savedImage(QStringLiteral("scanned"));
    QVERIFY(!cue.isEmpty());
    TVeltoVCDControl opened;
    // This form takes a track count and a callback; the callback opens the image and the tracks
    // report their progress through the document to the form.
    TVCDTrackAddForm tracks(opened, 1, [&] { return opened.OpenImage(cue.toStdString()); });
    tracks.exec();
    QCOMPARE(tracks.resultCode(), 0);
    QCOMPARE(int(opened.SourceCount()), 1);
    QCOMPARE(orv::test::LabelText(tracks, "TrackStatusLabel"), QStringLiteral("Scanning track 1"));
}

void VcdPageTest::cancelledScanAddsNothing() {
    TVeltoVCDControl doc(VcdKind::Vcd20);
    TVCDTrackAddForm scan(doc, {m_vcdMpeg, m_vcdMpeg});
    // Cancel is clicked before exec, so the scan stops before the first file and its index stays
    // at 0.
    orv::test::Control<QPushButton>(scan, "CancelBtn")->click();
    scan.exec();
    QCOMPARE(scan.resultCode(), int(orv::vcd::MpegResult::Cancelled));
    QCOMPARE(scan.index(), 0);
    QCOMPARE(int(doc.SourceCount()), 0);
    // Opening an image stops as well, and keeps nothing of it.
    const QString cue = savedImage(QStringLiteral("scanned"));
    TVeltoVCDControl opened;
    TVCDTrackAddForm tracks(opened, 1, [&] { return opened.OpenImage(cue.toStdString()); });
    orv::test::Control<QPushButton>(tracks, "CancelBtn")->click();
    tracks.exec();
    // For an image the cancel shows both as wasCancelled and as result code 1, and the document
    // keeps no source.
    QVERIFY(tracks.wasCancelled());
    QCOMPARE(tracks.resultCode(), 1);
    QCOMPARE(int(opened.SourceCount()), 0);
}

void VcdPageTest::saveWithoutTracksIsRefused() {
    Window w;
    QVERIFY(w.form.newVcdImage(false));
    bool asked = false;
    // The save name is never asked for: the refusal comes first, and no cue sheet is written.
    w.page().askSaveName = [&] {
        asked = true;
        return m_dir.filePath(QStringLiteral("never.cue"));
    };
    QVERIFY(!w.form.saveAs());
    QVERIFY(!asked);
    QCOMPARE(w.errors, QStringList {QStringLiteral("There is no track in the video image file!")});
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never.cue"))));
}

// A cue sheet already saved under this name is reused, so slots asking for the same name share one
// save; an empty string means the new image or its save failed.
QString VcdPageTest::savedImage(const QString& name) {
    const QString cue = m_dir.filePath(name + QStringLiteral(".cue"));
    if (QFileInfo::exists(cue)) return cue;
    Window w;
    if (!w.form.newVcdImage(false)) return {};
    w.page().addFiles({m_vcdMpeg});
    w.page().askSaveName = [cue] { return cue; };
    return w.form.save() ? cue : QString();
}

void VcdPageTest::saveWritesBinAndCueAndReopens() {
    Window w;
    QVERIFY(w.form.newVcdImage(false));
    w.page().addFiles({m_vcdMpeg});
    // Kept to check that the reloaded track has exactly as many packs as the source it came from.
    const std::uint32_t packs = w.page().document()->Source(0)->packCount;
    const QString cue = m_dir.filePath(QStringLiteral("saved.cue"));
    w.page().askSaveName = [cue] { return cue; };
    QVERIFY(w.form.save());  // Save of a Video CD asks for a name like Save As
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    const QString bin = m_dir.filePath(QStringLiteral("saved.bin"));
    QVERIFY(QFileInfo(bin).size() > 0);
    // A BIN of raw sectors is always a whole number of 2352-byte sectors.
    QCOMPARE(QFileInfo(bin).size() % 2352, 0);
    QVERIFY(FileBytes(cue).contains("TRACK 02 MODE2/2352"));
    // The saved image is the document now, its track read from the BIN.
    TVeltoVCDControl* doc = w.page().document();
    QVERIFY(doc);
    QCOMPARE(QString::fromStdString(doc->imageFileName), cue);
    QCOMPARE(int(doc->SourceCount()), 1);
    QVERIFY(doc->Source(0)->IsTrack());
    QCOMPARE(doc->Source(0)->packCount, packs);
    QCOMPARE(w.cell(0, VcdTrackModel::SizeColumn), QStringLiteral("352 x 288"));
    QCOMPARE(w.form.windowTitle(), QStringLiteral("Orvanta Maker - %1").arg(cue));
    QCOMPARE(w.form.reopenList().entries().value(0), cue);
    // Nothing of the temporary names is left beside it.
    const QStringList left = QDir(m_dir.path()).entryList({QStringLiteral(".orvanta-vcd-*")}, QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

void VcdPageTest::failedSaveLeavesNothing() {
    // A folder that is not there, and a BIN name taken by a folder (found only at the end).
    const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
    // out.bin is made as a folder, so a save to blocked/out.cue can only fail when it comes to the
    // BIN.
    QDir().mkpath(blocked + QStringLiteral("/out.bin"));
    const QString targets[] = {m_dir.filePath(QStringLiteral("missing/out.cue")), blocked + QStringLiteral("/out.cue")};
    for (const QString& cue : targets) {
        Window w;
        QVERIFY(w.form.newVcdImage(false));
        w.page().addFiles({m_vcdMpeg});
        // Each failure shows exactly one error and writes no cue sheet, and the document keeps its
        // track and its modified flag.
        QVERIFY(!w.form.saveAs(cue));
        QCOMPARE(w.errors.size(), 1);
        QVERIFY(!QFileInfo::exists(cue));
        // The document is as it was, still to be saved.
        QCOMPARE(w.rows(), 1);
        QVERIFY(w.page().document()->modified);
    }
    // After both failures the blocked folder holds nothing but the out.bin folder made above, so
    // no temporary file was left behind.
    QCOMPARE(QDir(blocked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {QStringLiteral("out.bin")});
}

void VcdPageTest::unsavedTracksAreAskedAbout() {
    Window w;
    QVERIFY(w.form.newVcdImage(false));
    w.page().addFiles({m_vcdMpeg});
    QStringList asked;
    // Cancel to the save question makes newImage return false and keeps the Video CD page with its
    // track; No then lets the data page take over.
    w.form.askSave = [&](const QString& q) {
        asked << q;
        return QMessageBox::Cancel;
    };
    QVERIFY(!w.form.newImage());  // Cancel keeps the Video CD
    QCOMPARE(asked, QStringList {QStringLiteral("Do you want to save new image file?")});
    QCOMPARE(w.form.pageKind(), TISOMakerForm::PageKind::Vcd);
    QCOMPARE(w.rows(), 1);
    w.form.askSave = [](const QString&) { return QMessageBox::No; };
    QVERIFY(w.form.newImage());
    QCOMPARE(w.form.pageKind(), TISOMakerForm::PageKind::Data);
}

void VcdPageTest::burnCommandFollowsTheTracks() {
    Window w;
    QVERIFY(w.form.newVcdImage(true));
    auto* burn = w.page().findChild<QAction*>(QStringLiteral("VCDBurn"));
    QVERIFY(burn);
    QCOMPARE(burn->text(), QStringLiteral("Burn VCD image on the fly ..."));
    // The window offers it, for a document with tracks only.
    QVERIFY(w.page().burnOnTheFly);
    QVERIFY(!burn->isEnabled());
    TVeltoVCDControl* burnt = nullptr;
    w.page().burnOnTheFly = [&](TVeltoVCDControl& doc) { burnt = &doc; };
    w.page().addFiles({m_svcdMpeg});
    QVERIFY(burn->isEnabled());
    burn->trigger();
    QCOMPARE(burnt, w.page().document());
    w.selectRow(0);
    w.page().deleteSelection();
    // Deleting the only track disables the action again, as it was before any track was added.
    QVERIFY(!burn->isEnabled());  // nothing to burn without a track
}

void VcdPageTest::openedImageIsOfferedAsVideoCd() {
    const QString cue = savedImage(QStringLiteral("offered"));
    QVERIFY(!cue.isEmpty());
    // The same saved image is opened twice: declined, it loads as a data image with its file name;
    // accepted, it loads on the Video CD page with one track named AVSEQ01.DAT.
    for (bool accept : {false, true}) {
        Window w;
        w.loadAsVcd = accept;
        QVERIFY(w.form.openImage(cue));
        QCOMPARE(w.questions.size(), 1);
        QVERIFY(w.questions[0].startsWith(QStringLiteral("Orvanta has detected '%1' is a Video-CD image file.").arg(cue)));
        if (!accept) {
            QCOMPARE(w.form.pageKind(), TISOMakerForm::PageKind::Data);
            QCOMPARE(QString::fromStdString(w.form.document().imageFileName), cue);
            continue;
        }
        QCOMPARE(w.form.pageKind(), TISOMakerForm::PageKind::Vcd);
        QCOMPARE(w.page().document()->Kind(), VcdKind::Vcd20);
        QCOMPARE(w.rows(), 1);
        QCOMPARE(w.cell(0, VcdTrackModel::TitleColumn), QStringLiteral("AVSEQ01.DAT"));
        QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
    }
    // A plain data image asks nothing.
    Window plain;
    const QString iso = m_dir.filePath(QStringLiteral("plain.iso"));
    // A data image built from the clip and saved as an ISO raises no Video CD question and stays
    // on the data page.
    plain.form.addPaths({m_vcdMpeg});
    QVERIFY(plain.form.saveAs(iso));
    QVERIFY(plain.questions.isEmpty());
    QCOMPARE(plain.form.pageKind(), TISOMakerForm::PageKind::Data);
}

void VcdPageTest::deleteRemovesTheRow() {
    Window w;
    QVERIFY(w.form.newVcdImage(false));
    // The list shows the track folder, which stays shown while tracks come and go.
    orv::isodoc::VeltoISONodeTree* trackFolder = nullptr;
    for (const auto& child : w.page().document()->root->Children())
        if (child->name == "MPEGAV") trackFolder = static_cast<orv::isodoc::VeltoISONodeTree*>(child.get());
    QVERIFY(trackFolder);
    auto* list = qobject_cast<IsoListModel*>(w.page().listView()->model());
    QVERIFY(list);
    // The list is pointed at the MPEGAV folder before any track exists and must stay there as
    // track files are added and deleted.
    list->setDirectory(trackFolder);
    w.page().addFiles({m_vcdMpeg, m_vcdMpeg, m_svcdMpeg});
    QCOMPARE(w.rows(), 3);
    QCOMPARE(list->directory(), trackFolder);
    QCOMPARE(list->rowCount(), 3);
    QCOMPARE(list->cellText(*list->nodeAt(0), IsoListModel::NameColumn), QStringLiteral("AVSEQ01.DAT"));
    w.selectRow(1);
    // Deleting the middle track renumbers the rest, so clip2.mpg moves from track 3 to track 2 and
    // the third track file goes away.
    w.page().deleteSelection();
    QCOMPARE(w.rows(), 2);
    QCOMPARE(w.cell(1, VcdTrackModel::TrackColumn), QStringLiteral("2"));
    QCOMPARE(w.cell(1, VcdTrackModel::TitleColumn), QStringLiteral("clip2.mpg"));
    // The track files follow the sources.
    QVERIFY(w.page().document()->TrackNode(1));
    QVERIFY(!w.page().document()->TrackNode(2));
    QCOMPARE(list->rowCount(), 2);
    QTreeView* v = w.page().trackView();
    // Selecting rows 0 to 1 at once deletes both remaining tracks in one call.
    v->selectionModel()->select(QItemSelection(v->model()->index(0, 0), v->model()->index(1, 0)),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w.page().deleteSelection();
    QCOMPARE(w.rows(), 0);
    // Nothing is left to save, so nothing is asked on leaving.
    QVERIFY(w.page().confirmDiscard());
}

void VcdPageTest::extractWritesTheTrack() {
    const QString out = m_dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    // A plain source is copied as it is.
    {
        Window w;
        QVERIFY(w.form.newVcdImage(false));
        w.page().addFiles({m_vcdMpeg});
        w.selectRow(0);
        // The callback fills in the folder and its choices, overwrite on and all off, and returns
        // true to go ahead.
        w.page().askExtractFolder = [out](QString& folder, bool& overwrite, bool& all) {
            folder = out;
            overwrite = true;
            all = false;
            return true;
        };
        w.page().extractSelection();
        QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join('\n')));
        // A track added from a plain MPEG is written out byte for byte as AVSEQ01.mpg.
        QCOMPARE(FileBytes(out + QStringLiteral("/AVSEQ01.mpg")), FileBytes(m_vcdMpeg));
    }
    // A track of an image becomes a RIFF/CDXA file; an existing one is kept without overwrite.
    const QString cue = savedImage(QStringLiteral("extracted"));
    QVERIFY(!cue.isEmpty());
    Window w;
    QVERIFY(w.form.openImage(cue));
    QCOMPARE(w.form.pageKind(), TISOMakerForm::PageKind::Vcd);
    const QString image = m_dir.filePath(QStringLiteral("image-out"));
    QDir().mkpath(image);
    QVERIFY(w.page().extractTracks({0}, image, false));
    const QByteArray riff = FileBytes(image + QStringLiteral("/AVSEQ01.mpg"));
    // A track from an image is wrapped as RIFF with "CDXAfmt " at offset 8, a 44-byte header
    // followed by whole 2352-byte sectors.
    QVERIFY(riff.startsWith("RIFF"));
    QCOMPARE(riff.mid(8, 8), QByteArray("CDXAfmt "));
    QCOMPARE((riff.size() - 44) % 2352, 0);
    // Without overwrite an existing file is left as it is, yet the extract still reports success
    // and shows no error.
    orv::test::WriteLocalFile(image + QStringLiteral("/AVSEQ01.mpg"), "keep");
    QVERIFY(w.page().extractTracks({0}, image, false));
    QCOMPARE(FileBytes(image + QStringLiteral("/AVSEQ01.mpg")), QByteArray("keep"));
    QVERIFY(w.errors.isEmpty());
}

void VcdPageTest::screenshot() {
    Window w;
    QVERIFY(w.form.newVcdImage(false));
    w.page().addFiles({m_vcdMpeg, m_vcdMpeg});
    w.form.refreshStatus();
    orv::test::SaveScreenshot(w.form, "vcd_page");
    TVeltoVCDControl doc(VcdKind::Vcd20);
    TVCDTrackAddForm scan(doc, {m_vcdMpeg});
    orv::test::SaveScreenshot(scan, "vcd_scanning", true);
    // The scanning window closes by itself once its file is scanned, and the event loop runs until
    // it has.
    QTRY_VERIFY(!scan.isVisible());
}

QTEST_MAIN(VcdPageTest)
#include "VcdPageTest.moc"
