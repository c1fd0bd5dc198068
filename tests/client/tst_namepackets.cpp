#include "namepackets.h"

#include "commatext.h"
#include "packet.h"
#include "packetline.h"

#include <QTest>

// The packets of protected names as the client writes and reads them
// (protocol/extensions.h, "nomi"), without a socket.

namespace {

PacketRecord decodedByClient(const QByteArray &line)
{
    PacketRecord record = receivedPacket(line);
    if (DecodePacket(record, PacketVariant::Client) != DecodeResult::Ok)
        qFatal("the test's line does not decode: %s", line.constData());
    return record;
}

} // namespace

class TestNamePackets : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void protectionRequestReadsBack_data();
    void protectionRequestReadsBack();
    void protectionAnswers_data();
    void protectionAnswers();
    void waitingMessages_data();
    void waitingMessages();
    void deliveryNotices_data();
    void deliveryNotices();
};

void TestNamePackets::refusals_data()
{
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<NamePackets::Refusal>("refusal");
    QTest::newRow("protected") << "Nome utente protetto." << NamePackets::Refusal::NameProtected;
    QTest::newRow("wrong password") << "Password errata." << NamePackets::Refusal::WrongPassword;
    QTest::newRow("too many") << "Troppi tentativi: riprova tra 60 secondi." << NamePackets::Refusal::TooManyAttempts;
    // The Server's sentences.
    QTest::newRow("plain link, registration")
        << "Il nome è protetto: la password si manda solo su un collegamento cifrato (TLS)."
        << NamePackets::Refusal::PlainLink;
    QTest::newRow("one second") << "Troppi tentativi: riprova tra 1 secondo." << NamePackets::Refusal::TooManyAttempts;
    QTest::newRow("plain link, TLS")
        << "La password viaggia solo su una connessione cifrata (TLS)." << NamePackets::Refusal::PlainLink;
    QTest::newRow("plain link, cifrata") << "Collegati con la connessione cifrata." << NamePackets::Refusal::PlainLink;
    QTest::newRow("name in use") << "Nome utente già in uso." << NamePackets::Refusal::None;
    QTest::newRow("unavailable") << "Servizio temporaneamente non disponibile." << NamePackets::Refusal::None;
    QTest::newRow("almost") << "Password errata" << NamePackets::Refusal::None;
    QTest::newRow("empty") << "" << NamePackets::Refusal::None;
}

void TestNamePackets::refusals()
{
    QFETCH(QString, sentence);
    QFETCH(NamePackets::Refusal, refusal);
    QCOMPARE(NamePackets::refusalOf(sentence), refusal);
}

void TestNamePackets::protectionRequestReadsBack_data()
{
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::newRow("protect") << "" << "nuova password";
    QTest::newRow("change") << "vecchia" << "nuova";
    QTest::newRow("take away") << "vecchia" << "";
    QTest::newRow("both empty") << "" << "";
    QTest::newRow("quotes and commas") << "a\"b,c" << "\"\",,";
    QTest::newRow("spaces at the ends") << " a " << "  ";
    QTest::newRow("not ASCII") << "caffè" << "perché?";
}

void TestNamePackets::protectionRequestReadsBack()
{
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    const QByteArray body = NamePackets::protectionRequest(oldPassword, newPassword);
    QVERIFY(!body.contains('\r') && !body.contains('\n'));
    const QList<QByteArray> items = CommaText::read(body);
    QCOMPARE(items.size(), 2);
    QCOMPARE(QString::fromUtf8(items.at(0)), oldPassword);
    QCOMPARE(QString::fromUtf8(items.at(1)), newPassword);
}

void TestNamePackets::protectionAnswers_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("done") << packetLine("Proteggi", "Server", "anna", "\"Il tuo nome è protetto.\"", {"fatto"})
                          << true << true << "Il tuo nome è protetto.";
    QTest::newRow("refused") << packetLine("Proteggi", "Server", "anna", "\"Password errata.\"", {"rifiutato"})
                             << true << false << "Password errata.";
    QTest::newRow("other word") << packetLine("Proteggi", "Server", "anna", "\"?\"", {"forse"}) << false << false
                                << "";
    QTest::newRow("no word") << packetLine("Proteggi", "Server", "anna", "\"?\"") << false << false << "";
}

void TestNamePackets::protectionAnswers()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    QFETCH(bool, done);
    QFETCH(QString, sentence);
    const auto answer = NamePackets::protectionAnswer(decodedByClient(line));
    QCOMPARE(answer.has_value(), valid);
    if (answer) {
        QCOMPARE(answer->done, done);
        QCOMPARE(answer->sentence, sentence);
    }
}

void TestNamePackets::waitingMessages_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("timeMs");
    // The case shared with the browser's codec (protocol/testdata/packet-cases.json).
    QTest::newRow("waited") << QByteArray("45{%Messaggio|bruno|anna|1797490000123|attesa%}\"ci vediamo alle 3\"")
                            << qint64(1797490000123);
    QTest::newRow("live") << packetLine("Messaggio", "bruno", "anna", "ciao") << qint64(-1);
    QTest::newRow("time without word") << packetLine("Messaggio", "bruno", "anna", "ciao", {"1797490000123"})
                                       << qint64(-1);
    QTest::newRow("word without time") << packetLine("Messaggio", "bruno", "anna", "ciao", {"", "attesa"})
                                       << qint64(-1);
    QTest::newRow("signed time") << packetLine("Messaggio", "bruno", "anna", "ciao", {"-12", "attesa"}) << qint64(-1);
    QTest::newRow("other word") << packetLine("Messaggio", "bruno", "anna", "ciao", {"1797490000123", "storico"})
                                << qint64(-1);
}

void TestNamePackets::waitingMessages()
{
    QFETCH(QByteArray, line);
    QFETCH(qint64, timeMs);
    const auto sent = NamePackets::waitingMessageTime(decodedByClient(line));
    QCOMPARE(sent.has_value(), timeMs >= 0);
    if (sent)
        QCOMPARE(sent->toMSecsSinceEpoch(), timeMs);
}

void TestNamePackets::deliveryNotices_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<bool>("waiting");
    const QByteArray waits = "\"anna non è collegato: riceverà il messaggio al prossimo accesso.\"";
    QTest::newRow("waits") << packetLine("Recapito", "Server", "bruno", waits, {"anna", "attesa"}) << "anna" << true;
    QTest::newRow("lost") << packetLine("Recapito", "Server", "bruno", "\"Non recapitato.\"", {"anna", "perso"})
                          << "anna" << false;
    QTest::newRow("no recipient") << packetLine("Recapito", "Server", "bruno", "\"?\"", {"", "perso"}) << "" << false;
    QTest::newRow("other word") << packetLine("Recapito", "Server", "bruno", "\"?\"", {"anna", "forse"}) << ""
                                << false;
}

void TestNamePackets::deliveryNotices()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, recipient);
    QFETCH(bool, waiting);
    const PacketRecord record = decodedByClient(line);
    const auto notice = NamePackets::deliveryNotice(record);
    QCOMPARE(notice.has_value(), !recipient.isEmpty());
    if (notice) {
        QCOMPARE(notice->recipient, recipient);
        QCOMPARE(notice->waiting, waiting);
        QCOMPARE(notice->sentence, record.at(PacketField::Body));
    }
}

QTEST_GUILESS_MAIN(TestNamePackets)
#include "tst_namepackets.moc"
