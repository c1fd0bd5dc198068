// Load generator for a chat server on the loopback interface.
//
// N clients connect and register (our packet line, or plain IRC with
// NICK/USER/JOIN), S of them then send chat lines to everybody, either flat
// out with at most W lines per sender not yet seen by an observing client, or
// at a fixed total rate. Every received chat line is checked against its
// sender's sequence and timed from the moment it was sent. One epoll loop
// serves every client; no socket ever blocks.
//
//   loadgen --protocol tramella|tramella-ws|irc (--port P | --ports P1,P2,...) [--sender-port P]
//           [--pid SERVER_PID | --pids PID1,PID2,...] --clients N --senders S
//           --messages M (--window W | --rate R) [--quickack] [--label TEXT] [--timeout SEC]
//           [--irc-oper NAME:PASSWORD] [--refresh] [--path /ws] [--scrollback [--replay N]]
//           [--name-prefix P]
//
// tramella-ws speaks our protocol over a WebSocket: each client upgrades its
// connection on --path (default /ws), then every line is one message.
//
// Several servers sharing one chat: --ports spreads the clients over them
// round robin, --sender-port puts the senders on one server of their own
// (the others on --ports), and --pids sums the CPU time and peak memory of
// every process named, Redis's included.
//
// With --irc-oper the IRC senders become operators and set user mode +F,
// the relaxed flood protection of servers that throttle ordinary users.
//
// With --refresh every client also asks for the user list once a second
// while the lines are sent, as the chat program's clients do (our protocol
// only); the replies are counted.
//
// With --scrollback every client registers asking for the scrollback and,
// once granted, asks for the latest --replay lines (default 0, so that its
// live lines are not held); it is ready when the end of that answer
// arrives. Every public line must then carry an id above the last one the
// client holds; the replayed lines are counted apart, and each client must
// get --replay of them. The server's CPU time over the registrations is
// printed as well, the replays included.
//
// Clients are named PREFIX0, PREFIX1, ... (--name-prefix, default "u"), so
// that a run can follow another on the same server before its names are
// released.
//
// Prints one line of key=value results. Every run is bounded: at most M
// messages, and the whole run ends after --timeout seconds (default 120).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "linetransport.h"
#include "packetline.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Protocol { Tramella, Irc };

struct Options
{
    Protocol protocol = Protocol::Tramella;
    bool webSocket = false;
    std::string webSocketPath = "/ws";
    std::string host = "127.0.0.1";
    std::vector<int> ports;
    int senderPort = 0;          // the senders' server, when not among the ports
    std::vector<int> serverPids; // whose CPU time and peak memory are summed
    int clients = 100;
    int senders = 10;
    long messages = 10000;
    int window = 0;      // flat out with this many unseen lines per sender
    double rate = 0;     // or this many messages per second in total
    bool quickAck = false;
    std::string label = "-";
    double timeoutSeconds = 120;
    std::string ircOper; // "NAME PASSWORD" for OPER, or empty
    bool refresh = false; // every client asks for the user list once a second
    bool scrollback = false; // clients take the scrollback, and ids on live lines
    long replay = 0;         // the latest lines each client asks for once granted
    std::string namePrefix = "u";
};

// Registrations under way at once; more would overflow the server's listen backlog.
constexpr int MaxPendingRegistrations = 32;
// Stop waiting for deliveries this long after the last one arrived.
constexpr double DrainIdleSeconds = 3.0;
constexpr size_t ReadChunk = 64 * 1024;
const std::string_view IrcChannel = "#bench";
// The scrollback's words (protocol/extensions.h).
const std::string_view ScrollbackWord = "cronologia";
const std::string_view ReplayedMark = "storico";
const std::string_view ReplayEnd = "fine";

uint64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "loadgen: %s\n", message.c_str());
    std::exit(1);
}

// `text` as a decimal number, when it is one and nothing else.
template<typename Number>
std::optional<Number> wholeNumber(std::string_view text)
{
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// "1,2,3" as numbers; an item that is not one fails.
std::vector<int> parseNumbers(const std::string &list, const char *option)
{
    std::vector<int> numbers;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        const std::optional<int> number = wholeNumber<int>(item);
        if (!number)
            fail(std::string(option) + " takes comma-separated numbers");
        numbers.push_back(*number);
    }
    return numbers;
}

