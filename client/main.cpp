// The Tramella chat client: creates its windows in their fixed order and runs
// until the connection manager window, the application's main window, closes.

#include "clientsettings.h"
#include "clientstartup.h"
#include "programfolder.h"
#include "widgetprompts.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tramella"));

    WidgetPrompts prompts;
    Prompts::install(&prompts);

    // Every data file of the client lies under its program folder: a portable
    // one it was started in, or the user's own when it runs installed.
    ProgramFolder folder(ProgramFolder::Places::current());
    if (!folder.seed())
        prompts.message(folder.errorString());
    ClientSettings settings;
    settings.ProgramDir = folder.path();

    ClientStartup startup(settings);
    startup.createWindows();
    return app.exec();
}
