#include <cstdio>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include "headlessserver.h"
#include "ports.h"
#include "ServerMainForm.h"

namespace {

constexpr int ExitBindFailed = 1;
constexpr int ExitBadArguments = 2;

QString usage()
{
    return QStringLiteral("Uso: Server [--headless [--address INDIRIZZO] [--port PORTA]]\n"
                          "  senza argomenti   apre la finestra del server\n"
                          "  --headless        server senza finestra, log sullo standard output\n"
                          "  --address A       indirizzo di ascolto (predefinito 127.0.0.1)\n"
                          "  --port P          porta di ascolto (predefinita %1)\n")
        .arg(Ports::DefaultPort);
}

int badArguments(const QString &reason)
{
    std::fprintf(stderr, "%s\n%s", qPrintable(reason), qPrintable(usage()));
    return ExitBadArguments;
}

int runHeadless(const QCoreApplication &app)
{
    QCommandLineParser parser;
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption addressOption(QStringLiteral("address"), QString(), QStringLiteral("A"),
                                           QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("P"),
                                        QString::number(Ports::DefaultPort));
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
    const QString portText = parser.value(portOption);
    const std::optional<quint16> port = Ports::parse(portText);
    if (!port)
        return badArguments(QStringLiteral("Porta non valida: %1").arg(portText));

    HeadlessServer server;
    if (!server.start(address, *port)) {
        std::fprintf(stderr, "Impossibile avviare il server su %s:%u: %s\n", qPrintable(addressText), unsigned(*port),
                     qPrintable(server.errorString()));
        return ExitBindFailed;
    }
    std::fprintf(stderr, "Server in ascolto su %s:%u\n", qPrintable(addressText), unsigned(*port));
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