bool isValidPort(int port)
{
    return port > 0 && port <= 65535;
}

bool isLoopback(const std::string &host)
{
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    auto value = [&](int &i) -> std::string {
        if (i + 1 >= argc)
            fail(std::string("missing value after ") + argv[i]);
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--protocol") {
            const std::string name = value(i);
            if (name == "tramella" || name == "tramella-ws")
                options.protocol = Protocol::Tramella;
            else if (name == "irc")
                options.protocol = Protocol::Irc;
            else
                fail("unknown protocol " + name);
            options.webSocket = name == "tramella-ws";
        } else if (arg == "--path") {
            options.webSocketPath = value(i);
        } else if (arg == "--host") {
            options.host = value(i);
        } else if (arg == "--port") {
            options.ports = {std::atoi(value(i).c_str())};
        } else if (arg == "--ports") {
            options.ports = parseNumbers(value(i), "--ports");
        } else if (arg == "--sender-port") {
            options.senderPort = std::atoi(value(i).c_str());
        } else if (arg == "--pid") {
            options.serverPids = {std::atoi(value(i).c_str())};
        } else if (arg == "--pids") {
            options.serverPids = parseNumbers(value(i), "--pids");
        } else if (arg == "--clients") {
            options.clients = std::atoi(value(i).c_str());
        } else if (arg == "--senders") {
            options.senders = std::atoi(value(i).c_str());
        } else if (arg == "--messages") {
            options.messages = std::atol(value(i).c_str());
        } else if (arg == "--window") {
            options.window = std::atoi(value(i).c_str());
        } else if (arg == "--rate") {
            options.rate = std::atof(value(i).c_str());
        } else if (arg == "--refresh") {
            options.refresh = true;
        } else if (arg == "--scrollback") {
            options.scrollback = true;
        } else if (arg == "--replay") {
            options.replay = std::atol(value(i).c_str());
        } else if (arg == "--name-prefix") {
            options.namePrefix = value(i);
        } else if (arg == "--quickack") {
            options.quickAck = true;
        } else if (arg == "--label") {
            options.label = value(i);
        } else if (arg == "--irc-oper") {
            options.ircOper = value(i);
            std::replace(options.ircOper.begin(), options.ircOper.end(), ':', ' ');
        } else if (arg == "--timeout") {
            options.timeoutSeconds = std::atof(value(i).c_str());
        } else {
            fail("unknown argument " + std::string(arg));
        }
    }
    if (!isLoopback(options.host))
        fail("only loopback addresses (127.0.0.0/8) may be loaded");
    if (options.ports.empty() || !std::all_of(options.ports.begin(), options.ports.end(), isValidPort))
        fail("--port or --ports is required, with ports 1..65535");
    if (options.senderPort != 0 && !isValidPort(options.senderPort))
        fail("--sender-port takes a port 1..65535");
    // The last client observes the senders' progress, so it must not be one.
    if (options.clients < 2 || options.senders < 1 || options.senders >= options.clients)
        fail("need 1 <= senders < clients");
    if ((options.window > 0) == (options.rate > 0))
        fail("give exactly one of --window and --rate");
    if (options.refresh && (options.protocol != Protocol::Tramella || options.rate <= 0))
        fail("--refresh needs --protocol tramella and --rate");
    if (options.scrollback && options.protocol != Protocol::Tramella)
        fail("--scrollback needs our protocol");
    if (options.replay < 0 || (options.replay > 0 && !options.scrollback))
        fail("--replay takes a count and needs --scrollback");
    if (options.messages <= 0 || options.timeoutSeconds <= 0)
        fail("--messages and --timeout must be positive");
    return options;
}

// Server process accounting from /proc.
struct ProcessStats
{
    double cpuSeconds = 0;
    long peakMemoryKb = 0;
};

ProcessStats readProcessStats(int pid)
{
    ProcessStats stats;
    if (pid <= 0)
        return stats;
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are plain.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long utime = 0;
        unsigned long stime = 0;
        // Fields 3..13 come before utime (14) and stime (15).
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14)
                utime = std::stoul(field);
            else if (index == 15)
                stime = std::stoul(field);
        }
        stats.cpuSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(statusFile, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            stats.peakMemoryKb = std::atol(line.c_str() + 6);
    }
    return stats;
}

