#include <QtTest>
class LanguageTest : public QObject {
    Q_OBJECT
private slots:
    void builds() {}
};
QTEST_MAIN(LanguageTest)
#include "LanguageTest.moc"
