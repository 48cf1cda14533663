#include <QtTest>
class MultiBootFormsTest : public QObject {
    Q_OBJECT
private slots:
    void builds() {}
};
QTEST_MAIN(MultiBootFormsTest)
#include "MultiBootFormsTest.moc"
