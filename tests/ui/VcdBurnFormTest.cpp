// "Burn VCD/SVCD" against emulated writers: what the label and buttons
// allow, a burn of a two-track Video CD from start to finish, a cancel, and
// a disc too small.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "UiKit.h"
#include "common/Fixtures.h"
#include "drive/DriveTestKit.h"
#include "ui/VcdBurnForm.h"
#include "vcd/IsoDates.h"
#include "vcd/VeltoVCDControl.h"

using orv::test::Control;
using orv::test::LabelText;
using orv::test::SaveScreenshot;
using namespace orv::ui;

// Each slot builds its own emulated writer with InitLayerForTests and its own document from the
// two clips made once in initTestCase, and cleanup shuts the drive layer down after every slot so
// the next slot starts with a fresh set of writers.
class VcdBurnFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void blankDiscAllowsBurningOnceASpeedIsChosen();
    void burnRunsToTheEndAndTheDiscIsTheImage();
    void cancelEndsWithTheCancelCaption();
    void smallDiscGivesNoSpace();
    void writtenRewritableDiscIsErased();
    void withoutSourcesOrDiscNothingIsAllowed();

private:
    // Every file the tests make (clips, cue sheets, BIN images, ISO images) lives in the temporary
    // folder and goes away with it.
    QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Yields null when either clip fails to open or AddSource rejects it with a negative result,
    // so each caller checks the pointer with QVERIFY before going on.
    std::unique_ptr<orv::vcd::TVeltoVCDControl> makeDoc() const;
    QTemporaryDir m_dir;
    QStringList m_mpegs;
};

// Without ffmpeg the whole class is skipped; otherwise two PAL VCD clips are made, and their
// different patterns and lengths (1.5 s and 1.0 s) give a two-track disc whose tracks differ.
void VcdBurnFormTest::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) QSKIP("ffmpeg is not installed");
    const char* patterns[] = {"testsrc", "smptebars"};
    for (int i = 0; i < 2; ++i) {
        const QString out = file(i == 0 ? "a.mpg" : "b.mpg");
        const QString seconds = i == 0 ? QStringLiteral("1.5") : QStringLiteral("1.0");
        QProcess p;
        p.start(QStringLiteral("ffmpeg"),
                {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 QString::fromLatin1(patterns[i]) + "=duration=" + seconds, "-f", "lavfi", "-i",
                 "sine=duration=" + seconds, "-target", "pal-vcd", out});
        // A hang past 60 s or a non-zero exit fails the case before the path is added, so m_mpegs
        // only ever lists clips that were written.
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        m_mpegs << out;
    }
}

void VcdBurnFormTest::cleanup() { orv::drive::cdcShutdown(); }

std::unique_ptr<orv::vcd::TVeltoVCDControl> VcdBurnFormTest::makeDoc() const {
    auto doc = std::make_unique<orv::vcd::TVeltoVCDControl>(orv::vcd::VcdKind::Vcd20);
    for (const QString& f : m_mpegs) {
        auto s = std::make_unique<orv::vcd::TVeltoMPEGSource>();
        if (s->OpenFile(f.toStdString()) != orv::vcd::MpegResult::Success || doc->AddSource(s) < 0) return nullptr;
    }
    return doc;
}

void VcdBurnFormTest::blankDiscAllowsBurningOnceASpeedIsChosen() {
    auto doc = makeDoc();
    QVERIFY(doc);
    // A "cdrw" spec gives a rewritable writer whose disc reads as blank, as the label check below
    // shows.
    orv::test::InitLayerForTests({"cdrw"});
    TVCDBurnForm form(*doc, m_dir.path());
    QCOMPARE(form.windowTitle(), QStringLiteral("Burn VCD/SVCD"));
    QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("CD-RW disc in"));
    auto* burn = Control<QPushButton>(form, "BurnBitBtn");
    auto* speed = Control<QComboBox>(form, "SpeedComboBox");
    QVERIFY(burn && speed);
    QVERIFY(burn->isDefault());
    QVERIFY(Control<QPushButton>(form, "EraseBitBtn")->isEnabled());
    // The burn button stays disabled until a speed is picked, so a list without speeds could never
    // allow a burn.
    QVERIFY(speed->count() > 0);
    QVERIFY(!burn->isEnabled());  // no speed chosen yet
    speed->setCurrentIndex(0);
    QVERIFY(burn->isEnabled());
    // Only writes a picture when ORVANTA_SCREENSHOT_DIR is set, fitting the dialog to its contents
    // first.
    SaveScreenshot(form, "VCDBurnForm", true);
}

