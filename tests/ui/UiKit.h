#pragma once

// Small helpers the offscreen window tests share.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QWidget>
#include <QtTest>

namespace orv::test {

// A control of a window by its object name; warns when there is none.
template <class T>
T* Control(const QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    if (!c) qWarning("no control %s", name);
    return c;
}

inline QString LabelText(const QWidget& w, const char* name) {
    auto* l = w.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QString();
}

// Writes a local file, making its folders.
inline void WriteLocalFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// With ORVANTA_SCREENSHOT_DIR set, keeps a picture of the window for
// review (a dialog first takes the size of its contents).
inline void SaveScreenshot(QWidget& w, const char* name, bool fitContents = false) {
    const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    w.show();
    if (fitContents) w.adjustSize();
    QTest::qWait(300);
    w.grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

}  // namespace orv::test
