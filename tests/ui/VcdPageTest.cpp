#include <QtTest>
class VcdPageTest : public QObject {
    Q_OBJECT
private slots:
    void builds() {}
};
QTEST_MAIN(VcdPageTest)
#include "VcdPageTest.moc"