void VcdBurnFormTest::burnRunsToTheEndAndTheDiscIsTheImage() {
    auto doc = makeDoc();
    QVERIFY(doc);
    // The image Save As writes of the same document.
    const std::string ref = file("ref.cue").toStdString();
    // SaveAs returns 0 on success and leaves ref.bin beside ref.cue, which is the reference for
    // the burnt disc.
    QCOMPARE(doc->SaveAs(ref), 0u);
    const std::string saved = file("burnt.cue").toStdString();
    // The "save=" option names the cue sheet the emulated writer writes its disc to, with
    // burnt.bin beside it, once the layer is shut down.
    orv::test::InitLayerForTests({"cdr,save=" + saved});
    {
        TVCDBurnForm form(*doc, m_dir.path());
        form.setQuiet(true);
        Control<QComboBox>(form, "SpeedComboBox")->setCurrentIndex(0);
        Control<QCheckBox>(form, "VerifyCheckBox")->setChecked(true);
        form.show();
        // startBurn returns while the burn is still running, so straight after it the form is
        // busy, the title and Close button have switched to their burning captions and the writer
        // choice is locked.
        form.startBurn();
        QVERIFY(!form.idle());
        QCOMPARE(form.windowTitle(), QStringLiteral("Burn VCD!"));
        QCOMPARE(Control<QPushButton>(form, "CloseBitBtn")->text(), QStringLiteral("&Cancel"));
        QVERIFY(!Control<QComboBox>(form, "DriverComboBox")->isEnabled());
        // Polls with the event loop running for up to 60 s, which lets the burn report back to the
        // form.
        QTRY_VERIFY_WITH_TIMEOUT(form.idle(), 60000);
        // On failure the form's last message is printed with the assertion.
        QVERIFY2(form.lastResult() == 0, qPrintable(form.lastMessage()));
        QCOMPARE(form.windowTitle(), QStringLiteral("Burn VCD! (Success)"));
        QCOMPARE(Control<QPushButton>(form, "CloseBitBtn")->text(), QStringLiteral("&Close"));
        QVERIFY(Control<QComboBox>(form, "DriverComboBox")->isEnabled());
        QVERIFY(!Control<QLabel>(form, "StatusLabel")->isVisible());
    }
    orv::drive::cdcShutdown();  // the emulated writer saves its disc
    // Equal but for the dates of the ISO part: each preparation has its own.
    orv::test::Bytes burnt = orv::test::ReadFile(file("burnt.bin").toStdString());
    orv::test::Bytes want = orv::test::ReadFile(file("ref.bin").toStdString());
    // The disc holds raw 2352-byte sectors, so an image of 1000 sectors must give a file of
    // exactly 2,352,000 bytes.
    QCOMPARE(burnt.size(), std::size_t{doc->imageSectors} * 2352);
    // Only the first isoSectors sectors are touched on both sides, so every byte of the tracks is
    // still compared.
    orv::vcdtest::ClearIsoDates(burnt, doc->isoSectors);
    orv::vcdtest::ClearIsoDates(want, doc->isoSectors);
    QVERIFY(burnt == want);
}

void VcdBurnFormTest::cancelEndsWithTheCancelCaption() {
    auto doc = makeDoc();
    QVERIFY(doc);
    orv::test::InitLayerForTests({"cdr"});
    TVCDBurnForm form(*doc, m_dir.path());
    form.setQuiet(true);
    Control<QComboBox>(form, "SpeedComboBox")->setCurrentIndex(0);
    form.show();
    form.startBurn();
    auto* close = Control<QPushButton>(form, "CloseBitBtn");
    // Clicked during a burn, the Close button acts as Cancel and stays disabled until the burn has
    // stopped.
    close->click();
    QVERIFY(!close->isEnabled());
    QVERIFY(!form.idle());
    QTRY_VERIFY_WITH_TIMEOUT(form.idle(), 60000);
    QCOMPARE(form.windowTitle(), QStringLiteral("Burn VCD! (Cancel)"));
    // A cancel is no failure: it leaves no message, only the "(Cancel)" title.
    QVERIFY(form.lastMessage().isEmpty());
    QVERIFY(close->isEnabled());
}

