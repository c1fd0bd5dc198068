#pragma once

#include "clusternode.h"
#include "discoveryresponder.h"
#include "processsignals.h"
#include "servercore.h"
#include "serverconfig.h"
#include "serverlog.h"
#include "serversettings.h"

#include <QObject>

#include <memory>

// The server without a window, for machines without a desktop: the same core,
// listening at once, each log line numbered on standard output. SIGINT or
// SIGTERM stops it as the window's "Disconnetti" does and ends the event loop.
// It answers searches on the LAN unless the settings turn them off. With a
// Redis in the settings it serves one chat together with the other servers
// on that Redis.
// SIGHUP reads the configuration again and applies its address rules and
// limits to the connections to come and to the open ones, and its name and
// answering of searches; a configuration with an error changes nothing.
class HeadlessServer : public QObject
{
    Q_OBJECT

public:
    // `config` is what SIGHUP reads again.
    explicit HeadlessServer(const ServerConfig &config, QObject *parent = nullptr);

    // Starts listening; on failure errorString() tells why.
    bool start(const ServerSettings &settings);
    QString errorString() const { return m_core.errorString(); }

private:
    void reload();
    // Answers searches, or stops, as `settings` say.
    void applyDiscovery(const ServerSettings &settings);
    void writeLog(const QString &command, const QString &from, const QString &to, const QString &message);
    void logConfiguration(const QString &message);
    void stopAndQuit();
    // Joins the chat of the servers on the Redis the settings name, if any.
    void joinCluster(const ServerSettings &settings);

    ServerConfig m_config;
    ServerSettings m_settings; // as started
    std::unique_ptr<ClusterNode> m_cluster; // outlives the core it serves
    ServerCore m_core;
    ServerLog m_log;
    DiscoveryResponder m_discovery;
    ProcessSignals m_signals;
};
