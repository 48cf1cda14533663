// The audio page of the main window and "Burn Audio CD": a new audio CD,
// music files and a playlist added (one of them at 48 kHz), the list's
// columns, Move Up/Down, Delete, dropped files, WAV export, Save as
// BIN/CUE and the cue sheet opened again on the audio page, playback on
// ALSA's null device, and a burn to the emulated CD-R that gives back the
// saved BIN. Music files are made with sox at test time.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <QtTest>
#include <cstdlib>

#include "UiKit.h"
#include "audio/TVeltoAudioControl.h"
#include "common/Fixtures.h"
#include "drive/DriveTestKit.h"
#include "ui/AudioBurnForm.h"
#include "ui/AudioPage.h"
#include "ui/ExplorerPane.h"
#include "ui/TISOMakerForm.h"

using orv::test::Control;
using orv::test::LabelText;
using orv::test::SaveScreenshot;
using orv::test::WriteLocalFile;
using namespace orv::ui;

// Qt Test case for the audio page and the audio burn window. Its slots run in declared order; init
// clears the collected errors, and cleanup shuts down the emulated drive layer after each test.
class AudioPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newAudioCdShowsAnEmptyAudioPage();
    void filesAndPlaylistGiveRowsWithTheirColumns();
    void refusedFilesAreToldWithTheirPath();
    void moveUpMoveDownAndDelete();
    void droppedFilesAreAdded();
    void tracksExportAsWaveFiles();
    void saveWritesBinCueAndShowsItAgain();
    void openingAnAudioCueSheetShowsTheAudioPage();
    void playAndStopOnTheNullDevice();
    void burnGivesBackTheSavedBin();
    void burnWindowWithoutWriterOrDisc();
    void burnOfAVanishedSourceFailsNamingIt();
    void writtenRewritableDiscIsErasedAndDvdIsRefused();
    void sixtyFourthTrackIsRefused();

private:
    // Path inside this test's temporary folder, which all tests share.
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Runs sox with `args`; false if it cannot start, takes over 60 s, crashes or exits non-zero.
    static bool sox(const QStringList& args);
    std::unique_ptr<TISOMakerForm> makeForm();
    // A form on a new audio CD holding a.wav, b48.wav and the playlist's c.wav.
    std::unique_ptr<TISOMakerForm> makeFilledForm();
    // The display text of `column` for every row, top to bottom.
    static QStringList column(const AudioPage& page, int column);

    // Holds the music made once in initTestCase, the settings file and each test's output; removed
    // when the test object goes.
    QTemporaryDir m_dir;
    // Messages that forms passed to showError, in order.
    QStringList m_errors;
};

