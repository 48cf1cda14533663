#pragma once

#include <QMainWindow>

class QLabel;

// The program's first window: opens an image through the engine's
// containers and shows which container serves it and where its volume lies.
class StartWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit StartWindow(QWidget* parent = nullptr);
    void showImage(const QString& fileName);

private:
    void openImage();
    QLabel* m_info;
};
