/*
 * Tests the packet codec against the tables of packet-cases.json. recordOf turns a row into a
 * PacketRecord, and the two lookups turn the JSON names into variants and results. encode checks
 * the header length and the written header and line. encodeRefused checks that an over-long header
 * leaves both empty. decode and decodeErrors run receivedPacket and then DecodePacket. roundTrip
 * encodes a record, receives only its line, decodes it as a client, and compares every field and
 * extra.
 */
#include <QHash>
#include <QJsonObject>
#include <QTest>

#include "packet.h"
#include "protocolcases.h"

using ProtocolCases::byteList;
using ProtocolCases::bytes;

namespace {

// One table of protocol/testdata/packet-cases.json.
QJsonArray cases(const char *table)
{
    return ProtocolCases::table(QStringLiteral("packet-cases.json"), table);
}

// A record ready to encode from a case's fields (command, sender, recipient,
// body) and extras.
PacketRecord recordOf(const QJsonObject &row)
{
    // Positions the case omits read as empty bytes through value(), so a row may list fewer than
    // four fields.
    const QList<QByteArray> fields = byteList(row.value("fields"));
    return makePacket(fields.value(0), fields.value(1), fields.value(2), fields.value(3),
                      byteList(row.value("extras")));
}

PacketVariant variantNamed(const QString &name)
{
    // Any other name, an absent one included, means the server variant.
    return name == QLatin1String("client") ? PacketVariant::Client : PacketVariant::Server;
}

DecodeResult decodeResultNamed(const QString &name)
{
    static const QHash<QString, DecodeResult> results{
        {QStringLiteral("EmptyLine"), DecodeResult::EmptyLine},
        {QStringLiteral("BadHeaderLength"), DecodeResult::BadHeaderLength},
        {QStringLiteral("MissingFields"), DecodeResult::MissingFields},
    };
    // An unknown name maps to Ok. decodeErrors rejects Ok as its first check, so a misspelt result
    // fails that row rather than passing.
    return results.value(name, DecodeResult::Ok);
}

} // namespace

class TestPacket : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void encodeRefusesLongHeader_data();
    void encodeRefusesLongHeader();
    void decode_data();
    void decode();
    void decodeErrors_data();
    void decodeErrors();
    void roundTrip_data();
    void roundTrip();
};

void TestPacket::encode_data()
{
    QTest::addColumn<PacketRecord>("record");
    QTest::addColumn<QByteArray>("username");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("line");

    for (const QJsonValue &value : cases("encode")) {
        const QJsonObject row = value.toObject();
        QTest::addRow("%s", qPrintable(row.value("name").toString()))
            << recordOf(row) << bytes(row.value("username")) << bytes(row.value("header")) << bytes(row.value("line"));
    }
}

void TestPacket::encode()
{
    QFETCH(PacketRecord, record);
    QFETCH(QByteArray, username);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, line);

    // A case with a user name is written as a client writes it.
    const PacketVariant variant = username.isEmpty() ? PacketVariant::Server : PacketVariant::Client;
    // The expected header is sized with the sender that gets written. For a client that is the
    // user name; for a server it is the record's own sender.
    const QByteArray sender = username.isEmpty() ? record.at(PacketField::Sender) : username;
    QCOMPARE(headerLength(record.at(PacketField::Command), sender, record.at(PacketField::Recipient),
                          record.mid(PacketField::FirstExtra)),
             header.size());
    // EncodePacket fills the record's Header and Line positions in place, and the two checks below
    // read them back.
    QCOMPARE(EncodePacket(record, variant, username), EncodeResult::Ok);
    QCOMPARE(record.at(PacketField::Header), header);
    QCOMPARE(record.at(PacketField::Line), line);
}

void TestPacket::encodeRefusesLongHeader_data()
{
    QTest::addColumn<PacketRecord>("record");
    for (const QJsonValue &value : cases("encodeRefused")) {
        const QJsonObject row = value.toObject();
        QTest::addRow("%s", qPrintable(row.value("name").toString())) << recordOf(row);
    }
}