bool AudioPageTest::sox(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void AudioPageTest::initTestCase() {
    // Test mode keeps QStandardPaths away from the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("OrvantaAudioTest"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Settings go to an INI file in the temporary folder, so writing PlaybackDevice later leaves
    // the user's settings alone.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, file(QStringLiteral("settings")));
    // Two seconds of CD audio, one second at 48 kHz (resampled when added), one second of 8-bit mono.
    QVERIFY(QDir().mkpath(file("music")));
    // At 75 CD sectors of 2352 bytes a second, this is 150 sectors, and the two one-second files
    // are 75 each.
    QVERIFY(sox({"-n", "-r", "44100", "-c", "2", "-b", "16", file("music/a.wav"), "synth", "2", "sine", "440"}));
    QVERIFY(sox({"-n", "-r", "48000", "-c", "2", "-b", "16", file("music/b48.wav"), "synth", "1", "sine", "660"}));
    QVERIFY(sox({"-n", "-r", "44100", "-c", "1", "-b", "8", file("music/c.wav"), "synth", "1", "sine", "330"}));
    // CRLF line ends, a blank line, #EXT lines and spaces around the name; the third row coming
    // out as "c.wav" shows these are skipped and trimmed.
    WriteLocalFile(file("music/list.m3u"), "#EXTM3U\r\n\r\n#EXTINF:1,Third\r\n  c.wav  \r\n");
    // A .wav name with text inside, to be refused.
    WriteLocalFile(file("music/noise.wav"), QByteArray("this is no music file"));
}

void AudioPageTest::init() { m_errors.clear(); }

// Shuts down the emulated drive layer so the next test starts with whatever layer it sets up.
void AudioPageTest::cleanup() { orv::drive::cdcShutdown(); }

std::unique_ptr<TISOMakerForm> AudioPageTest::makeForm() {
    auto form = std::make_unique<TISOMakerForm>();
    // Errors are collected instead of shown, so no dialog blocks the test.
    form->showError = [this](const QString& text) { m_errors << text; };
    // Answering No means leaving a changed document never prompts.
    form->askSave = [](const QString&) { return QMessageBox::No; };
    // An empty name cancels any save that asks for one, on the form and on the page.
    form->askSaveName = [] { return QString(); };
    form->audioPage()->askSaveName = [] { return QString(); };
    return form;
}

std::unique_ptr<TISOMakerForm> AudioPageTest::makeFilledForm() {
    auto form = makeForm();
    // Triggering the "Audio CD Image" action switches the form to a new audio document.
    form->findChild<QAction*>(QStringLiteral("AudioCDImage1"))->trigger();
    // The playlist's relative entry must be found beside the playlist for its track to be the
    // third row.
    form->audioPage()->addFiles({file("music/a.wav"), file("music/b48.wav"), file("music/list.m3u")});
    return form;
}

QStringList AudioPageTest::column(const AudioPage& page, int column) {
    QStringList texts;
    const AudioTrackModel* m = page.model();
    // DisplayRole text, as the list shows it.
    for (int r = 0; r < m->rowCount(); ++r) texts << m->index(r, column).data().toString();
    return texts;
}

void AudioPageTest::newAudioCdShowsAnEmptyAudioPage() {
    auto form = makeForm();
    auto* action = form->findChild<QAction*>(QStringLiteral("AudioCDImage1"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("Audio CD Image"));
    action->trigger();
    QCOMPARE(form->pageKind(), TISOMakerForm::PageKind::Audio);
    AudioPage* page = form->audioPage();
    QVERIFY(page->document());
    QCOMPARE(page->model()->rowCount(), 0);
    QCOMPARE(form->windowTitle(), QStringLiteral("Orvanta Maker - Audio Image File"));
    QCOMPARE(LabelText(*form, "StatusPanel2"), QStringLiteral("Total 0 Audio Tracks"));
    // With no tracks and nothing selected, Delete, Burn and Play are disabled.
    QVERIFY(!page->pageAction("Delete4")->isEnabled());
    QVERIFY(!page->pageAction("Burnonthefly1")->isEnabled());
    QVERIFY(!page->pageAction("PlayAudio")->isEnabled());
    // The toolbar's hints and the context menu's captions.
    const char* const hints[][2] = {{"AddAudioFile1", "Add Audio Files ..."},
                                    {"Extract3", "Extract Audio Files ..."},
                                    {"Delete4", "Delete"},
                                    {"MoveUp", "Move Up"},
                                    {"MoveDown", "Move Down"},
                                    {"PlayAudio", "Play the selected audio track ..."},
                                    {"StopAudio", "Stop playing ..."},
                                    {"Burnonthefly1", "Burn the current audio image on the fly ..."}};
    for (const auto& h : hints) QCOMPARE(page->pageAction(h[0])->toolTip(), QString::fromLatin1(h[1]));
    auto* menu = page->findChild<QMenu*>(QStringLiteral("AudioPopupMenu"));
    QVERIFY(menu);
    QStringList captions;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) captions << a->text();
    // The menu uses its own captions, not the toolbar hints ("Extract ..." rather than "Extract
    // Audio Files ...").
    QCOMPARE(captions, (QStringList{"Add Audio Files ...", "Extract ...", "Delete", "Move Up", "Move Down", "Play", "Stop",
                                    "Burn audio image on the fly"}));
    // File > New > data image leaves the audio page and lets the document go.
    QVERIFY(form->newImage());
    QCOMPARE(form->pageKind(), TISOMakerForm::PageKind::Data);
    // Leaving the page drops its document, so document() becomes null.
    QVERIFY(!page->document());
}

void AudioPageTest::filesAndPlaylistGiveRowsWithTheirColumns() {
    auto form = makeFilledForm();
    AudioPage* page = form->audioPage();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    const AudioTrackModel* m = page->model();
    QStringList headers;
    for (int c = 0; c < m->columnCount(); ++c) headers << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, (QStringList{"Track", "Title", "Duration", "Pause", "Size"}));
    QCOMPARE(column(*page, AudioTrackModel::TrackColumn), (QStringList{"1", "2", "3"}));
    QCOMPARE(column(*page, AudioTrackModel::TitleColumn), (QStringList{"a.wav", "b48.wav", "c.wav"}));
    // 150, 75 and 75 audio sectors, each with the pause of 150.
    QCOMPARE(column(*page, AudioTrackModel::DurationColumn), (QStringList{"00:04.00", "00:03.00", "00:03.00"}));
    QCOMPARE(column(*page, AudioTrackModel::PauseColumn), (QStringList{"00:02.00", "00:02.00", "00:02.00"}));
    // The Size column leaves out the pause: 150 × 2352 = 352 800 bytes, under a megabyte, so
    // "0MB".
    QCOMPARE(column(*page, AudioTrackModel::SizeColumn), (QStringList{"0MB", "0MB", "0MB"}));
    // 300 + 225 + 225 = 750 sectors, pauses included.
    QCOMPARE(page->document()->TotalSectors(), 750u);
    // The resampled source says so in its row's tip.
    QVERIFY(m->index(1, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("48000")));
    form->refreshStatus();
    QCOMPARE(LabelText(*form, "StatusPanel2"), QStringLiteral("Total 3 Audio Tracks"));
    // 750 × 2352 = 1 764 000 bytes, shown as "1M".
    QCOMPARE(LabelText(*form, "CapabilityLabel"), QStringLiteral("Total Size: 1M"));
    // Adding tracks marks the document as changed in the title.
    QVERIFY(form->windowTitle().endsWith(QLatin1Char('*')));
    QVERIFY(page->pageAction("Burnonthefly1")->isEnabled());
    QVERIFY(!page->pageAction("Delete4")->isEnabled());  // nothing selected yet
    page->selectRows({1});
    QVERIFY(page->pageAction("Delete4")->isEnabled());
    QVERIFY(page->pageAction("PlayAudio")->isEnabled());
    // A fixed size keeps the screenshot the same from run to run.
    form->resize(760, 520);
    SaveScreenshot(*form, "AudioPage");
}

