// The windows of "Make ISO from CD/DVD-ROM" against an emulated drive: the
// option rules, a read from start to finish, and the track chooser.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "UiKit.h"
#include "common/Fixtures.h"
#include "containers/RawSector.h"
#include "drive/DriveTestKit.h"
#include "ui/DiscReadForms.h"

using orv::test::Control;
using orv::test::SaveScreenshot;
using namespace orv::ui;

class DiscReadFormsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void optionsFollowTheChoice();
    void readRunsToTheEnd();
    void chooserRowsAndOkRule();
    void severalTracksAskWhichToRead();

private:
    QTemporaryDir m_dir;
    QString m_iso;
};

void DiscReadFormsTest::initTestCase() {
    m_iso = m_dir.filePath(QStringLiteral("disc.iso"));
    orv::test::Bytes image = orv::test::MakeLogicalImage(600);
    for (int i = 0; i < 4; ++i) image[0x8000 + 80 + i] = static_cast<std::uint8_t>(600 >> (8 * i));
    orv::test::WriteFile(m_iso.toStdString(), image);
    orv::test::InitLayerForTests({"cdrom:" + m_iso.toStdString()});
}

void DiscReadFormsTest::cleanupTestCase() { orv::drive::cdcShutdown(); }

void DiscReadFormsTest::optionsFollowTheChoice() {
    TISOMakeFromCDRomForm form;
    auto* drives = Control<QComboBox>(form, "DriverComboBox");
    auto* name = Control<QLineEdit>(form, "ISONameEdit");
    auto* ok = Control<QPushButton>(form, "OKBitBtn");
    auto* format = Control<QComboBox>(form, "FormatComboBox");
    QVERIFY(drives && name && ok && format);
    QCOMPARE(drives->count(), 1);
    QVERIFY(!ok->isEnabled());
    name->setText(QStringLiteral("/tmp/x.y/disc"));
    QVERIFY(ok->isEnabled());
    format->setCurrentIndex(1);
    QCOMPARE(name->text(), QStringLiteral("/tmp/x.y/disc.bin"));
    QCOMPARE(form.kind(), orv::jobs::DiscReadKind::Bin);
    Control<QRadioButton>(form, "RadioButton2")->setChecked(true);
    QCOMPARE(name->text(), QStringLiteral("/tmp/x.y/disc.bif"));
    QVERIFY(!format->isEnabled());
    QCOMPARE(form.kind(), orv::jobs::DiscReadKind::BootImage);
    Control<QRadioButton>(form, "CDImageRadioButton")->setChecked(true);
    QCOMPARE(name->text(), QStringLiteral("/tmp/x.y/disc.bin"));
    QVERIFY(format->isEnabled());
    SaveScreenshot(form, "ISOMakeFromCDRomForm", true);
    name->clear();
    QVERIFY(!ok->isEnabled());
}

void DiscReadFormsTest::readRunsToTheEnd() {
    TISOMakeFromCDRomForm options;
    const QString out = m_dir.filePath(QStringLiteral("copy.iso"));
    options.setOutput(out);
    TISOCDRomProgressForm progress(options);
    QCOMPARE(progress.exec(), int(QDialog::Accepted));
    QCOMPARE(progress.job().result, 0u);
    QCOMPARE(Control<QProgressBar>(progress, "ExtractProgressBar")->value(), 1000);
    QCOMPARE(orv::test::ReadFile(out.toStdString()), orv::test::ReadFile(m_iso.toStdString()));
}

void DiscReadFormsTest::chooserRowsAndOkRule() {
    std::vector<orv::drive::_CDC_TOC_DESC> tracks(3);
    const std::int32_t starts[] = {0, 10240, 20000};
    for (int i = 0; i < 3; ++i) {
        tracks[i].track = static_cast<std::uint8_t>(i + 1);
        tracks[i].lba = starts[i];
        tracks[i].control = i < 2 ? 4 : 0;
    }
    TISOSelSessionForm form(tracks, 25120);
    auto* list = Control<QTreeWidget>(form, "TrkListView");
    auto* ok = Control<QPushButton>(form, "OkBtn");
    QVERIFY(list && ok);
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("20M"));
    QCOMPARE(list->topLevelItem(1)->text(3), QStringLiteral("Data Mode"));
    QCOMPARE(list->topLevelItem(2)->text(3), QStringLiteral("Audio Mode"));
    QCOMPARE(list->topLevelItem(2)->text(2), QStringLiteral("10M"));
    QVERIFY(!ok->isEnabled());
    list->topLevelItem(1)->setSelected(true);
    QVERIFY(ok->isEnabled());
    QCOMPARE(form.chosen(), std::size_t(1));
    Control<QCheckBox>(form, "ExportAllCheckBox")->setChecked(true);
    QCOMPARE(form.chosen(), std::size_t(2));
    SaveScreenshot(form, "ISOSelSessionForm");
}

// The worker asks through the window: first the notice, then the chooser,
// whose choice decides the volume read.
void DiscReadFormsTest::severalTracksAskWhichToRead() {
    const QByteArray iso = [&] {
        QFile f(m_iso);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QByteArray bin;
    for (qsizetype s = 0; s < iso.size() / 2048; ++s) {
        QByteArray raw(2352, '\0');
        raw.replace(16, 2048, iso.mid(s * 2048, 2048));
        bin += raw;
    }
    orv::containers::EncodeSectors(reinterpret_cast<std::uint8_t*>(bin.data()), static_cast<std::size_t>(bin.size() / 2352), 0,
                                   orv::containers::SectorMode::Mode1);
    bin += QByteArray(2352 * 100, 'a');
    orv::test::WriteLocalFile(m_dir.filePath(QStringLiteral("mixed.bin")), bin);
    orv::test::WriteLocalFile(m_dir.filePath(QStringLiteral("mixed.cue")),
                              "FILE \"mixed.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                              " TRACK 02 AUDIO\n  INDEX 01 00:08:00\n");
    orv::drive::cdcShutdown();
    orv::test::InitLayerForTests({"cdrom:" + m_dir.filePath(QStringLiteral("mixed.cue")).toStdString()});
    TISOMakeFromCDRomForm options;
    const QString out = m_dir.filePath(QStringLiteral("track1.iso"));
    options.setOutput(out);
    TISOCDRomProgressForm progress(options);
    QStringList seen;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->text();
            box->accept();
        } else if (auto* chooser = qobject_cast<TISOSelSessionForm*>(modal)) {
            auto* list = Control<QTreeWidget>(*chooser, "TrkListView");
            seen << QString::number(list->topLevelItemCount());
            list->topLevelItem(0)->setSelected(true);
            chooser->accept();
        }
    });
    answer.start(50);
    QCOMPARE(progress.exec(), int(QDialog::Accepted));
    answer.stop();
    QCOMPARE(seen, QStringList({QStringLiteral("This is a multi-session disc, please select tract you want to export!"),
                                QStringLiteral("2")}));
    QCOMPARE(progress.job().result, 0u);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), iso);
}

QTEST_MAIN(DiscReadFormsTest)
#include "DiscReadFormsTest.moc"
