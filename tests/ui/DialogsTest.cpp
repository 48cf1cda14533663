// The image properties, session chooser and file properties dialogs, and
// the conversion progress window, driven offscreen on documents and images
// made here.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "common/Fixtures.h"
#include "UiKit.h"
#include "containers/CueAudioTrack.h"
#include "isodoc/EditOperations.h"
#include "isodoc/VolumeTextsEdit.h"
#include "platform/HostFile.h"
#include "ui/ConvertForms.h"
#include "ui/FilePropertiesForm.h"
#include "ui/PropertyForm.h"
#include "ui/SessionForm.h"
#include "writer/ImageWriter.h"

using orv::test::Control;
using orv::test::SaveScreenshot;
using namespace orv::ui;
using orv::containers::_CUE_TRACK_INFO;
using orv::containers::CueTrackMode;
using orv::isodoc::VeltoISOControl;
using orv::isodoc::VolumeField;

namespace {

std::string fieldText(const VeltoISOControl& doc, VolumeField f, bool joliet) {
    return orv::isodoc::VolumeFieldText(joliet ? doc.jolietTexts : doc.primaryTexts, f, joliet);
}

_CUE_TRACK_INFO track(std::uint32_t session, CueTrackMode mode, std::uint32_t start, bool iso = false) {
    _CUE_TRACK_INFO t;
    t.sessionNumber = session;
    t.mode = mode;
    t.startSector = start;
    t.hasIsoVolume = iso;
    return t;
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void fieldLimits_data();
    void fieldLimits();
    void jolietClearedLocksTheMode();
    void jolietFollowsIsoOnOk_data();
    void jolietFollowsIsoOnOk();
    void serialNumbersShownAndApplied();
    void sessionTreeAndOkRule();
    void extractAudioWritesWav();
    void hideBoxThreeStates_data();
    void hideBoxThreeStates();
    void convertProgressRunsToTheEnd();

private:
    QTemporaryDir m_dir;
};

void DialogsTest::fieldLimits_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("limit");
    struct Case { const char* name; VolumeField field; int limit; };
    const Case cases[] = {{"VolEdit", VolumeField::Volume, 16},
                          {"SysIdEdit", VolumeField::System, 16},
                          {"VolSetEdit", VolumeField::VolumeSet, 64},
                          {"PubEdit", VolumeField::Publisher, 64},
                          {"DataPreEdit", VolumeField::Preparer, 64},
                          {"AppIdEdit", VolumeField::Application, 64},
                          {"CopyrightEdit", VolumeField::CopyrightFile, 18},
                          {"AbsFileEdit", VolumeField::AbstractFile, 18},
                          {"BibGraphEdit", VolumeField::BibliographicFile, 18}};
    for (const Case& c : cases) QTest::newRow(c.name) << QString::fromLatin1(c.name) << int(c.field) << c.limit;
}

void DialogsTest::fieldLimits() {
    QFETCH(QString, edit);
    QFETCH(int, field);
    QFETCH(int, limit);
    VeltoISOControl doc;
    QCOMPARE(doc.New(), 0u);
    PropertyRunOptions options;
    TVeltoPropertyForm form(doc, options);
    auto* e = form.findChild<QLineEdit*>(edit);
    QVERIFY(e);
    e->clear();
    QTest::keyClicks(e, QString(limit + 1, QLatin1Char('A')));
    QCOMPARE(e->text().size(), limit);
    form.accept();
    // Both blocks keep every typed character (the Joliet one follows).
    const auto f = static_cast<VolumeField>(field);
    QCOMPARE(fieldText(doc, f, false), std::string(limit, 'A'));
    QCOMPARE(fieldText(doc, f, true), std::string(limit, 'A'));
    if (f == VolumeField::Volume) QCOMPARE(doc.volumeLabel, std::string(limit, 'A'));
}

void DialogsTest::jolietClearedLocksTheMode() {
    VeltoISOControl doc;
    QCOMPARE(doc.New(), 0u);
    PropertyRunOptions options;
    TVeltoPropertyForm form(doc, options);
    auto* mode = Control<QComboBox>(form, "ISOModeComboBox");
    auto* joliet = Control<QCheckBox>(form, "JolietCheckBox");
    QVERIFY(mode && joliet && joliet->isChecked());
    SaveScreenshot(form, "VeltoPropertyForm", true);
    mode->setCurrentIndex(1);
    joliet->setChecked(false);
    QCOMPARE(mode->currentText(), QStringLiteral("ISO9660"));
    QVERIFY(!mode->isEnabled());
    QVERIFY(!Control<QCheckBox>(form, "JolietFollowCheckBox")->isEnabled());
    QVERIFY(!Control<QCheckBox>(form, "JolietSerialCheckBox")->isEnabled());
    form.accept();
    QCOMPARE(doc.jolietForSaving, 0u);
}