void AudioPageTest::refusedFilesAreToldWithTheirPath() {
    auto form = makeFilledForm();
    AudioPage* page = form->audioPage();
    // From the dialog every file is tried; the refused one is named.
    page->addFiles({file("music/noise.wav"), file("music/a.wav")});
    // The three tracks plus a.wav; noise.wav is skipped and the rest of the list still added.
    QCOMPARE(page->model()->rowCount(), 4);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_errors[0].startsWith(QStringLiteral("Can't recognise '%1' file.or").arg(file("music/noise.wav"))));
    // A drop stops at the first refusal.
    m_errors.clear();
    // On this path the first refusal ends the list, so a.wav after noise.wav is not added and the
    // count stays 4.
    page->addPaths({file("music/noise.wav"), file("music/a.wav")});
    QCOMPARE(page->model()->rowCount(), 4);
    QCOMPARE(m_errors.size(), 1);
    // This path's message reads "file. or", with a space, where the dialog path's reads "file.or".
    QVERIFY(m_errors[0].startsWith(QStringLiteral("Can't recognise '%1' file. or").arg(file("music/noise.wav"))));
    // A playlist that cannot be read.
    m_errors.clear();
    page->addPlaylist(file("music/none.m3u"));
    QCOMPARE(m_errors, QStringList{QStringLiteral("Can't open %1 file!").arg(file("music/none.m3u"))});
    // A playlist naming a missing file adds the others and names the missing one.
    m_errors.clear();
    WriteLocalFile(file("music/half.m3u"), "missing.wav\nc.wav\n");
    page->addPlaylist(file("music/half.m3u"));
    // c.wav from the playlist is added after the missing entry, giving 4 + 1 = 5 rows.
    QCOMPARE(page->model()->rowCount(), 5);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_errors[0].contains(QStringLiteral("missing.wav")));
}