ProcessStats sumProcessStats(const std::vector<int> &pids)
{
    ProcessStats sum;
    for (const int pid : pids) {
        const ProcessStats stats = readProcessStats(pid);
        sum.cpuSeconds += stats.cpuSeconds;
        sum.peakMemoryKb += stats.peakMemoryKb;
    }
    return sum;
}

// Opening: waiting for the answer to the transport's opening request.
// Granting: registered, waiting for the extensions granted; Replaying:
// waiting for the end of the scrollback asked for.
enum class ClientState { Idle, Connecting, Opening, Registering, Joining, Granting, Replaying, Ready, Failed };

struct Client
{
    int fd = -1;
    int index = 0;
    ClientState state = ClientState::Idle;
    std::string input;
    size_t inputStart = 0;
    std::string output;
    bool wantsWrite = false;
    // Per sender: the next sequence number this client expects from it.
    std::vector<long> nextSequence;
    // As a sender: lines sent, and lines the observer has seen.
    long sent = 0;
    long seen = 0;
    // With the scrollback: the newest public line's id this client holds,
    // and the lines replayed to it.
    uint64_t lastId = 0;
    long replayed = 0;
};

class LoadGenerator
{
public:
    explicit LoadGenerator(const Options &options)
        : m_options(options)
        , m_transport(options.webSocket ? makeWebSocketLines(options.webSocketPath) : makePlainLines())
        , m_clients(size_t(options.clients))
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            fail("epoll_create1 failed");
        for (int i = 0; i < options.clients; ++i) {
            m_clients[size_t(i)].index = i;
            m_clients[size_t(i)].nextSequence.assign(size_t(options.senders), 0);
        }
    }

    int run();

private:
    std::string name(int index) const { return m_options.namePrefix + std::to_string(index); }
    int receiversPerMessage() const
    {
        // Our server sends a line to "All" back to its sender too; IRC does not.
        return m_options.protocol == Protocol::Tramella ? m_options.clients : m_options.clients - 1;
    }
    bool timedOut() const { return nowNs() > m_deadline; }
    int portOf(const Client &client) const
    {
        if (m_options.senderPort != 0 && client.index < m_options.senders)
            return m_options.senderPort;
        return m_options.ports[size_t(client.index) % m_options.ports.size()];
    }

    void startConnection(Client &client);
    void finishConnect(Client &client);
    void sendRegistration(Client &client);
    void sendLine(Client &client, std::string_view line) { sendLines(client, {line}); }
    void sendLines(Client &client, std::initializer_list<std::string_view> lines);
    void flush(Client &client);
    void readFrom(Client &client);
    void takeReceived(Client &client);
    void disconnected(Client &client);
    void handleLine(Client &client, std::string_view line);
    void handlePacket(Client &client, const PacketView &packet);
    void handleIrcLine(Client &client, std::string_view line);
    void registered(Client &client);
    void granted(Client &client, std::string_view words);
    void replayEnded(Client &client, std::string_view newestId);
    void takeLineId(Client &client, std::string_view id);
    void handleChat(Client &client, std::string_view body);
    void sendChat(Client &sender);
    void sendRefreshesDue(double elapsedSeconds);
    void sendDue();
    void pollOnce(int timeoutMs);
    void registerAll();
    void watch(Client &client, uint32_t events, int operation);

    Options m_options;
    std::unique_ptr<LineTransport> m_transport;
    std::vector<Client> m_clients;
    int m_epoll = -1;
    int m_timer = -1;
    uint64_t m_deadline = 0;
    int m_pendingRegistrations = 0;
    int m_ready = 0;
    int m_failed = 0;

    // Traffic phase.
    bool m_sending = false;
    uint64_t m_sendStartNs = 0;
    long m_totalSent = 0;
    long m_refreshesSent = 0;
    long m_refreshReplies = 0;
    long m_received = 0;
    long m_duplicated = 0;
    long m_reordered = 0;
    long m_replayed = 0;
    long m_badIds = 0;
    long m_wrongReplays = 0; // clients replayed another count than asked for
    uint64_t m_lastReceiptNs = 0;
    std::vector<uint32_t> m_latenciesUs;
};

void LoadGenerator::watch(Client &client, uint32_t events, int operation)
{
    epoll_event event{};
    event.events = events;
    event.data.u32 = uint32_t(client.index);
    if (epoll_ctl(m_epoll, operation, client.fd, &event) < 0)
        fail("epoll_ctl failed: " + std::string(std::strerror(errno)));
}

