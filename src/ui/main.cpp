#include <QApplication>

#include "ui/TISOMakerForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvanta");
    QApplication::setApplicationName("Orvanta");
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("media-optical")));
    orv::ui::TISOMakerForm window;
    window.loadSettings();
    window.show();
    const QStringList args = QApplication::arguments();
    window.openFromCommandLine(args);
    return app.exec();
}
