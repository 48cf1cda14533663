#include <QApplication>

#include "ui/StartWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvanta");
    QApplication::setApplicationName("Orvanta");
    StartWindow window;
    const QStringList args = QApplication::arguments();
    if (args.size() > 1) window.showImage(args.at(1));
    window.show();
    return app.exec();
}