void AudioPageTest::moveUpMoveDownAndDelete() {
    auto form = makeFilledForm();
    AudioPage* page = form->audioPage();
    page->selectRows({2});
    page->moveUp();
    QCOMPARE(column(*page, AudioTrackModel::TitleColumn), (QStringList{"a.wav", "c.wav", "b48.wav"}));
    // The selection moves with the row.
    QCOMPARE(page->selectedRows(), (std::vector<std::size_t>{1}));
    // Rows packed at the top stay.
    page->selectRows({0, 1});
    page->moveUp();
    QCOMPARE(column(*page, AudioTrackModel::TitleColumn), (QStringList{"a.wav", "c.wav", "b48.wav"}));
    page->selectRows({0});
    page->moveDown();
    QCOMPARE(column(*page, AudioTrackModel::TitleColumn), (QStringList{"c.wav", "a.wav", "b48.wav"}));
    QCOMPARE(page->selectedRows(), (std::vector<std::size_t>{1}));
    page->selectRows({2});
    page->moveDown();  // already at the bottom
    QCOMPARE(column(*page, AudioTrackModel::TitleColumn), (QStringList{"c.wav", "a.wav", "b48.wav"}));
    page->selectRows({1});
    // Deleting a.wav renumbers the rest from 1.
    page->pageAction("Delete4")->trigger();
    QCOMPARE(column(*page, AudioTrackModel::TitleColumn), (QStringList{"c.wav", "b48.wav"}));
    QCOMPARE(column(*page, AudioTrackModel::TrackColumn), (QStringList{"1", "2"}));
    // 750 − 300 for a.wav and its pause = 450 sectors.
    QCOMPARE(page->document()->TotalSectors(), 450u);
    // After the deletion nothing is selected, so Delete is disabled again.
    QVERIFY(!page->pageAction("Delete4")->isEnabled());
}

void AudioPageTest::droppedFilesAreAdded() {
    auto form = makeFilledForm();
    AudioPage* page = form->audioPage();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file("music/a.wav")), QUrl::fromLocalFile(file("music/c.wav"))});
    // Row and column −1 with no parent mean a drop onto the list itself, so the tracks go at the
    // end.
    QVERIFY(page->model()->canDropMimeData(&data, Qt::CopyAction, -1, -1, {}));
    QVERIFY(page->model()->dropMimeData(&data, Qt::CopyAction, -1, -1, {}));
    // QTRY keeps the event loop running while it waits, so the rows may appear after dropMimeData
    // has returned.
    QTRY_COMPARE(page->model()->rowCount(), 5);
    QCOMPARE(column(*page, AudioTrackModel::TitleColumn).mid(3), (QStringList{"a.wav", "c.wav"}));
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    // Data holding only text and no file URLs is refused.
    QVERIFY(!page->model()->canDropMimeData(&text, Qt::CopyAction, -1, -1, {}));
    // The explorer pane's "Add to image" adds to the audio document while its page is up.
    auto* explorer = form->findChild<ExplorerPane*>();
    QVERIFY(explorer);
    // Files from the explorer's "Add to image" go to the audio document while its page is up.
    emit explorer->addRequested({file("music/b48.wav")});
    QCOMPARE(page->model()->rowCount(), 6);
    QCOMPARE(page->model()->index(5, AudioTrackModel::TitleColumn).data().toString(), QStringLiteral("b48.wav"));
}

