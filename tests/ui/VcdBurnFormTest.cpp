#include <QtTest>
class VcdBurnFormTest : public QObject {
    Q_OBJECT
private slots:
    void builds() {}
};
QTEST_MAIN(VcdBurnFormTest)
#include "VcdBurnFormTest.moc"