void VcdBurnFormTest::smallDiscGivesNoSpace() {
    auto doc = makeDoc();
    QVERIFY(doc);
    // The capacity given to the writer is too small for the two-track image, so the burn must end
    // with the no-space result.
    orv::test::InitLayerForTests({"cdr,capacity=400"});
    TVCDBurnForm form(*doc, m_dir.path());
    form.setQuiet(true);
    Control<QComboBox>(form, "SpeedComboBox")->setCurrentIndex(0);
    form.show();
    form.startBurn();
    QTRY_VERIFY_WITH_TIMEOUT(form.idle(), 60000);
    QCOMPARE(form.lastResult(), 24u);
    QCOMPARE(form.lastMessage(), QStringLiteral("No enough disk space!"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Burn VCD! (Failure)"));
}

void VcdBurnFormTest::writtenRewritableDiscIsErased() {
    auto doc = makeDoc();
    QVERIFY(doc);
    const QString iso = file("written.iso");
    orv::test::Bytes image = orv::test::MakeLogicalImage(700);
    // Sector 16 of a 2048-byte ISO image starts at 0x8000; offset 80 of that descriptor holds the
    // volume size, written here little-endian: 700 = 0x2BC gives bytes BC 02 00 00.
    for (int i = 0; i < 4; ++i) image[0x8000 + 80 + i] = static_cast<std::uint8_t>(700 >> (8 * i));
    orv::test::WriteFile(iso.toStdString(), image);
    // "cdrw:" followed by a path puts that image on the disc, so the drive reports a written
    // rewritable disc.
    orv::test::InitLayerForTests({"cdrw:" + iso.toStdString()});
    TVCDBurnForm form(*doc, m_dir.path());
    form.setQuiet(true);
    Control<QComboBox>(form, "SpeedComboBox")->setCurrentIndex(0);
    QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("CD-RW disc in, but not blank"));
    QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
    auto* erase = Control<QPushButton>(form, "EraseBitBtn");
    QVERIFY(erase->isEnabled());
    form.show();
    // The speed chosen above still counts once the erase leaves the disc blank, which is why Burn
    // is enabled at the end without choosing again.
    form.startErase();
    QVERIFY(!Control<QPushButton>(form, "CloseBitBtn")->isEnabled());  // an erase cannot be cancelled
    QCOMPARE(LabelText(form, "StatusLabel"), QStringLiteral("Erasing now ..."));
    QTRY_VERIFY_WITH_TIMEOUT(form.idle(), 60000);
    QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("CD-RW disc in"));
    QVERIFY(Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
}

void VcdBurnFormTest::withoutSourcesOrDiscNothingIsAllowed() {
    // A document with no sources blocks a burn even with a blank disc and a chosen speed.
    orv::vcd::TVeltoVCDControl empty(orv::vcd::VcdKind::Vcd20);
    orv::test::InitLayerForTests({"cdr"});
    {
        TVCDBurnForm form(empty, m_dir.path());
        Control<QComboBox>(form, "SpeedComboBox")->setCurrentIndex(0);
        QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
    }
    // Each InitLayerForTests call needs the previous layer shut down first, which is also why
    // every form here lives in its own block.
    orv::drive::cdcShutdown();
    auto doc = makeDoc();
    QVERIFY(doc);
    // Neither spec puts a CD-R/RW disc in, so both show the same label and allow neither burn nor
    // erase.
    for (const char* spec : {"none", "dvdr"}) {
        orv::test::InitLayerForTests({spec});
        {
            TVCDBurnForm form(*doc, m_dir.path());
            QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("No CD-R/RW disc in"));
            QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
            QVERIFY(!Control<QPushButton>(form, "EraseBitBtn")->isEnabled());
        }
        orv::drive::cdcShutdown();
    }
    // An empty list gives no writers at all; this last form is shut down by cleanup.
    orv::test::InitLayerForTests({});
    TVCDBurnForm form(*doc, m_dir.path());
    form.setQuiet(true);
    QVERIFY(form.noWriters());
    QCOMPARE(Control<QComboBox>(form, "DriverComboBox")->count(), 0);
}

QTEST_MAIN(VcdBurnFormTest)
#include "VcdBurnFormTest.moc"