void LoadGenerator::startConnection(Client &client)
{
    client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (client.fd < 0)
        fail("socket failed: " + std::string(std::strerror(errno)) + " (raise ulimit -n)");
    const int one = 1;
    setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(portOf(client)));
    inet_pton(AF_INET, m_options.host.c_str(), &address.sin_addr);
    client.state = ClientState::Connecting;
    ++m_pendingRegistrations;
    if (connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 && errno != EINPROGRESS)
        fail("connect failed: " + std::string(std::strerror(errno)));
    watch(client, EPOLLIN | EPOLLOUT, EPOLL_CTL_ADD);
    client.wantsWrite = true;
}

void LoadGenerator::finishConnect(Client &client)
{
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0)
        fail("connect failed: " + std::string(std::strerror(error)));
    const std::string opening = m_transport->openingRequest(m_options.host, portOf(client));
    if (opening.empty()) {
        client.state = ClientState::Registering;
        sendRegistration(client);
        return;
    }
    client.state = ClientState::Opening;
    client.output.append(opening);
    flush(client);
}

void LoadGenerator::sendRegistration(Client &client)
{
    const std::string user = name(client.index);
    if (m_options.protocol == Protocol::Irc) {
        sendLines(client, {"NICK " + user, "USER " + user + " 0 * :bench"});
        return;
    }
    if (m_options.scrollback)
        sendLine(client, packetLine("Connessione", user, "Server", {}, {ScrollbackWord}));
    else
        sendLine(client, packetLine("Connessione", user, "Server", {}));
}

// Lines sent together leave in one system call. ngIRCd resets some
// connections whose NICK and USER come in separate writes.
void LoadGenerator::sendLines(Client &client, std::initializer_list<std::string_view> lines)
{
    for (const std::string_view line : lines)
        m_transport->appendLine(client.output, line);
    flush(client);
}

void LoadGenerator::flush(Client &client)
{
    if (client.state == ClientState::Connecting)
        return;
    size_t written = 0;
    while (written < client.output.size()) {
        const ssize_t n = ::send(client.fd, client.output.data() + written, client.output.size() - written,
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                break;
            fail("send failed: " + std::string(std::strerror(errno)));
        }
        written += size_t(n);
    }
    client.output.erase(0, written);
    const bool wantsWrite = !client.output.empty();
    if (wantsWrite != client.wantsWrite) {
        client.wantsWrite = wantsWrite;
        watch(client, EPOLLIN | (wantsWrite ? EPOLLOUT : 0u), EPOLL_CTL_MOD);
    }
}

void LoadGenerator::readFrom(Client &client)
{
    char buffer[ReadChunk];
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                break;
            fail("recv failed: " + std::string(std::strerror(errno)));
        }
        if (n == 0) {
            disconnected(client);
            return;
        }
        if (m_options.quickAck) {
            // Acknowledge at once instead of after the delayed-ACK timer.
            const int one = 1;
            setsockopt(client.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        client.input.append(buffer, size_t(n));
        takeReceived(client);
        if (client.state == ClientState::Failed || size_t(n) < sizeof buffer)
            break;
    }
}

// Handles the whole lines in what the client has read, and the answer to
// its opening request before them.
void LoadGenerator::takeReceived(Client &client)
{
    if (client.state == ClientState::Opening) {
        switch (m_transport->readOpeningAnswer(client.input, client.inputStart)) {
        case LineTransport::Opening::Pending:
            return;
        case LineTransport::Opening::Refused:
            fail("opening refused: " + client.input.substr(0, client.input.find('\r')));
        case LineTransport::Opening::Open:
            client.state = ClientState::Registering;
            sendRegistration(client);
            break;
        }
    }
    std::string_view line;
    for (;;) {
        switch (m_transport->readLine(client.input, client.inputStart, line, client.output)) {
        case LineTransport::Received::Line:
            handleLine(client, line);
            continue;
        case LineTransport::Received::Nothing:
            break;
        case LineTransport::Received::Closed:
            disconnected(client);
            return;
        case LineTransport::Received::Invalid:
            fail("unreadable frame from the server");
        }
        break;
    }
    client.input.erase(0, client.inputStart);
    client.inputStart = 0;
    if (!client.output.empty())
        flush(client);
}

