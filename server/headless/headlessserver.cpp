/*
 * Runs the server without a window. Log lines go to standard output and errors to standard error.
 * It starts the core, first attaching a cluster node when the settings name one. On one process
 * signal it rereads the configuration file; on another it stops. A reload applies only the
 * admission limits, scrollback and waiting bounds, and discovery; everything else waits for a
 * restart. When the server stops, a cluster node is given the chance to leave before the process
 * exits.
 */
#include "headlessserver.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Flushed after every line, so a pipe or log file gets each line at once.
void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// What only a new start applies.
bool needsRestart(const ServerSettings &running, const ServerSettings &read)
{
    // Admission, scrollback, waiting bounds, name and discovery are left out because reload()
    // applies them while the server runs.
    return read.address != running.address || read.port != running.port
        || read.tlsCertificateFile != running.tlsCertificateFile || read.tlsKeyFile != running.tlsKeyFile
        || read.tlsPort != running.tlsPort || read.webPort != running.webPort || read.redisUrl != running.redisUrl
        || read.nodeName != running.nodeName || read.dataDir != running.dataDir;
}

} // namespace

HeadlessServer::HeadlessServer(const ServerConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
    connect(&m_core, &ServerCore::logRequested, this, &HeadlessServer::writeLog);
    connect(&m_core, &ServerCore::errorRaised, this, [](const QString &text) { writeLine(stderr, text); });
    connect(&m_signals, &ProcessSignals::terminationRequested, this, &HeadlessServer::stopAndQuit);
    connect(&m_signals, &ProcessSignals::reloadRequested, this, &HeadlessServer::reload);
    connect(&m_discovery, &DiscoveryResponder::logRequested, this, [this](const QString &message) {
        writeLog(QStringLiteral("Ricerche"), QStringLiteral("Server"), QStringLiteral("Server"), message);
    });
}

bool HeadlessServer::start(const ServerSettings &settings)
{
    // Set only here: a reload compares against these and never replaces them, so a change keeps
    // being reported until the next start.
    m_settings = settings;
    // Attached before the core listens, so it serves the core from the first connection.
    joinCluster(settings);
    if (!m_core.listen(settings))
        return false;
    applyDiscovery(settings);
    return true;
}

void HeadlessServer::reload()
{
    if (m_config.fileName().isEmpty()) {
        logConfiguration(QStringLiteral("Nessun file di configurazione da rileggere: il server è partito senza --config."));
        return;
    }
    QString error;
    const std::optional<ServerSettings> settings = m_config.load(&error);
    // A file that fails to load changes nothing.
    if (!settings) {
        writeLine(stderr, QStringLiteral("Configurazione non ricaricata, restano le impostazioni di prima: ") + error);
        return;
    }
    logConfiguration(QStringLiteral("Configurazione ricaricata da %1.").arg(m_config.fileName()));
    // Only reported; none of these fields is applied below.
    if (needsRestart(m_settings, *settings))
        logConfiguration(QStringLiteral("Indirizzo, porte, TLS, Redis e cartella dei dati cambiati in %1 valgono dal prossimo avvio del server.")
                             .arg(m_config.fileName()));
    m_core.setAdmission(settings->admission);
    m_core.setScrollbackBounds(settings->scrollbackLines, settings->scrollbackDays);
    m_core.setWaitingBounds(settings->waitingMessages, settings->waitingDays);
    applyDiscovery(*settings);
}

void HeadlessServer::applyDiscovery(const ServerSettings &settings)
{
    if (!settings.discovery) {
        m_discovery.stop();
        return;
    }
    m_discovery.setName(settings.name);
    if (!m_discovery.isRunning()) {
        // The address comes from the started settings, not a reloaded one. A responder already
        // running only takes the new name. The client count is read again each time the callback
        // is called.
        m_discovery.start(m_settings.address, {settings.name, m_core.serverPort(), m_core.tlsPort(),
                                               [this] { return m_core.clientCount(); }});
    }
}

void HeadlessServer::writeLog(const QString &command, const QString &from, const QString &to,
                              const QString &message)
{
    writeLine(stdout, m_log.MakeLog(command, from, to, message));
}

void HeadlessServer::logConfiguration(const QString &message)
{
    writeLog(QStringLiteral("Configurazione"), QStringLiteral("Server"), QStringLiteral("Server"), message);
}

void HeadlessServer::joinCluster(const ServerSettings &settings)
{
    m_cluster = ClusterNode::fromSettings(settings);
    if (!m_cluster)
        return;
    connect(m_cluster.get(), &ClusterNode::logRequested, this, &HeadlessServer::writeLog);
    m_cluster->serve(m_core);
}

void HeadlessServer::stopAndQuit()
{
    m_core.stop();
    // The other servers hear of the users gone before the process ends.
    if (m_cluster) {
        // The exit waits for the node's callback.
        m_cluster->leave([] { QCoreApplication::exit(0); });
        return;
    }
    QCoreApplication::exit(0);
}