void AudioPageTest::tracksExportAsWaveFiles() {
    auto form = makeFilledForm();
    AudioPage* page = form->audioPage();
    const QString out = file("export");
    QVERIFY(QDir().mkpath(out));
    QVERIFY(page->extractTracks({0, 1}, out, false));
    // A 44-byte WAV header and the track's own 150 sectors; the 150-sector pause is not exported.
    QCOMPARE(QFileInfo(out + "/a.wav").size(), 44 + 150 * 2352);
    QCOMPARE(QFileInfo(out + "/b48.wav").size(), 44 + 75 * 2352);
    QVERIFY(m_errors.isEmpty());
    // sox reads what we wrote, with the length we wrote.
    QProcess p;
    p.start(QStringLiteral("soxi"), {QStringLiteral("-s"), out + "/b48.wav"});
    QVERIFY(p.waitForFinished(30000));
    // 75 × 588 = 44 100 stereo samples, one second at 44.1 kHz, so the 48 kHz source is exported
    // resampled.
    QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray::number(75 * 588));
    // A file in the way is a failure that names the track; nothing else is left.
    QVERIFY(QDir().mkpath(file("export2/c.wav")));
    QVERIFY(!page->extractTracks({2}, file("export2"), true));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_errors[0].contains(QStringLiteral("c.wav")));
}

void AudioPageTest::saveWritesBinCueAndShowsItAgain() {
    auto form = makeFilledForm();
    AudioPage* page = form->audioPage();
    const QString cue = file("save/album.cue");
    QVERIFY(QDir().mkpath(file("save")));
    // Cancelling the name asks nothing more.
    QVERIFY(!form->save());
    QVERIFY(!QFileInfo::exists(cue));
    QVERIFY(form->saveAs(cue));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    // 750 × 2352 bytes: the pauses are written into the BIN as sectors.
    QCOMPARE(QFileInfo(file("save/album.bin")).size(), 750 * 2352);
    QFile sheet(cue);
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    const QByteArray text = sheet.readAll();
    QVERIFY(text.startsWith("FILE \"album.bin\" BINARY"));
    // Track 2 starts after a.wav's 300 sectors, 4 s, written 00:04:00 (minutes, seconds, frames);
    // track 3 starts after 525 sectors, 7 s.
    QVERIFY(text.contains("TRACK 02 AUDIO\r\n      INDEX 01 00:04:00"));
    QVERIFY(text.contains("TRACK 03 AUDIO\r\n      INDEX 01 00:07:00"));
    // The saved image is the document now: image tracks, no pauses, no marker.
    QCOMPARE(form->pageKind(), TISOMakerForm::PageKind::Audio);
    // Once saved, the tracks come from the image: their pauses are now part of the BIN, so the
    // Pause column shows zero and the total stays 750.
    QCOMPARE(column(*page, AudioTrackModel::TitleColumn), (QStringList{"Track 1", "Track 2", "Track 3"}));
    QCOMPARE(column(*page, AudioTrackModel::PauseColumn), (QStringList{"00:00.00", "00:00.00", "00:00.00"}));
    QCOMPARE(page->document()->TotalSectors(), 750u);
    QCOMPARE(form->windowTitle(), QStringLiteral("Orvanta Maker - %1").arg(cue));
    QCOMPARE(form->reopenList().entries().value(0), cue);
    // A folder that is not there: a clear message, nothing half-written.
    QVERIFY(!page->saveAs(file("nowhere/x.cue")));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(!QFileInfo::exists(file("nowhere")));
    QCOMPARE(page->fileName(), cue);
}