void DialogsTest::jolietFollowsIsoOnOk_data() {
    QTest::addColumn<bool>("follow");
    QTest::addColumn<QString>("expectedJoliet");
    QTest::newRow("follows") << true << QStringLiteral("ISO PUB");
    QTest::newRow("own text") << false << QStringLiteral("JÖLIET PUB");
}

void DialogsTest::jolietFollowsIsoOnOk() {
    QFETCH(bool, follow);
    QFETCH(QString, expectedJoliet);
    VeltoISOControl doc;
    QCOMPARE(doc.New(), 0u);
    PropertyRunOptions options;
    TVeltoPropertyForm form(doc, options);
    auto* followBox = Control<QCheckBox>(form, "JolietFollowCheckBox");
    auto* pub = Control<QLineEdit>(form, "PubEdit");
    QVERIFY(followBox->isChecked());  // the run's default
    pub->setText(QStringLiteral("ISO PUB"));
    Control<QComboBox>(form, "ISOModeComboBox")->setCurrentIndex(1);
    QVERIFY(!pub->isEnabled());  // Joliet shown while following
    followBox->setChecked(false);
    QVERIFY(pub->isEnabled());
    pub->setText(QStringLiteral("JÖLIET PUB"));
    followBox->setChecked(follow);
    form.accept();
    QCOMPARE(fieldText(doc, VolumeField::Publisher, false), std::string("ISO PUB"));
    QCOMPARE(QString::fromStdString(fieldText(doc, VolumeField::Publisher, true)), expectedJoliet);
    QCOMPARE(options.jolietFollowsIso, follow);
    QVERIFY(doc.modified);
}

void DialogsTest::serialNumbersShownAndApplied() {
    const std::string image = m_dir.filePath(QStringLiteral("serial.iso")).toStdString();
    {
        VeltoISOControl made;
        QCOMPARE(made.New(), 0u);
        QCOMPARE(orv::writer::SaveAs(made, image, nullptr, nullptr), 0u);
    }
    VeltoISOControl doc;
    QCOMPARE(doc.Open(image, false), 0u);
    const std::uint32_t jolietBefore = doc.jolietSerial;
    PropertyRunOptions options;
    {
        TVeltoPropertyForm form(doc, options);
        QCOMPARE(Control<QLabel>(form, "PrimarySNLabel")->text(), QString::asprintf("SN: %u", doc.primarySerial));
        QCOMPARE(Control<QLabel>(form, "JolietSNLabel")->text(), QString::asprintf("SN: %u", doc.jolietSerial));
        auto* value = Control<QLineEdit>(form, "PrimarySerialEdit");
        QVERIFY(!Control<QRadioButton>(form, "PrimaryKeepRadioButton")->isEnabled());
        Control<QCheckBox>(form, "PrimarySerialCheckBox")->setChecked(true);
        QVERIFY(!value->isEnabled());
        Control<QRadioButton>(form, "PrimaryValueRadioButton")->setChecked(true);
        QVERIFY(value->isEnabled());
        value->setText(QStringLiteral("3735928559"));
        Control<QCheckBox>(form, "JolietSerialCheckBox")->setChecked(true);  // keep the original
        Control<QLineEdit>(form, "PubEdit")->setText(QStringLiteral("CHANGED"));
        form.accept();
    }
    QVERIFY(options.correctPrimarySerial && !options.keepPrimarySerial);
    QCOMPARE(options.primarySerialValue, 3735928559u);
    QCOMPARE(orv::writer::Save(doc, nullptr, nullptr), 0u);
    VeltoISOControl reread;
    QCOMPARE(reread.Open(image, false), 0u);
    QCOMPARE(reread.primarySerial, 3735928559u);
    QCOMPARE(reread.jolietSerial, jolietBefore);
    QCOMPARE(fieldText(reread, VolumeField::Publisher, true), std::string("CHANGED"));
}

void DialogsTest::sessionTreeAndOkRule() {
    const std::vector<_CUE_TRACK_INFO> tracks = {track(1, CueTrackMode::Mode1, 0, true),
                                                 track(2, CueTrackMode::Audio, 6000),
                                                 track(2, CueTrackMode::Mode2, 6150)};
    TISOMultiSelForm form(tracks, 9000, nullptr);
    form.show();
    QAbstractItemModel* model = form.tree()->model();
    QCOMPARE(model->rowCount(), 2);
    const QModelIndex s1 = model->index(0, 0), s2 = model->index(1, 0);
    QCOMPARE(s1.data().toString(), QStringLiteral("Session 1"));
    QCOMPARE(s2.data().toString(), QStringLiteral("Session 2"));
    QCOMPARE(model->index(0, 0, s1).data().toString(), QStringLiteral("Track 1: 00:00:00 01:20:00 (11 MB) ISO 9660(Mode 1)"));
    QCOMPARE(model->index(0, 0, s2).data().toString(), QStringLiteral("Track 2: 01:20:00 00:02:00 (0 MB) Audio(RAW)"));
    QCOMPARE(model->index(1, 0, s2).data().toString(), QStringLiteral("Track 3: 01:22:00 00:38:00 (5 MB) Data(Mode 2)"));
    form.tree()->setCurrentIndex(model->index(0, 0, s2));
    SaveScreenshot(form, "ISOMultiSelForm", true);
    form.tree()->setCurrentIndex(QModelIndex());
    auto* ok = Control<QPushButton>(form, "OkBtn");
    auto* extract = Control<QPushButton>(form, "ExtractBtn");
    QVERIFY(!ok->isEnabled() && !extract->isEnabled());
    struct Step { QModelIndex node; bool okOn, extractOn; };
    for (const Step& s : {Step{model->index(0, 0, s2), false, true}, Step{model->index(1, 0, s2), false, false}}) {
        form.tree()->setCurrentIndex(s.node);
        QCOMPARE(ok->isEnabled(), s.okOn);
        QCOMPARE(extract->isEnabled(), s.extractOn);
        form.okClicked();  // OK on a track: the dialog stays
        QVERIFY(form.isVisible());
        QCOMPARE(form.result(), 0);
    }
    form.tree()->setCurrentIndex(s2);
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(form.session(), 2u);
}

