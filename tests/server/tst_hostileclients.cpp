#include <algorithm>
#include <memory>
#include <vector>

#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "freeport.h"
#include "lineclients.h"
#include "packetline.h"
#include "rawpeer.h"
#include "servercore.h"
#include "testcertificates.h"

using Lines = QList<QByteArray>;

namespace {

constexpr int MaxPerAddress = 20;
constexpr int RegistrationTimeoutS = 3;
constexpr int CrowdSize = 1000;
constexpr int CrowdBatch = 25; // connections at once, well within the listen backlog
constexpr int FloodLines = 10'000;
const QHostAddress CrowdAddress("127.0.0.66");

// The first bytes of a TLS ClientHello: the record header and the start of
// the message; the rest never comes.
const QByteArray HalfClientHello = QByteArray::fromHex("16030100c8010000c40303a1b2c3d4");

QByteArray garbage()
{
    QByteArray bytes("GET / HTTP/1.1\r\nHost: tramella\r\n\r\n");
    for (int i = 0; i < 64; ++i)
        bytes.append(char(i * 37));
    return bytes;
}

bool isOpen(const std::unique_ptr<QTcpSocket> &socket)
{
    return socket->state() != QAbstractSocket::UnconnectedState;
}

} // namespace

// A server with TLS beside its plain port, and the limits a hostile crowd
// meets, while well-behaved registered users chat: connections that never
// register, a 10,000-line burst, a thousand connections from one address,
// half a TLS handshake and garbage on the TLS port. The server stays up and
// the users lose nothing.
class TestHostileClients : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void serverOutlastsHostileClients();

private:
    // Opens the crowd's connections a batch at a time; no more than the
    // limit from its address are served at any time.
    void connectCrowd(quint16 port);
    int openSessionsFrom(const QHostAddress &address) const;
    // How many admission log lines come from `from` and contain `text`.
    int logCount(const QString &from, const QString &text) const;

    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<QSignalSpy> m_log;
    std::vector<std::unique_ptr<QTcpSocket>> m_crowd;
};

void TestHostileClients::cleanup()
{
    m_crowd.clear();
    m_log.reset();
    m_core.reset();
}

void TestHostileClients::connectCrowd(quint16 port)
{
    while (m_crowd.size() < CrowdSize) {
        const auto batchStart = m_crowd.end() - m_crowd.begin();
        for (int i = 0; i < CrowdBatch; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QVERIFY(socket->bind(CrowdAddress));
            socket->connectToHost(QHostAddress::LocalHost, port);
            m_crowd.push_back(std::move(socket));
        }
        QVERIFY(QTest::qWaitFor([this, batchStart] {
            return std::all_of(m_crowd.begin() + batchStart, m_crowd.end(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::ConnectedState
                    || socket->state() == QAbstractSocket::UnconnectedState;
            });
        }, 10000));
        QVERIFY(openSessionsFrom(CrowdAddress) <= MaxPerAddress);
    }
}

int TestHostileClients::openSessionsFrom(const QHostAddress &address) const
{
    const QList<ServerSession *> sessions = m_core->findChildren<ServerSession *>();
    return int(std::count_if(sessions.cbegin(), sessions.cend(), [&address](const ServerSession *session) {
        return session->isOpen() && AddressRules::canonical(session->socket()->peerAddress()) == address;
    }));
}

int TestHostileClients::logCount(const QString &from, const QString &text) const
{
    return int(std::count_if(m_log->cbegin(), m_log->cend(), [&](const QList<QVariant> &entry) {
        return entry.at(1).toString() == from && entry.at(3).toString().contains(text);
    }));
}

