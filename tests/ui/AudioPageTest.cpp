#include <QtTest>
class AudioPageTest : public QObject {
    Q_OBJECT
private slots:
    void builds() {}
};
QTEST_MAIN(AudioPageTest)
#include "AudioPageTest.moc"
