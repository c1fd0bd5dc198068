// The Tramella chat client: creates its windows in their fixed order and runs
// until the connection manager window, the application's main window, closes.

#include "clientsettings.h"
#include "clientstartup.h"
#include "widgetprompts.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tramella"));

    WidgetPrompts prompts;
    Prompts::install(&prompts);

    // Every data file of the client lies under the folder it was started in.
    ClientSettings settings;
    settings.ProgramDir = QDir::currentPath();

    ClientStartup startup(settings);
    startup.createWindows();
    return app.exec();
}
