#include <QTest>

#include "packet.h"

class TestPacket : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void encodeClientWritesUsername();
    void encodeRefusesLongHeader();
    void decode_data();
    void decode();
    void decodeErrors_data();
    void decodeErrors();
    void roundTrip();
};

void TestPacket::encode_data()
{
    QTest::addColumn<PacketRecord>("record");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("empty fields") << makePacket("", "", "", "") << QByteArray("{%||%}")
                                  << QByteArray("06{%||%}");
    QTest::newRow("chat to all") << makePacket("Chat", "ufficio1", "All", "\"ciao a tutti\"")
                                 << QByteArray("{%Chat|ufficio1|All%}")
                                 << QByteArray("21{%Chat|ufficio1|All%}\"ciao a tutti\"");
    QTest::newRow("greeting with extras")
        << makePacket("Connessione", "Server", "ufficio1", "Nordalt Server",
                      {"ufficio1,ufficio2", "Nordalt Server"})
        << QByteArray("{%Connessione|Server|ufficio1|ufficio1,ufficio2|Nordalt Server%}")
        << QByteArray("64{%Connessione|Server|ufficio1|ufficio1,ufficio2|Nordalt Server%}Nordalt Server");
    QTest::newRow("length counts bytes") << makePacket("Chat", "caffè", "All", "è")
                                         << QByteArray("{%Chat|caffè|All%}")
                                         << QByteArray("19{%Chat|caffè|All%}è");
}

void TestPacket::encode()
{
    QFETCH(PacketRecord, record);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, line);

    QCOMPARE(EncodePacket(record), EncodeResult::Ok);
    QCOMPARE(record.at(PacketField::Header), header);
    QCOMPARE(record.at(PacketField::Line), line);
}

void TestPacket::encodeClientWritesUsername()
{
    PacketRecord record = makePacket("Chat", "someone else", "All", "x");
    QCOMPARE(EncodePacket(record, PacketVariant::Client, "anna"), EncodeResult::Ok);
    QCOMPARE(record.at(PacketField::Line), QByteArray("17{%Chat|anna|All%}x"));
}

void TestPacket::encodeRefusesLongHeader()
{
    // 99 bytes is the largest header two digits can frame.
    const QByteArray fits(99 - QByteArray("{%C|S|%}").size(), 'r');
    PacketRecord record = makePacket("C", "S", fits, "body");
    QCOMPARE(EncodePacket(record), EncodeResult::Ok);
    QVERIFY(record.at(PacketField::Line).startsWith("99{%C|S|"));
    QCOMPARE(headerLength("C", "S", fits), 99);

    PacketRecord tooLong = makePacket("C", "S", fits + 'r', "body");
    QCOMPARE(EncodePacket(tooLong), EncodeResult::HeaderTooLong);
    QVERIFY(tooLong.at(PacketField::Line).isEmpty());
}

void TestPacket::decode_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<PacketRecord>("expected");

    QTest::newRow("empty header") << QByteArray("06{%||%}")
                                  << PacketRecord{"", "", "", "", "||", "06{%||%}"};
    QTest::newRow("chat") << QByteArray("21{%Chat|ufficio1|All%}\"ciao a tutti\"")
                          << PacketRecord{"Chat", "ufficio1", "All", "\"ciao a tutti\"",
                                          "Chat|ufficio1|All",
                                          "21{%Chat|ufficio1|All%}\"ciao a tutti\""};
    QTest::newRow("greeting")
        << QByteArray("64{%Connessione|Server|ufficio1|ufficio1,ufficio2|Nordalt Server%}Nordalt Server")
        << PacketRecord{"Connessione", "Server", "ufficio1", "Nordalt Server",
                        "Connessione|Server|ufficio1|ufficio1,ufficio2|Nordalt Server",
                        "64{%Connessione|Server|ufficio1|ufficio1,ufficio2|Nordalt Server%}Nordalt Server",
                        "ufficio1,ufficio2", "Nordalt Server"};
    QTest::newRow("body with markers")
        << QByteArray("17{%Chat|anna|All%}a|b%}{%c")
        << PacketRecord{"Chat", "anna", "All", "a|b%}{%c", "Chat|anna|All", "17{%Chat|anna|All%}a|b%}{%c"};
    QTest::newRow("consecutive separators")
        << QByteArray("10{%a||c||%}")
        << PacketRecord{"a", "", "c", "", "a||c||", "10{%a||c||%}", "", ""};
    QTest::newRow("line shorter than its length")
        << QByteArray("40{%Chat|an")
        << PacketRecord{"Chat", "an", "", "", "Chat|an", "40{%Chat|an"};
    QTest::newRow("length below four")
        << QByteArray("02{%x%}body")
        << PacketRecord{"", "", "", "x%}body", "", "02{%x%}body"};
    QTest::newRow("length zero") << QByteArray("00") << PacketRecord{"", "", "", "", "", "00"};
    QTest::newRow("one digit") << QByteArray("7") << PacketRecord{"", "", "", "", "", "7"};
}

void TestPacket::decode()
{
    QFETCH(QByteArray, line);
    QFETCH(PacketRecord, expected);

    PacketRecord record = receivedPacket(line);
    QCOMPARE(DecodePacket(record), DecodeResult::Ok);
    QCOMPARE(record, expected);
}

void TestPacket::decodeErrors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("variant");
    QTest::addColumn<DecodeResult>("result");

    const int server = int(PacketVariant::Server);
    const int client = int(PacketVariant::Client);
    QTest::newRow("empty, server") << QByteArray() << server << DecodeResult::EmptyLine;
    QTest::newRow("empty, client") << QByteArray() << client << DecodeResult::EmptyLine;
    QTest::newRow("letters") << QByteArray("ab{%Chat|a|b%}") << server << DecodeResult::BadHeaderLength;
    QTest::newRow("digit and letter") << QByteArray("7x{%||%}") << server << DecodeResult::BadHeaderLength;
    QTest::newRow("sign") << QByteArray("-1{%||%}") << server << DecodeResult::BadHeaderLength;
    QTest::newRow("two fields, client") << QByteArray("09{%Chat|a%}") << client << DecodeResult::MissingFields;
}

void TestPacket::decodeErrors()
{
    QFETCH(QByteArray, line);
    QFETCH(int, variant);
    QFETCH(DecodeResult, result);

    PacketRecord record = receivedPacket(line);
    const PacketRecord before = record;
    QCOMPARE(DecodePacket(record, PacketVariant(variant)), result);
    QCOMPARE(record, before);
    QVERIFY(!decodeErrorString(result).isEmpty());
}

void TestPacket::roundTrip()
{
    PacketRecord sent = makePacket("FileOpen", "bruno", "anna", "Invio file accettato da bruno.",
                                   {"foto.jpg", "0", "127.0.0.1", "6254"});
    QCOMPARE(EncodePacket(sent), EncodeResult::Ok);
    PacketRecord received = receivedPacket(sent.at(PacketField::Line));
    QCOMPARE(DecodePacket(received, PacketVariant::Client), DecodeResult::Ok);
    for (int position : {PacketField::Command, PacketField::Sender, PacketField::Recipient, PacketField::Body})
        QCOMPARE(received.at(position), sent.at(position));
    QCOMPARE(received.mid(PacketField::FirstExtra), sent.mid(PacketField::FirstExtra));
    QCOMPARE(extraField(received, 3), QByteArray("6254"));
    QVERIFY(hasExtraFields(received, 4));
    QVERIFY(!hasExtraFields(received, 5));
}

QTEST_GUILESS_MAIN(TestPacket)
#include "tst_packet.moc"