void TestPacket::encodeRefusesLongHeader()
{
    QFETCH(PacketRecord, record);
    // This first confirms that the row really exceeds MaxHeaderLength, so HeaderTooLong is never
    // asserted on a case that could not trigger it.
    QVERIFY(headerLength(record.at(PacketField::Command), record.at(PacketField::Sender),
                         record.at(PacketField::Recipient), record.mid(PacketField::FirstExtra))
            > MaxHeaderLength);
    // Called with only the record, relying on the default variant and user name.
    QCOMPARE(EncodePacket(record), EncodeResult::HeaderTooLong);
    QVERIFY(record.at(PacketField::Header).isEmpty());
    QVERIFY(record.at(PacketField::Line).isEmpty());
}

void TestPacket::decode_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<PacketRecord>("expected");

    for (const QJsonValue &value : cases("decode")) {
        const QJsonObject row = value.toObject();
        QTest::addRow("%s", qPrintable(row.value("name").toString()))
            << bytes(row.value("line")) << byteList(row.value("record"));
    }
}

void TestPacket::decode()
{
    QFETCH(QByteArray, line);
    QFETCH(PacketRecord, expected);

    // The whole decoded record is compared, so every position listed in the table's "record" array
    // must match.
    PacketRecord record = receivedPacket(line);
    QCOMPARE(DecodePacket(record), DecodeResult::Ok);
    QCOMPARE(record, expected);
}

void TestPacket::decodeErrors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<PacketVariant>("variant");
    QTest::addColumn<DecodeResult>("result");

    for (const QJsonValue &value : cases("decodeErrors")) {
        const QJsonObject row = value.toObject();
        QTest::addRow("%s", qPrintable(row.value("name").toString()))
            << bytes(row.value("line")) << variantNamed(row.value("variant").toString())
            << decodeResultNamed(row.value("result").toString());
    }
}

void TestPacket::decodeErrors()
{
    QFETCH(QByteArray, line);
    QFETCH(PacketVariant, variant);
    QFETCH(DecodeResult, result);

    // Guards the table itself: a row with no known error name would otherwise expect success here.
    QVERIFY(result != DecodeResult::Ok);
    PacketRecord record = receivedPacket(line);
    const PacketRecord before = record;
    QCOMPARE(DecodePacket(record, variant), result);
    // A failed decode must leave the record exactly as it was received.
    QCOMPARE(record, before);
    QVERIFY(!decodeErrorString(result).isEmpty());
}

void TestPacket::roundTrip_data()
{
    QTest::addColumn<PacketRecord>("sent");
    for (const QJsonValue &value : cases("roundTrip")) {
        const QJsonObject row = value.toObject();
        QTest::addRow("%s", qPrintable(row.value("name").toString())) << recordOf(row);
    }
}

void TestPacket::roundTrip()
{
    QFETCH(PacketRecord, sent);
    QCOMPARE(EncodePacket(sent), EncodeResult::Ok);
    // The receiving side starts only from the encoded line, as a peer would get it.
    PacketRecord received = receivedPacket(sent.at(PacketField::Line));
    // Encoded with EncodePacket's defaults but decoded with the client variant.
    QCOMPARE(DecodePacket(received, PacketVariant::Client), DecodeResult::Ok);
    for (int position : {PacketField::Command, PacketField::Sender, PacketField::Recipient, PacketField::Body})
        QCOMPARE(received.at(position), sent.at(position));
    const QList<QByteArray> extras = sent.mid(PacketField::FirstExtra);
    QCOMPARE(received.mid(PacketField::FirstExtra), extras);
    for (int index = 0; index < extras.size(); ++index)
        QCOMPARE(extraField(received, index), extras.at(index));
    // hasExtraFields holds for exactly the number of extras sent and fails for one more. For
    // example, with two extras it is true for 2 and false for 3.
    QVERIFY(hasExtraFields(received, int(extras.size())));
    QVERIFY(!hasExtraFields(received, int(extras.size()) + 1));
}

QTEST_GUILESS_MAIN(TestPacket)
#include "tst_packet.moc"
