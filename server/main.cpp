#include "ServerMainForm.h"
#include "headlessserver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int ExitBindFailed = 1;
constexpr int ExitBadArguments = 2;

const char Usage[] = "Uso: Server [--headless [--address INDIRIZZO] [--port PORTA]]\n"
                     "  senza argomenti   apre la finestra del server\n"
                     "  --headless        server senza finestra, log sullo standard output\n"
                     "  --address A       indirizzo di ascolto (predefinito 127.0.0.1)\n"
                     "  --port P          porta di ascolto (predefinita 6255)\n";

int badArguments(const QString &reason)
{
    std::fprintf(stderr, "%s\n%s", qPrintable(reason), Usage);
    return ExitBadArguments;
}

int runHeadless(const QCoreApplication &app)
{
    QCommandLineParser parser;
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption addressOption(QStringLiteral("address"), QString(), QStringLiteral("A"),
                                           QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("P"),
                                        QStringLiteral("6255"));
    parser.addOptions({headless, addressOption, portOption});
    if (!parser.parse(app.arguments()))
        return badArguments(parser.errorText());
    if (!parser.isSet(headless))
        return badArguments(QStringLiteral("Manca --headless."));
    if (!parser.positionalArguments().isEmpty())
        return badArguments(QStringLiteral("Argomento inatteso: %1").arg(parser.positionalArguments().constFirst()));

    const QString addressText = parser.value(addressOption);
    const QHostAddress address(addressText);
    if (address.isNull())
        return badArguments(QStringLiteral("Indirizzo non valido: %1").arg(addressText));
    bool isNumber = false;
    const QString portText = parser.value(portOption);
    const uint port = portText.toUInt(&isNumber, 10);
    if (!isNumber || port == 0 || port > 65535)
        return badArguments(QStringLiteral("Porta non valida: %1").arg(portText));

    HeadlessServer server;
    if (!server.start(address, quint16(port))) {
        std::fprintf(stderr, "Impossibile avviare il server su %s:%u: %s\n", qPrintable(addressText), port,
                     qPrintable(server.errorString()));
        return ExitBindFailed;
    }
    std::fprintf(stderr, "Server in ascolto su %s:%u\n", qPrintable(addressText), port);
    std::fflush(stderr);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Any argument selects the mode without a window, which needs no display.
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        return runHeadless(app);
    }

    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    return QApplication::exec();
}