void TestHostileClients::serverOutlastsHostileClients()
{
    TestCertificates certificates;
    const CertificateFiles serverFiles = certificates.selfSigned(QStringLiteral("server"));
    QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
    ServerSettings settings;
    settings.port = freeTcpPort();
    settings.tlsPort = freeTcpPort();
    settings.tlsCertificateFile = serverFiles.certificate;
    settings.tlsKeyFile = serverFiles.key;
    settings.admission.maxPerAddress = MaxPerAddress;
    settings.admission.registrationTimeoutS = RegistrationTimeoutS;
    m_core = std::make_unique<ServerCore>();
    m_log = std::make_unique<QSignalSpy>(m_core.get(), &ServerCore::logRequested);
    QVERIFY2(m_core->listen(settings), qPrintable(m_core->errorString()));

    LineClients clients(settings.port);
    const QList<QByteArray> names{"anna", "bruno", "carla"};
    QList<LineClient *> users;
    for (const QByteArray &name : names) {
        users.append(clients.registerUser(name));
        QVERIFY(users.last());
    }
    LineClient *flooder = clients.registerUser("f");
    QVERIFY(flooder);

    // The users chat all along, each below the flood limit.
    QHash<QByteArray, Lines> said;
    int turn = 0;
    QTimer chat;
    chat.setInterval(20);
    connect(&chat, &QTimer::timeout, this, [&] {
        const int speaker = turn++ % int(names.size());
        const QByteArray &name = names[speaker];
        said[name].append(packetLine("Chat", name, "All", name + ' ' + QByteArray::number(said[name].size())));
        users[speaker]->send(said[name].last());
    });
    chat.start();

    QByteArray flood;
    for (int i = 0; i < FloodLines; ++i)
        flood += packetLine("Chat", "f", "All", QByteArray::number(i)) + "\r\n";
    flooder->sendRaw(flood);

    std::vector<std::unique_ptr<QTcpSocket>> strangers; // never register
    for (int i = 0; i < 5; ++i) {
        strangers.push_back(connectRawPeer(settings.port));
        QVERIFY(strangers.back());
        strangers.back()->write(packetLine("Chat", "x", "All", "non registrato") + "\r\n");
    }
    for (const QByteArray &bytes : {HalfClientHello, QByteArray()}) {
        strangers.push_back(connectRawPeer(settings.tlsPort));
        QVERIFY(strangers.back());
        strangers.back()->write(bytes);
    }
    std::unique_ptr<QTcpSocket> garbler = connectRawPeer(settings.tlsPort);
    QVERIFY(garbler);
    garbler->write(garbage());

    connectCrowd(settings.port);
    if (QTest::currentTestFailed())
        return;

    // Garbage ends at once; the rest when its time to register is up.
    QVERIFY(QTest::qWaitFor([&] { return !isOpen(garbler); }, 5000));
    QVERIFY(QTest::qWaitFor([&] {
        return std::none_of(strangers.cbegin(), strangers.cend(), isOpen)
            && std::none_of(m_crowd.cbegin(), m_crowd.cend(), isOpen);
    }, (RegistrationTimeoutS + 10) * 1000));
    chat.stop();

    // Each of the crowd was turned away, or admitted and closed in time.
    const QString crowd = CrowdAddress.toString();
    const int refused =
        logCount(crowd, QStringLiteral("rifiutata: già %1 connessioni da questo indirizzo").arg(MaxPerAddress));
    const QString notRegistered = QStringLiteral("Nessuna registrazione entro %1 s").arg(RegistrationTimeoutS);
    const int timedOut = logCount(crowd, notRegistered);
    QCOMPARE(refused + timedOut, CrowdSize);
    QCOMPARE(logCount(QStringLiteral("127.0.0.1"), notRegistered), int(strangers.size()));
    QCOMPARE(logCount(QStringLiteral("127.0.0.1"), QStringLiteral("Connessione TLS non riuscita")), 1);
    QCOMPARE(logCount(QStringLiteral("127.0.0.1"), QStringLiteral("rallentata")), 1);

    // Every line of every user reached every user, in order.
    for (LineClient *user : std::as_const(users)) {
        QHash<QByteArray, Lines> heard;
        const auto heardAll = [&] {
            for (const QByteArray &line : user->readAllLines()) {
                for (const QByteArray &name : names) {
                    if (line.contains("{%Chat|" + name + "|All%}"))
                        heard[name].append(line);
                }
            }
            return heard == said;
        };
        QVERIFY(QTest::qWaitFor(heardAll, 10000));
    }

    // The server still serves, and the flooder, slowed, is still there.
    QVERIFY(m_core->isListening());
    QVERIFY(clients.registerUser("dario"));
    QCOMPARE(m_core->userNames(), QStringList({"anna", "bruno", "carla", "f", "dario"}));
}

QTEST_GUILESS_MAIN(TestHostileClients)
#include "tst_hostileclients.moc"