void DialogsTest::extractAudioWritesWav() {
    const QString bin = m_dir.filePath(QStringLiteral("audio.bin")), wav = m_dir.filePath(QStringLiteral("t.wav"));
    orv::test::WriteFile(bin.toStdString(), orv::test::Bytes(150 * 2352, 7));
    auto host = orv::platform::OpenHostFile(bin.toStdString(), "rb");
    QVERIFY(host);
    const std::vector<_CUE_TRACK_INFO> tracks = {track(1, CueTrackMode::Audio, 0)};
    TISOMultiSelForm form(tracks, 150, host.get());
    form.askWavName = [&] { return wav; };
    form.show();
    form.tree()->setCurrentIndex(form.tree()->model()->index(0, 0, form.tree()->model()->index(0, 0)));
    QTest::mouseClick(Control<QPushButton>(form, "ExtractBtn"), Qt::LeftButton);
    QCOMPARE(QFileInfo(wav).size(), 352844);
    QVERIFY(!Control<QWidget>(form, "ExtractProgressBar")->isVisible());
}

void DialogsTest::hideBoxThreeStates_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("aHidden");
    QTest::addColumn<bool>("bHidden");
    QTest::addColumn<bool>("modified");
    QTest::newRow("grey keeps") << int(Qt::PartiallyChecked) << true << false << false;
    QTest::newRow("checked hides") << int(Qt::Checked) << true << true << true;
    QTest::newRow("cleared shows") << int(Qt::Unchecked) << false << false << true;
}

void DialogsTest::hideBoxThreeStates() {
    QFETCH(int, state);
    QFETCH(bool, aHidden);
    QFETCH(bool, bHidden);
    QFETCH(bool, modified);
    VeltoISOControl doc;
    QCOMPARE(doc.New(), 0u);
    std::vector<std::string> paths;
    for (const char* n : {"a.txt", "b.txt"}) {
        paths.push_back(m_dir.filePath(QString::fromLatin1(n)).toStdString());
        orv::test::WriteFile(paths.back(), orv::test::Bytes(3000, 1));
    }
    QCOMPARE(orv::isodoc::AddFiles(doc, *doc.root, paths, {}).code, 0u);
    auto* a = doc.root->FindChild("a.txt");
    auto* b = doc.root->FindChild("b.txt");
    QVERIFY(a && b);
    orv::isodoc::SetHidden(doc, {a}, true);
    doc.SetModified(false);
    TFilePropertiesForm form(doc, {a, b});
    QCOMPARE(form.hideBox()->checkState(), Qt::PartiallyChecked);
    QVERIFY(form.findChild<QLabel*>() != nullptr);
    form.hideBox()->setCheckState(static_cast<Qt::CheckState>(state));
    form.accept();
    QCOMPARE(a->IsHidden(), aHidden);
    QCOMPARE(b->IsHidden(), bHidden);
    QCOMPARE(bool(doc.modified), modified);
}

// The window starts the conversion when shown, follows its progress from
// the job's workers and closes accepted when the output is in place.
void DialogsTest::convertProgressRunsToTheEnd() {
    const std::uint32_t sectors = 3000;  // several chunks, so several workers report
    const QString iso = m_dir.filePath(QStringLiteral("conv.iso")), bin = m_dir.filePath(QStringLiteral("conv.bin"));
    orv::test::WriteFile(iso.toStdString(), orv::test::MakeLogicalImage(sectors));
    TISOConvertProgressForm form(orv::jobs::ConvertKind::IsoToBin, iso, bin);
    QCOMPARE(form.exec(), int(QDialog::Accepted));
    QCOMPARE(form.resultCode(), 0u);
    QCOMPARE(Control<QProgressBar>(form, "ExtractProgressBar")->value(), 1000);
    QCOMPARE(QFileInfo(bin).size(), qint64(sectors) * 2352);
    QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("conv.cue"))));
}

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