void LoadGenerator::disconnected(Client &client)
{
    if (client.state != ClientState::Failed) {
        client.state = ClientState::Failed;
        ++m_failed;
    }
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, client.fd, nullptr);
}

void LoadGenerator::handleLine(Client &client, std::string_view line)
{
    if (m_options.protocol == Protocol::Irc) {
        handleIrcLine(client, line);
        return;
    }
    if (const std::optional<PacketView> packet = readPacket(line))
        handlePacket(client, *packet);
}

void LoadGenerator::handlePacket(Client &client, const PacketView &packet)
{
    if (packet.command == "Chat") {
        if (packet.extra(2) == ReplayedMark) {
            ++client.replayed;
            ++m_replayed;
            takeLineId(client, packet.extra(0));
            return;
        }
        if (m_options.scrollback)
            takeLineId(client, packet.extra(0));
        handleChat(client, packet.body);
    } else if (packet.command == "ClientsListRefresh") {
        ++m_refreshReplies;
    } else if (client.state == ClientState::Registering && packet.command == "Connessione") {
        registered(client);
    } else if (client.state == ClientState::Granting && packet.command == "Capacita") {
        granted(client, packet.extra(0));
    } else if (client.state == ClientState::Replaying && packet.command == "Cronologia"
               && packet.extra(0) == ReplayEnd) {
        replayEnded(client, packet.extra(1));
    } else if (packet.command == "Errore" && client.state != ClientState::Ready) {
        fail("registration of " + name(client.index) + " refused: " + std::string(packet.body));
    }
}

void LoadGenerator::handleIrcLine(Client &client, std::string_view line)
{
    static constexpr std::string_view privmsg = " PRIVMSG #bench :";
    const size_t chat = line.find(privmsg);
    if (chat != std::string_view::npos) {
        handleChat(client, line.substr(chat + privmsg.size()));
        return;
    }
    if (line.rfind("PING ", 0) == 0) {
        sendLine(client, "PONG " + std::string(line.substr(5)));
        return;
    }
    // Numeric replies: ":server NNN nick ..."
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return;
    const std::string_view numeric = line.substr(space + 1, 3);
    if (client.state == ClientState::Registering && numeric == "001") {
        client.state = ClientState::Joining;
        if (!m_options.ircOper.empty() && client.index < m_options.senders)
            sendLines(client, {"OPER " + m_options.ircOper, "MODE " + name(client.index) + " +F"});
        sendLine(client, "JOIN " + std::string(IrcChannel));
    } else if (client.state == ClientState::Joining && numeric == "366") {
        registered(client);
    } else if (client.state != ClientState::Ready && (numeric[0] == '4' || numeric[0] == '5')) {
        fail("registration refused: " + std::string(line));
    }
}

// The server has taken the client in (and, over IRC, into the channel): the
// next one may connect. A client taking the scrollback is ready once its
// first answer is in, since its live lines wait for it until then.
void LoadGenerator::registered(Client &client)
{
    --m_pendingRegistrations;
    if (m_options.scrollback) {
        client.state = ClientState::Granting;
        return;
    }
    client.state = ClientState::Ready;
    ++m_ready;
}

void LoadGenerator::granted(Client &client, std::string_view words)
{
    const std::string granted = "," + std::string(words) + ",";
    if (granted.find("," + std::string(ScrollbackWord) + ",") == std::string::npos)
        fail("the server did not grant the scrollback to " + name(client.index));
    client.state = ClientState::Replaying;
    sendLine(client, packetLine("Cronologia", name(client.index), "Server", {},
                                {"ultime", std::to_string(m_options.replay)}));
}

void LoadGenerator::replayEnded(Client &client, std::string_view newestId)
{
    // The newest id may be the last line replayed; live lines come after it.
    const std::optional<uint64_t> newest = wholeNumber<uint64_t>(newestId);
    if (!newest || *newest < client.lastId)
        ++m_badIds;
    else
        client.lastId = *newest;
    if (client.replayed != m_options.replay)
        ++m_wrongReplays;
    client.state = ClientState::Ready;
    ++m_ready;
}

// Ids only grow: each line's must be above the last one the client holds.
void LoadGenerator::takeLineId(Client &client, std::string_view id)
{
    const std::optional<uint64_t> number = wholeNumber<uint64_t>(id);
    if (!number || *number <= client.lastId) {
        ++m_badIds;
        return;
    }
    client.lastId = *number;
}