void AudioPageTest::openingAnAudioCueSheetShowsTheAudioPage() {
    const QString cue = file("open/disc.cue");
    {
        orv::audio::TVeltoAudioControl doc;
        QVERIFY(QDir().mkpath(file("open")));
        // The cue sheet is made here without the UI; 0 means each call succeeded.
        QCOMPARE(doc.AddTrack(-1, file("music/a.wav").toStdString()), 0);
        QCOMPARE(doc.AddTrack(-1, file("music/c.wav").toStdString()), 0);
        QCOMPARE(doc.SaveBinCue(cue.toStdString(), nullptr, nullptr), 0);
    }
    auto form = makeForm();
    QVERIFY(form->openImage(cue));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    QCOMPARE(form->pageKind(), TISOMakerForm::PageKind::Audio);
    QCOMPARE(form->audioPage()->model()->rowCount(), 2);
    // 4 s and 3 s, as on the page: the pauses saved into the BIN now count in each track's length.
    QCOMPARE(column(*form->audioPage(), AudioTrackModel::DurationColumn), (QStringList{"00:04.00", "00:03.00"}));
    QCOMPARE(form->windowTitle(), QStringLiteral("Orvanta Maker - %1").arg(cue));
    // A cue sheet whose BIN file has gone: a message, and the page stays as it was.
    QVERIFY(QFile::rename(file("open/disc.bin"), file("open/gone.bin")));
    QVERIFY(form->newImage());
    QVERIFY(!form->openImage(cue));
    // The failed open leaves the data page that newImage set up.
    QCOMPARE(form->pageKind(), TISOMakerForm::PageKind::Data);
    QVERIFY(!m_errors.isEmpty());
}

void AudioPageTest::playAndStopOnTheNullDevice() {
    // The setting goes to the test's INI file, set up in initTestCase.
    QSettings().setValue(QStringLiteral("PlaybackDevice"), QStringLiteral("null"));
    QCOMPARE(AudioPage::playbackDevice(), QStringLiteral("null"));
    auto form = makeFilledForm();
    AudioPage* page = form->audioPage();
    page->selectRows({0, 1, 2});
    page->play();
    // Either play is disabled while playing, or playback has already ended.
    QVERIFY(!page->pageAction("PlayAudio")->isEnabled() || !page->isPlaying());
    page->stop();
    QVERIFY(!page->isPlaying());
    QVERIFY(!page->pageAction("StopAudio")->isEnabled());
    QVERIFY(page->pageAction("PlayAudio")->isEnabled());
    // Played to the end, the buttons come back by themselves.
    page->selectRows({2});
    page->play();
    // c.wav lasts one second; the wait allows up to 30 s for the end to be noticed.
    QTRY_VERIFY_WITH_TIMEOUT(!page->isPlaying(), 30000);
    QTRY_VERIFY(page->pageAction("PlayAudio")->isEnabled());
    QVERIFY(!page->pageAction("StopAudio")->isEnabled());
    // Deleting the track being played stops playback first.
    page->selectRows({0});
    page->play();
    // The track being played is deleted while playback runs.
    page->deleteSelection();
    QVERIFY(!page->isPlaying());
    QCOMPARE(page->model()->rowCount(), 2);
    QSettings().remove(QStringLiteral("PlaybackDevice"));
    // With the setting removed, the device falls back to "default".
    QCOMPARE(AudioPage::playbackDevice(), QStringLiteral("default"));
}

