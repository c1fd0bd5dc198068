/*
 * Chooses between the windowed server and the command-line modes. With no arguments it opens the
 * form. Otherwise it parses the options and loads the settings through ServerConfig, then either
 * releases a name and exits or runs HeadlessServer until the event loop ends. Exit codes tell a
 * failed bind (1), bad arguments or configuration (2) and a failed release (3) apart.
 */
#include <algorithm>
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include "headlessserver.h"
#include "namerelease.h"
#include "serverconfig.h"
#include "ServerMainForm.h"

namespace {

constexpr int ExitBindFailed = 1;
constexpr int ExitBadArguments = 2;
constexpr int ExitReleaseFailed = 3;

QString usage()
{
    QList<ServerConfig::OptionHelp> entries{
        {QStringLiteral("senza argomenti"), QStringLiteral("apre la finestra del server, con Server.ini accanto al programma o in ~/.config/Tramella")},
        {QStringLiteral("--headless"), QStringLiteral("server senza finestra, log sullo standard output")},
        {QStringLiteral("--release-name NOME"),
         QStringLiteral("toglie la protezione del nome e i suoi messaggi in attesa, con la stessa configurazione del server")},
    };
    entries += ServerConfig::help();
    // The widest syntax among the built-in and ServerConfig entries sets the column, so every
    // description starts aligned; if the widest is "--release-name NOME" (19 characters),
    // "--headless" is padded to 19.
    qsizetype column = 0;
    for (const ServerConfig::OptionHelp &entry : entries)
        column = std::max(column, entry.syntax.size());

    QString text = QStringLiteral("Uso: Server [--headless | --release-name NOME] [--config FILE] [opzioni]\n");
    for (const ServerConfig::OptionHelp &entry : entries)
        text += QStringLiteral("  %1  %2\n").arg(entry.syntax.leftJustified(column), entry.text);
    text += QStringLiteral("Le opzioni date qui valgono più del file. SIGHUP rilegge il file: regole degli indirizzi\n"
                           "e limiti cambiano subito, indirizzo, porta e TLS al prossimo avvio.\n");
    return text;
}

int badArguments(const QString &reason)
{
    // The reason comes first, then the full usage, both on standard error.
    std::fprintf(stderr, "%s\n%s", qPrintable(reason), qPrintable(usage()));
    return ExitBadArguments;
}

QString listeningText(const ServerSettings &settings)
{
    const QString where = QStringLiteral("%1:%2").arg(settings.address.toString()).arg(settings.port);
    if (!settings.usesTls())
        return QStringLiteral("Server in ascolto su %1").arg(where);
    if (settings.tlsPort == 0)
        return QStringLiteral("Server in ascolto su %1 con TLS").arg(where);
    return QStringLiteral("Server in ascolto su %1, con TLS sulla porta %2").arg(where).arg(settings.tlsPort);
}

int runHeadless(const QCoreApplication &app)
{
    QCommandLineParser parser;
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption releaseNameOption(QStringLiteral("release-name"), {}, QStringLiteral("NOME"));
    parser.addOption(headless);
    parser.addOption(releaseNameOption);
    ServerConfig::addOptions(parser);
    // parse() rather than process(), so an unknown option returns its error text here instead of
    // ending the process.
    if (!parser.parse(app.arguments()))
        return badArguments(parser.errorText());
    // Arguments without either mode option, e.g. only --config FILE, are refused rather than
    // started.
    if (!parser.isSet(headless) && !parser.isSet(releaseNameOption))
        return badArguments(QStringLiteral("Manca --headless."));
    if (!parser.positionalArguments().isEmpty())
        return badArguments(QStringLiteral("Argomento inatteso: %1").arg(parser.positionalArguments().constFirst()));

    const ServerConfig config(parser);
    QString error;
    const std::optional<ServerSettings> settings = config.load(&error);
    if (!settings)
        return badArguments(error);

    // --release-name wins when both modes are given: no server starts.
    if (parser.isSet(releaseNameOption)) {
        QString report;
        const bool released = releaseName(*settings, parser.value(releaseNameOption).toUtf8(), &report);
        std::fprintf(released ? stdout : stderr, "%s\n", qPrintable(report));
        return released ? 0 : ExitReleaseFailed;
    }

    HeadlessServer server(config);
    if (!server.start(*settings)) {
        std::fprintf(stderr, "Impossibile avviare il server su %s:%u: %s\n",
                     qPrintable(settings->address.toString()), unsigned(settings->port),
                     qPrintable(server.errorString()));
        return ExitBindFailed;
    }
    // Flushed at once, so whoever watches standard error sees the listening address before the log
    // starts on standard output.
    std::fprintf(stderr, "%s\n", qPrintable(listeningText(*settings)));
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
