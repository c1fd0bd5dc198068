/*
 * Builds throw-away network namespaces by running iproute2's ip as a child process for each step,
 * and tears them down in the destructor. A probe runs once per process on the first availability
 * check and first sweeps namespaces whose owning process has died. It can tell them apart because
 * every name embeds the creating process id and a per-process counter. Each fixture keeps its
 * namespaces in creation order and its started processes, and any failing step leaves its reason
 * in m_errorString.
 */
#include "netns.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString Prefix = QStringLiteral("tramella-test-");
constexpr int IpTimeoutMs = 10000;

QString ipProgram()
{
    // PATH is searched first, then /usr/sbin and /sbin, which PATH may not include; an empty
    // result means ip was not found.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

// Runs `ip` with `arguments`; its standard output when it succeeds, nothing
// (with `error`) when it does not.
std::optional<QByteArray> runIp(const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(ipProgram(), arguments);
    if (!process.waitForFinished(IpTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        // UnknownError means ip itself ran and failed, so its standard error explains why;
        // otherwise QProcess's message says why it did not start or finish, such as a time-out.
        const QString reason = process.error() == QProcess::UnknownError
            ? QString::fromLocal8Bit(process.readAllStandardError()).trimmed()
            : process.errorString();
        *error = QStringLiteral("ip %1: %2").arg(arguments.join(QLatin1Char(' ')), reason);
        // This keeps a hung ip from outliving the call.
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

QString uniqueName(const QString &label)
{
    static int made = 0;
    // The counter keeps names distinct within a process and the pid keeps processes apart: the
    // third name made by process 4321 with label lan is Prefix followed by 4321-3-lan.
    return QStringLiteral("%1%2-%3-%4").arg(Prefix).arg(QCoreApplication::applicationPid()).arg(++made).arg(label);
}

// Ends whatever still runs inside the namespace, which would keep it alive,
// and removes it with the links in it.
void removeNamespace(const QString &name)
{
    QString error;
    // Each line of netns pids is one process id; blank lines, such as the one after the final
    // newline, are skipped.
    if (const std::optional<QByteArray> pids = runIp({QStringLiteral("netns"), QStringLiteral("pids"), name}, &error)) {
        for (const QByteArray &pid : pids->split('\n')) {
            if (!pid.trimmed().isEmpty())
                ::kill(pid_t(pid.trimmed().toInt()), SIGKILL);
        }
    }
    // The delete runs even when listing the pids failed, and its outcome is ignored.
    runIp({QStringLiteral("netns"), QStringLiteral("delete"), name}, &error);
}

// Removes the namespaces of test processes that are gone.
void removeLeftovers()
{
    QString error;
    const std::optional<QByteArray> list = runIp({QStringLiteral("netns"), QStringLiteral("list")}, &error);
    if (!list)
        return;
    // Captures the pid in the name: Prefix followed by 4321-3-lan yields 4321.
    static const QRegularExpression ours(QStringLiteral("^%1(\\d+)-").arg(Prefix));
    for (const QByteArray &line : list->split('\n')) {
        // Only the text before the first space is taken as the name.
        const QString name = QString::fromUtf8(line).section(QLatin1Char(' '), 0, 0);
        const QRegularExpressionMatch match = ours.match(name);
        // Signal 0 only tests for existence; ESRCH means the owning process is gone, and any other
        // outcome leaves the namespace alone.
        if (match.hasMatch() && ::kill(pid_t(match.captured(1).toInt()), 0) == -1 && errno == ESRCH)
            removeNamespace(name);
    }
}

// Empty when namespaces can be made here; otherwise why not.
QString probe()
{
    if (::geteuid() != 0)
        return QStringLiteral("network namespaces need root");
    if (ipProgram().isEmpty())
        return QStringLiteral("iproute2's ip is not installed");
    removeLeftovers();
    const QString name = uniqueName(QStringLiteral("probe"));
    QString error;
    // Each step runs only when the previous one succeeded, so error holds the message of the first
    // failure; the exec step proves a namespace can be entered, not only created.
    const bool made = runIp({QStringLiteral("netns"), QStringLiteral("add"), name}, &error)
        && runIp({QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("name"),
                  QStringLiteral("probe-a"), QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                  QStringLiteral("name"), QStringLiteral("probe-b")},
                 &error)
        && runIp({QStringLiteral("netns"), QStringLiteral("exec"), name, QStringLiteral("true")}, &error);
    // Removal is attempted whatever happened, even after a failed add.
    removeNamespace(name);
    return made ? QString() : QStringLiteral("a network namespace cannot be made here: ") + error;
}

const QString &unavailability()
{
    // The probe runs on the first call only; later calls return the stored reason.
    static const QString reason = probe();
    return reason;
}

} // namespace

bool NetworkNamespaces::available()
{
    return unavailability().isEmpty();
}

QString NetworkNamespaces::unavailableReason()
{
    return unavailability();
}

NetworkNamespaces::NetworkNamespaces() = default;

NetworkNamespaces::~NetworkNamespaces()
{
    // Processes end before namespaces are removed, each getting SIGTERM and three seconds before
    // being killed.
    for (const std::unique_ptr<QProcess> &process : m_processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished();
        }
    }
    for (auto made = m_namespaces.crbegin(); made != m_namespaces.crend(); ++made)
        removeNamespace(made->name);
}

QString NetworkNamespaces::add(const QString &label)
{
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9-]{1,12}$"));
    const bool taken = std::any_of(m_namespaces.cbegin(), m_namespaces.cend(),
                                   [&label](const Namespace &made) { return made.label == label; });
    // Labels become veth end names as to-<label>, so 12 characters give 15 in all, the Linux limit
    // for an interface name; a repeated label would clash there.
    if (!valid.match(label).hasMatch() || taken) {
        m_errorString = QStringLiteral("\"%1\" is not a new label of 1 to 12 characters a-z, 0-9 and -").arg(label);
        return {};
    }
    const QString name = uniqueName(label);
    if (!ip({QStringLiteral("netns"), QStringLiteral("add"), name}))
        return {};
    // The namespace is recorded as soon as it exists, so the destructor removes it even when
    // setting up lo fails and add() returns empty.
    m_namespaces.append({name, label});
    if (!ip({QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
             QStringLiteral("up")}))
        return {};
    return name;
}

bool NetworkNamespaces::link(const QString &first, const QHostAddress &firstAddress, const QString &second,
                             const QHostAddress &secondAddress, int prefixLength)
{
    const Namespace *one = find(first);
    const Namespace *other = find(second);
    if (!one || !other)
        return false;
    // Linking server and lan makes to-lan inside server and to-server inside lan.
    const QString oneEnd = QStringLiteral("to-") + other->label;
    const QString otherEnd = QStringLiteral("to-") + one->label;
    // One call creates the pair in the first namespace and moves its peer end straight into the
    // second.
    if (!ip({QStringLiteral("-n"), first, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("name"), oneEnd,
             QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), otherEnd,
             QStringLiteral("netns"), second}))
        return false;
    const auto configure = [this, prefixLength](const QString &name, const QString &end, const QHostAddress &address) {
        QStringList add{QStringLiteral("-n"), name, QStringLiteral("address"), QStringLiteral("add"),
                        QStringLiteral("%1/%2").arg(address.toString()).arg(prefixLength)};
        // IPv4 takes the subnet's broadcast address only when asked.
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            add << QStringLiteral("broadcast") << QStringLiteral("+");
        add << QStringLiteral("dev") << end;
        return ip(add)
            && ip({QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"), end, QStringLiteral("up")});
    };
    // The second end is configured only when the first succeeded; a half-configured pair stays
    // until the namespaces go.
    return configure(first, oneEnd, firstAddress) && configure(second, otherEnd, secondAddress);
}

QProcess *NetworkNamespaces::start(const QString &name, const QString &program, const QStringList &arguments)
{
    if (!find(name))
        return nullptr;
    auto process = std::make_unique<QProcess>();
    process->start(ipProgram(), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name, program} + arguments);
    // A process that does not start is dropped, not kept for the destructor.
    if (!process->waitForStarted()) {
        m_errorString = QStringLiteral("%1 in %2: %3").arg(program, name, process->errorString());
        return nullptr;
    }
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

const NetworkNamespaces::Namespace *NetworkNamespaces::find(const QString &name)
{
    const auto found = std::find_if(m_namespaces.cbegin(), m_namespaces.cend(),
                                    [&name](const Namespace &made) { return made.name == name; });
    if (found != m_namespaces.cend())
        return &*found;
    // Every miss sets the error, so link() and start() need only return failure.
    m_errorString = QStringLiteral("%1 is not a namespace of this fixture").arg(name);
    return nullptr;
}

bool NetworkNamespaces::ip(const QStringList &arguments)
{
    // Each failing call overwrites m_errorString with its own message.
    return runIp(arguments, &m_errorString).has_value();
}
