#pragma once

#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Network namespaces of a test's own, joined by veth pairs: a small LAN on
// which a test may broadcast without one datagram reaching this machine's own
// interfaces. Whatever the fixture made goes with it, also when a test fails
// half way: first the processes it started, then the namespaces, and with
// them their links. Namespaces left behind by a test process that died are
// removed the first time available() is asked.
//
// It needs root and iproute2's `ip`. Where available() is false a test skips,
// and never falls back to the real interfaces:
//
//   if (!NetworkNamespaces::available())
//       QSKIP(qPrintable(NetworkNamespaces::unavailableReason()));
//   NetworkNamespaces net;
//   const QString server = net.add(QStringLiteral("server"));
//   const QString lan = net.add(QStringLiteral("lan"));
//   QVERIFY2(!server.isEmpty() && !lan.isEmpty(), qPrintable(net.errorString()));
//   QVERIFY2(net.link(server, QHostAddress(QStringLiteral("10.213.1.1")),
//                     lan, QHostAddress(QStringLiteral("10.213.1.2")), 24),
//            qPrintable(net.errorString()));
//   QProcess *process = net.start(server, program, arguments);
//   QVERIFY2(process, qPrintable(net.errorString()));
//
// Each end of a link is named after the namespace at the other end: in
// `server` the link to `lan` is "to-lan", in `lan` it is "to-server".
class NetworkNamespaces
{
public:
    // Whether namespaces can be made here: the process runs as root, `ip` is
    // there, and a probe namespace with a veth pair in it could be made,
    // entered and removed. Found out once per process.
    static bool available();
    // Why available() is false, for the line of QSKIP.
    static QString unavailableReason();

    NetworkNamespaces();
    ~NetworkNamespaces();
    NetworkNamespaces(const NetworkNamespaces &) = delete;
    NetworkNamespaces &operator=(const NetworkNamespaces &) = delete;

    // Makes a namespace with its loopback interface up and returns its name,
    // unique on this machine: "tramella-test-<pid>-<n>-<label>". `label` is
    // 1 to 12 lower-case letters, digits and '-', distinct within the
    // fixture. Empty, with errorString(), on failure.
    QString add(const QString &label);

    // Joins two namespaces of this fixture with a veth pair, gives each end
    // its address with `prefixLength` bits of network, and brings both up.
    // False, with errorString(), on failure.
    bool link(const QString &first, const QHostAddress &firstAddress, const QString &second,
              const QHostAddress &secondAddress, int prefixLength);

    // Starts `program` with `arguments` inside namespace `name` of this
    // fixture (`ip netns exec`). The process belongs to the fixture, which
    // ends it; its standard output and error are read apart. Null, with
    // errorString(), when it does not start.
    QProcess *start(const QString &name, const QString &program, const QStringList &arguments);

    QString errorString() const { return m_errorString; }

private:
    struct Namespace
    {
        QString name;
        QString label;
    };

    const Namespace *find(const QString &name);
    bool ip(const QStringList &arguments);

    QList<Namespace> m_namespaces;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_errorString;
};
