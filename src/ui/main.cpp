#include <QApplication>

#include "drive/Cdc.h"
#include "platform/HostCleanup.h"
#include "platform/HostSystem.h"
#include "ui/BurnForm.h"
#include "ui/LanguageMenu.h"
#include "ui/TISOMakerForm.h"

int main(int argc, char** argv) {
    orv::platform::IgnoreFileSizeSignal();  // writes past `ulimit -f` fail like a full disk
    orv::platform::InstallCleanupHandlers();  // a kill leaves no part or save file behind
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvanta");
    QApplication::setApplicationName("Orvanta");
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("media-optical")));
    // The drives are listed once, before the window, for every command that needs them.
    orv::drive::cdcInitialize();
    struct DriveLayer {
        ~DriveLayer() { orv::drive::cdcShutdown(); }
    } driveLayer;
    const QStringList args = QApplication::arguments();
    if (args.size() > 1 && orv::ui::IsBurnerArgument(args.at(1))) {
        // The burn window alone still speaks the chosen language.
        orv::ui::LanguageManager language(&app);
        language.loadStored();
        orv::ui::RunBurner(nullptr);
        return 0;
    }
    orv::ui::TISOMakerForm window;
    window.loadSettings();
    window.show();
    window.openFromCommandLine(args);
    return app.exec();
}