void LoadGenerator::handleChat(Client &client, std::string_view body)
{
    // body: "<sender> <sequence> <sent-ns>"
    long fields[3] = {};
    const char *cursor = body.data();
    const char *end = body.data() + body.size();
    for (long &field : fields) {
        const auto [next, error] = std::from_chars(cursor, end, field);
        if (error != std::errc())
            return;
        cursor = next + 1;
    }
    const auto sender = size_t(fields[0]);
    if (sender >= size_t(m_options.senders))
        return;
    const uint64_t now = nowNs();
    ++m_received;
    m_lastReceiptNs = now;
    m_latenciesUs.push_back(uint32_t((now - uint64_t(fields[2])) / 1000));

    long &expected = client.nextSequence[sender];
    if (fields[1] < expected) {
        ++m_duplicated;
    } else {
        if (fields[1] > expected)
            ++m_reordered;
        expected = fields[1] + 1;
    }
    if (client.index == m_options.clients - 1)
        m_clients[sender].seen = std::max(m_clients[sender].seen, fields[1] + 1);
}

void LoadGenerator::sendChat(Client &sender)
{
    char body[64];
    const int bodyLength = std::snprintf(body, sizeof body, "%d %ld %llu", sender.index, sender.sent,
                                         static_cast<unsigned long long>(nowNs()));
    std::string line;
    if (m_options.protocol == Protocol::Irc) {
        line.append("PRIVMSG ").append(IrcChannel).append(" :").append(body, size_t(bodyLength));
    } else {
        line = packetLine("Chat", name(sender.index), "All", std::string_view(body, size_t(bodyLength)));
    }
    ++sender.sent;
    ++m_totalSent;
    // The caller flushes, so lines sent together leave in one system call.
    m_transport->appendLine(sender.output, line);
}

// The user-list requests the clock asks for: each client once a second,
// spread evenly over the second.
void LoadGenerator::sendRefreshesDue(double elapsedSeconds)
{
    const long due = long(elapsedSeconds * m_options.clients) + 1;
    while (m_refreshesSent < due) {
        Client &client = m_clients[size_t(m_refreshesSent++ % m_options.clients)];
        sendLine(client, packetLine("ClientsListRefresh", name(client.index), "Server", "Richiesta di aggiornamento utenti."));
    }
}

// Sends what is due now: in window mode every sender fills its window; in
// rate mode the messages the clock asks for, round robin over the senders.
void LoadGenerator::sendDue()
{
    if (!m_sending)
        return;
    if (m_totalSent >= m_options.messages || timedOut()) {
        m_sending = false;
        return;
    }
    if (m_options.window > 0) {
        for (int s = 0; s < m_options.senders && m_totalSent < m_options.messages; ++s) {
            Client &sender = m_clients[size_t(s)];
            while (sender.sent - sender.seen < m_options.window && m_totalSent < m_options.messages)
                sendChat(sender);
            flush(sender);
        }
        return;
    }
    const double elapsed = double(nowNs() - m_sendStartNs) / 1e9;
    if (m_options.refresh)
        sendRefreshesDue(elapsed);
    const long due = std::min(m_options.messages, long(elapsed * m_options.rate) + 1);
    while (m_totalSent < due) {
        Client &sender = m_clients[size_t(m_totalSent % m_options.senders)];
        sendChat(sender);
        flush(sender);
    }
}

void LoadGenerator::pollOnce(int timeoutMs)
{
    epoll_event events[256];
    const int count = epoll_wait(m_epoll, events, 256, timeoutMs);
    if (count < 0 && errno != EINTR)
        fail("epoll_wait failed");
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u32 == UINT32_MAX) {
            uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t n = read(m_timer, &expirations, sizeof expirations);
            continue;
        }
        Client &client = m_clients[events[i].data.u32];
        if (client.state == ClientState::Failed)
            continue;
        if (client.state == ClientState::Connecting && (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
            finishConnect(client);
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            readFrom(client);
        if ((events[i].events & EPOLLOUT) && client.state != ClientState::Failed)
            flush(client);
    }
}

void LoadGenerator::registerAll()
{
    int next = 0;
    while (m_ready + m_failed < m_options.clients) {
        if (timedOut())
            fail("registration timed out with " + std::to_string(m_ready) + " clients ready");
        if (m_failed > 0)
            fail("a client was disconnected during registration");
        while (next < m_options.clients && m_pendingRegistrations < MaxPendingRegistrations)
            startConnection(m_clients[size_t(next++)]);
        pollOnce(100);
    }
}