void AudioPageTest::burnGivesBackTheSavedBin() {
    auto form = makeFilledForm();
    AudioPage* page = form->audioPage();
    const QString cue = file("burn/album.cue");
    QVERIFY(QDir().mkpath(file("burn")));
    QVERIFY(page->saveAs(cue));
    const QString burnt = file("burn/disc.bin");
    // An emulated CD-R writer that, as the shutdown below shows, saves its disc to `burnt`.
    orv::test::InitLayerForTests({"cdr,save=" + burnt.toStdString()});
    // Nonzero at first, so success can only come from lastResult.
    std::uint32_t result = 1;
    QString title, label, failure;
    // burnCommand hands the burn window to this hook, which drives it and waits for the burn to
    // end.
    page->runBurnForm = [&](TAudioBurnForm& burn) {
        burn.showError = [&](const QString& text) { failure = text; };
        label = LabelText(burn, "discLabel");
        Control<QComboBox>(burn, "SpeedComboBox")->setCurrentIndex(0);
        QVERIFY(Control<QPushButton>(burn, "BurnBitBtn")->isEnabled());
        SaveScreenshot(burn, "AudioBurnForm", true);
        burn.show();
        burn.startBurn();
        QVERIFY(!burn.idle());
        // While burning, Close turns into Cancel and the driver choice is locked.
        QCOMPARE(Control<QPushButton>(burn, "CloseBitBtn")->text(), QStringLiteral("&Cancel"));
        QVERIFY(!Control<QComboBox>(burn, "DriverComboBox")->isEnabled());
        // Polling with the event loop running lets the burn progress and end.
        QTRY_VERIFY_WITH_TIMEOUT(burn.idle(), 60000);
        result = burn.lastResult();
        title = burn.windowTitle();
    };
    page->burnCommand();
    QCOMPARE(label, QStringLiteral("CD-R disc in"));
    QVERIFY2(result == 0, qPrintable(failure));
    QCOMPARE(title, QStringLiteral("Burn Audio CD! (Success)"));
    orv::drive::cdcShutdown();  // the emulated writer saves its disc
    QFile a(burnt), b(file("burn/album.bin"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.size(), 750 * 2352);
    // The disc written by the emulated writer must match the saved BIN byte for byte.
    QVERIFY(a.readAll() == b.readAll());
}

void AudioPageTest::burnWindowWithoutWriterOrDisc() {
    orv::audio::TVeltoAudioControl doc;
    QCOMPARE(doc.AddTrack(-1, file("music/a.wav").toStdString()), 0);
    // As the checks show, this layer has a writer but no disc.
    orv::test::InitLayerForTests({"none"});
    {
        TAudioBurnForm form(doc);
        QCOMPARE(form.windowTitle(), QStringLiteral("Burn Audio CD"));
        QVERIFY(!form.noWriters());
        QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("No CD-R/RW disc in"));
        QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
        QVERIFY(!Control<QPushButton>(form, "EraseBitBtn")->isEnabled());
    }
    // The layer is shut down before it is set up again, this time with no writer at all.
    orv::drive::cdcShutdown();
    orv::test::InitLayerForTests({});
    TAudioBurnForm form(doc);
    QVERIFY(form.noWriters());
    // With no writer the driver list is empty and Burn stays disabled.
    QCOMPARE(Control<QComboBox>(form, "DriverComboBox")->count(), 0);
    QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
}

