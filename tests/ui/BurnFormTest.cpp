// "Burn CD!" against emulated writers: the medium label and the buttons it
// allows, a burn from start to finish, and an erase.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "UiKit.h"
#include "common/Fixtures.h"
#include "drive/DriveTestKit.h"
#include "ui/BurnForm.h"

using orv::test::Control;
using orv::test::LabelText;
using orv::test::SaveScreenshot;
using namespace orv::ui;

class BurnFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void blankDiscAllowsBurningOnceSpeedAndImageAreChosen();
    void burnRunsToTheEndAndTheDiscHoldsTheImage();
    void writtenRewritableDiscIsErased();
    void withoutDiscOrWriterNothingIsAllowed();

private:
    QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
    QString m_iso;
};

void BurnFormTest::initTestCase() {
    m_iso = file("disc.iso");
    orv::test::Bytes image = orv::test::MakeLogicalImage(700);
    for (int i = 0; i < 4; ++i) image[0x8000 + 80 + i] = static_cast<std::uint8_t>(700 >> (8 * i));
    orv::test::WriteFile(m_iso.toStdString(), image);
}

void BurnFormTest::cleanup() { orv::drive::cdcShutdown(); }

void BurnFormTest::blankDiscAllowsBurningOnceSpeedAndImageAreChosen() {
    orv::test::InitLayerForTests({"cdr"});
    TISOBurnCDForm form;
    QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("CD-R disc in"));
    auto* burn = Control<QPushButton>(form, "BurnBitBtn");
    auto* speed = Control<QComboBox>(form, "SpeedComboBox");
    QVERIFY(burn && speed);
    QVERIFY(!Control<QPushButton>(form, "EraseBitBtn")->isEnabled());
    QVERIFY(speed->count() > 0);
    QVERIFY(!burn->isEnabled());
    Control<QLineEdit>(form, "ISONameEdit")->setText(m_iso);
    QVERIFY(!burn->isEnabled());  // no speed chosen yet
    speed->setCurrentIndex(0);
    QVERIFY(burn->isEnabled());
    SaveScreenshot(form, "ISOBurnCDForm", true);
}

void BurnFormTest::burnRunsToTheEndAndTheDiscHoldsTheImage() {
    const QString saved = file("burnt.iso");
    orv::test::InitLayerForTests({"cdr,save=" + saved.toStdString()});
    {
        TISOBurnCDForm form;
        Control<QLineEdit>(form, "ISONameEdit")->setText(m_iso);
        Control<QComboBox>(form, "SpeedComboBox")->setCurrentIndex(0);
        Control<QCheckBox>(form, "VerifyCheckBox")->setChecked(true);
        form.show();
        form.startBurn();
        QVERIFY(!form.idle());
        QVERIFY(!Control<QLineEdit>(form, "ISONameEdit")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(form.idle(), 60000);
        QCOMPARE(form.lastResult(), 0u);
        QCOMPARE(form.windowTitle(), QStringLiteral("Burn CD! (Success)"));
        QVERIFY(Control<QLineEdit>(form, "ISONameEdit")->isEnabled());
    }
    orv::drive::cdcShutdown();  // the emulated writer saves its disc
    QCOMPARE(orv::test::ReadFile(saved.toStdString()), orv::test::ReadFile(m_iso.toStdString()));
}

void BurnFormTest::writtenRewritableDiscIsErased() {
    orv::test::InitLayerForTests({"cdrw:" + m_iso.toStdString()});
    TISOBurnCDForm form;
    QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("CD-RW disc in, but not blank"));
    auto* erase = Control<QPushButton>(form, "EraseBitBtn");
    QVERIFY(erase->isEnabled());
    QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
    form.show();
    form.startErase();
    QVERIFY(!Control<QPushButton>(form, "CloseBitBtn")->isEnabled());  // an erase cannot be cancelled
    QTRY_VERIFY_WITH_TIMEOUT(form.idle(), 60000);
    QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("CD-RW disc in"));
}

void BurnFormTest::withoutDiscOrWriterNothingIsAllowed() {
    orv::test::InitLayerForTests({"none"});
    {
        TISOBurnCDForm form;
        QVERIFY(!form.noWriters());
        QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("No CD-R/RW disc in"));
        QVERIFY(!Control<QPushButton>(form, "BurnBitBtn")->isEnabled());
        QVERIFY(!Control<QPushButton>(form, "EraseBitBtn")->isEnabled());
    }
    orv::drive::cdcShutdown();
    orv::test::InitLayerForTests({});
    TISOBurnCDForm form;
    QVERIFY(form.noWriters());
    QCOMPARE(Control<QComboBox>(form, "DriverComboBox")->count(), 0);
    QCOMPARE(LabelText(form, "discLabel"), QStringLiteral("No CD-R/RW disc in"));
}

QTEST_MAIN(BurnFormTest)
#include "BurnFormTest.moc"