int LoadGenerator::run()
{
    const uint64_t started = nowNs();
    m_deadline = started + uint64_t(m_options.timeoutSeconds * 1e9);
    const ProcessStats beforeRegistration = sumProcessStats(m_options.serverPids);
    registerAll();
    const double registrationSeconds = double(nowNs() - started) / 1e9;

    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const itimerspec tick{{0, 1000000}, {0, 1000000}};
    timerfd_settime(m_timer, 0, &tick, nullptr);
    epoll_event timerEvent{};
    timerEvent.events = EPOLLIN;
    timerEvent.data.u32 = UINT32_MAX;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timer, &timerEvent);

    m_latenciesUs.reserve(size_t(std::min<long>(m_options.messages * receiversPerMessage(), 50'000'000)));
    const ProcessStats before = sumProcessStats(m_options.serverPids);
    const double registrationCpu = before.cpuSeconds - beforeRegistration.cpuSeconds;
    m_sending = true;
    m_sendStartNs = nowNs();
    m_lastReceiptNs = m_sendStartNs;
    for (;;) {
        sendDue();
        const long expected = m_totalSent * receiversPerMessage();
        const bool drained = !m_sending && m_received >= expected;
        const bool stalled = double(nowNs() - m_lastReceiptNs) / 1e9 > DrainIdleSeconds;
        if (drained || timedOut() || (!m_sending && stalled) || m_failed > 0)
            break;
        pollOnce(1);
    }
    const uint64_t endNs = m_lastReceiptNs;
    const ProcessStats after = sumProcessStats(m_options.serverPids);

    const long expected = m_totalSent * receiversPerMessage();
    const long unique = m_received - m_duplicated;
    const double seconds = std::max(1e-9, double(endNs - m_sendStartNs) / 1e9);
    std::sort(m_latenciesUs.begin(), m_latenciesUs.end());
    auto percentileMs = [this](double fraction) {
        if (m_latenciesUs.empty())
            return 0.0;
        const size_t at = std::min(m_latenciesUs.size() - 1, size_t(fraction * double(m_latenciesUs.size())));
        return m_latenciesUs[at] / 1000.0;
    };
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    // A saturated generator inflates every latency; its own load tells.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double loadgenCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("label=%s protocol=%s clients=%d senders=%d mode=%s quickack=%d messages=%ld expected=%ld "
                "received=%ld missing=%ld duplicated=%ld reordered=%ld disconnected=%d deliveries_per_s=%.0f "
                "p50_ms=%.3f p99_ms=%.3f max_ms=%.3f server_cpu_s=%.2f cpu_us_per_delivery=%.3f "
                "server_peak_kb=%ld register_s=%.2f register_cpu_s=%.2f run_s=%.2f loadgen_cpu_s=%.2f "
                "refresh_replies=%ld scrollback=%d replayed=%ld wrong_replays=%ld bad_ids=%ld\n",
                m_options.label.c_str(),
                m_options.protocol == Protocol::Irc ? "irc" : m_options.webSocket ? "tramella-ws" : "tramella",
                m_options.clients, m_options.senders,
                (m_options.window > 0 ? "window" + std::to_string(m_options.window)
                                      : "rate" + std::to_string(long(m_options.rate)))
                    .c_str(),
                m_options.quickAck ? 1 : 0, m_totalSent, expected, m_received, std::max(0L, expected - unique),
                m_duplicated, m_reordered, m_failed, double(m_received) / seconds, percentileMs(0.5),
                percentileMs(0.99), percentileMs(1.0), cpu, m_received > 0 ? cpu * 1e6 / double(m_received) : 0.0,
                after.peakMemoryKb, registrationSeconds, registrationCpu, double(endNs - started) / 1e9, loadgenCpu,
                m_refreshReplies, m_options.scrollback ? 1 : 0, m_replayed, m_wrongReplays, m_badIds);
    std::fflush(stdout);
    const bool clean = m_failed == 0 && expected == unique && m_duplicated == 0 && m_reordered == 0
        && m_wrongReplays == 0 && m_badIds == 0;
    return clean ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    LoadGenerator generator(options);
    return generator.run();
}