void AudioPageTest::burnOfAVanishedSourceFailsNamingIt() {
    QVERIFY(QDir().mkpath(file("vanish")));
    const QString gone = file("vanish/gone.wav");
    QVERIFY(QFile::copy(file("music/a.wav"), gone));
    auto form = makeForm();
    form->findChild<QAction*>(QStringLiteral("AudioCDImage1"))->trigger();
    AudioPage* page = form->audioPage();
    page->addFiles({file("music/c.wav"), gone});
    QCOMPARE(page->model()->rowCount(), 2);
    // The file is removed after it was added, so the failure only shows when its audio is read.
    QVERIFY(QFile::remove(gone));
    orv::test::InitLayerForTests({"cdr"});
    // Zero at first, so a failure can only come from lastResult.
    std::uint32_t result = 0;
    QString title, failure;
    page->runBurnForm = [&](TAudioBurnForm& burn) {
        burn.showError = [&](const QString& text) { failure = text; };
        Control<QComboBox>(burn, "SpeedComboBox")->setCurrentIndex(0);
        burn.show();
        burn.startBurn();
        QTRY_VERIFY_WITH_TIMEOUT(burn.idle(), 60000);
        result = burn.lastResult();
        title = burn.windowTitle();
        // After a failure the window is usable again: the driver choice is enabled and the button
        // reads Close.
        QVERIFY(Control<QComboBox>(burn, "DriverComboBox")->isEnabled());
        QCOMPARE(Control<QPushButton>(burn, "CloseBitBtn")->text(), QStringLiteral("&Close"));
    };
    page->burnCommand();
    QVERIFY(result != 0);
    QCOMPARE(title, QStringLiteral("Burn Audio CD! (Failure)"));
    QVERIFY2(failure.contains(gone), qPrintable(failure));
    // Saving fails the same way and leaves nothing behind.
    QVERIFY(!page->saveAs(file("vanish/album.cue")));
    QVERIFY(!QFileInfo::exists(file("vanish/album.cue")));
    QVERIFY(!QFileInfo::exists(file("vanish/album.bin")));
    // Hidden files are listed too, so no temporary file may be left behind.
    QCOMPARE(QDir(file("vanish")).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(m_errors.join('\n').contains(gone));
}

void AudioPageTest::writtenRewritableDiscIsErasedAndDvdIsRefused() {
    const QString iso = file("erase/disc.iso");
    QVERIFY(QDir().mkpath(file("erase")));
    orv::test::Bytes image = orv::test::MakeLogicalImage(700);
    // 700 = 0x2BC, written as the four little-endian bytes 0xBC, 0x02, 0, 0.
    for (int i = 0; i < 4; ++i) image[0x8000 + 80 + i] = static_cast<std::uint8_t>(700 >> (8 * i));
    orv::test::WriteFile(iso.toStdString(), image);
    orv::audio::TVeltoAudioControl doc;
    QCOMPARE(doc.AddTrack(-1, file("music/c.wav").toStdString()), 0);
    // An emulated CD-RW writer whose disc holds the image just written.
    orv::test::InitLayerForTests({"cdrw:" + iso.toStdString()});
    {
        TAudioBurnForm form(doc);
        QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("CD-RW disc in, but not blank"));
        auto* erase = Control<QPushButton>(form, "EraseBitBtn");
        QVERIFY(erase->isEnabled());
        QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
        form.show();
        form.startErase();
        // Close is disabled for the whole erase, and the status reads "Erasing now ...".
        QVERIFY(!Control<QPushButton>(form, "CloseBitBtn")->isEnabled());  // an erase cannot be cancelled
        QCOMPARE(LabelText(form, "StatusLabel"), QStringLiteral("Erasing now ..."));
        QTRY_VERIFY_WITH_TIMEOUT(form.idle(), 60000);
        // After the erase the disc counts as blank, so the "not blank" note is gone.
        QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("CD-RW disc in"));
        QVERIFY(Control<QPushButton>(form, "CloseBitBtn")->isEnabled());
    }
    orv::drive::cdcShutdown();
    // A DVD in the writer is no medium for an audio CD.
    orv::test::InitLayerForTests({"dvdplusr"});
    TAudioBurnForm form(doc);
    QVERIFY(!form.noWriters());
    QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("No CD-R/RW disc in"));
    QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
}

void AudioPageTest::sixtyFourthTrackIsRefused() {
    auto form = makeForm();
    form->findChild<QAction*>(QStringLiteral("AudioCDImage1"))->trigger();
    AudioPage* page = form->audioPage();
    // The same file 63 times: repeated files are accepted as separate tracks.
    page->addFiles(QStringList(63, file("music/c.wav")));
    QCOMPARE(page->model()->rowCount(), 63);
    QVERIFY(m_errors.isEmpty());
    // The 64th track is refused with the same message as a file that cannot be read, and the list
    // stays at 63.
    page->addFiles({file("music/a.wav")});
    QCOMPARE(page->model()->rowCount(), 63);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_errors[0].startsWith(QStringLiteral("Can't recognise '%1' file.or").arg(file("music/a.wav"))));
}

QTEST_MAIN(AudioPageTest)
#include "AudioPageTest.moc"
