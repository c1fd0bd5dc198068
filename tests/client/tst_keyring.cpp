/*
 * Tests KeyringPasswordStore against a private gnome-keyring-daemon, checking round trips, that
 * keys keep separate entries, and that an absent key reports NotFound. initTestCase starts a
 * SessionBus, exports its address, starts a SecretService on it and only then builds the store;
 * cleanupTestCase destroys them in reverse. The store reports through callbacks, so the read,
 * write and remove helpers turn each call into a return value. Each helper waits, spinning the
 * event loop, until its callback has filled a local std::optional.
 */
#include "keyringpasswordstore.h"

#include "secretservice.h"
#include "sessionbus.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

// The desktop's keyring through QtKeychain: a gnome-keyring-daemon on a
// session bus of the test's own, with a login keyring made in a temporary
// folder. The bus's address is this process's session bus before QtKeychain
// first looks for one, so that nothing reaches the user's own keyring.

namespace {

// Upper bound in milliseconds each helper waits for a callback, since the daemon answers over
// D-Bus and not within the call.
constexpr int WaitMs = 10000;

// Outcome of one read; its defaults, Unavailable with an empty password, are what read returns
// when no callback came in time.
struct Answer
{
    PasswordStore::Result result = PasswordStore::Result::Unavailable;
    QString password;
};

} // namespace

class TestKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void storesReadsAndRemoves();
    void keysAreApart();
    void missingKeyIsNotFound();

private:
    Answer read(const QString &key);
    PasswordStore::Result write(const QString &key, const QString &password);
    PasswordStore::Result remove(const QString &key);

    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<SecretService> m_keyring;
    std::unique_ptr<KeyringPasswordStore> m_store;
};

void TestKeyring::initTestCase()
{
    m_bus = std::make_unique<SessionBus>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->errorString()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    m_keyring = std::make_unique<SecretService>(m_bus->address());
    QVERIFY2(m_keyring->isRunning(), qPrintable(m_keyring->errorString()));
    // Built last, once the keyring answers, so its first request goes to the bus and keyring made
    // just above.
    m_store = std::make_unique<KeyringPasswordStore>();
}

void TestKeyring::cleanupTestCase()
{
    // The store goes first, then the keyring daemon, then the bus both of them use.
    m_store.reset();
    m_keyring.reset();
    m_bus.reset();
}

Answer TestKeyring::read(const QString &key)
{
    std::optional<Answer> answer;
    // The callback captures the local by reference and only records what the store passed.
    m_store->read(key, [&answer](PasswordStore::Result result, const QString &password) {
        answer = Answer{result, password};
    });
    // QTRY_VERIFY_WITH_TIMEOUT returns from the enclosing function on failure, which only compiles
    // in a void function, so it runs in a void lambda; on timeout the failure is recorded and
    // value_or yields the default Answer.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), WaitMs); }();
    return answer.value_or(Answer{});
}

PasswordStore::Result TestKeyring::write(const QString &key, const QString &password)
{
    std::optional<PasswordStore::Result> answer;
    m_store->write(key, password, [&answer](PasswordStore::Result result) { answer = result; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), WaitMs); }();
    // Unavailable stands for a callback that never came, so a test comparing with Ok still fails.
    return answer.value_or(PasswordStore::Result::Unavailable);
}

PasswordStore::Result TestKeyring::remove(const QString &key)
{
    std::optional<PasswordStore::Result> answer;
    m_store->remove(key, [&answer](PasswordStore::Result result) { answer = result; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), WaitMs); }();
    return answer.value_or(PasswordStore::Result::Unavailable);
}

void TestKeyring::storesReadsAndRemoves()
{
    // Keys have the form user@host:port, as the client builds them.
    const QString key = QStringLiteral("anna@127.0.0.1:6255");
    // Spaces, a quote, a comma and letters outside ASCII come back as they went.
    const QString password = QStringLiteral(" parola \"segreta\", è ");
    QCOMPARE(write(key, password), PasswordStore::Result::Ok);
    Answer answer = read(key);
    QCOMPARE(answer.result, PasswordStore::Result::Ok);
    QCOMPARE(answer.password, password);

    // Writing an existing key replaces its password rather than adding a second entry.
    QCOMPARE(write(key, QStringLiteral("nuova")), PasswordStore::Result::Ok);
    QCOMPARE(read(key).password, QStringLiteral("nuova"));

    QCOMPARE(remove(key), PasswordStore::Result::Ok);
    answer = read(key);
    QCOMPARE(answer.result, PasswordStore::Result::NotFound);
    QVERIFY(answer.password.isEmpty());
    // Removing what is not there is no fault.
    QCOMPARE(remove(key), PasswordStore::Result::Ok);
}

void TestKeyring::keysAreApart()
{
    const QString annaHere = QStringLiteral("anna@127.0.0.1:6255");
    // Same user and host as annaHere but another port, so the key differs only in the port.
    const QString annaThere = QStringLiteral("anna@127.0.0.1:7000");
    // Same host and port as annaHere but another user.
    const QString bruno = QStringLiteral("bruno@127.0.0.1:6255");
    QCOMPARE(write(annaHere, QStringLiteral("uno")), PasswordStore::Result::Ok);
    QCOMPARE(write(annaThere, QStringLiteral("due")), PasswordStore::Result::Ok);
    QCOMPARE(write(bruno, QStringLiteral("tre")), PasswordStore::Result::Ok);
    QCOMPARE(read(annaHere).password, QStringLiteral("uno"));
    QCOMPARE(read(annaThere).password, QStringLiteral("due"));
    QCOMPARE(read(bruno).password, QStringLiteral("tre"));
    QCOMPARE(remove(annaHere), PasswordStore::Result::Ok);
    QCOMPARE(read(annaHere).result, PasswordStore::Result::NotFound);
    // Removing one entry leaves an entry that differs only in port untouched.
    QCOMPARE(read(annaThere).password, QStringLiteral("due"));
    QCOMPARE(remove(annaThere), PasswordStore::Result::Ok);
    QCOMPARE(remove(bruno), PasswordStore::Result::Ok);
}

void TestKeyring::missingKeyIsNotFound()
{
    // The key is never written by any test, so the keyring has no entry for it.
    QCOMPARE(read(QStringLiteral("nessuno@127.0.0.1:6255")).result, PasswordStore::Result::NotFound);
}

QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
