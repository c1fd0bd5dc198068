/*
 * Checks CommaText against the write, read and roundTrip tables of commatext-cases.json, with each
 * JSON row becoming one data row tagged by its "name". Writing items must give the table's exact
 * text, and reading text must give the table's items. Reading back what was written must return
 * the original items.
 */
#include <QJsonObject>
#include <QTest>

#include "commatext.h"
#include "protocolcases.h"

using Items = QList<QByteArray>;
using ProtocolCases::byteList;
using ProtocolCases::bytes;

namespace {

// One table of protocol/testdata/commatext-cases.json.
QJsonArray cases(const char *table)
{
    return ProtocolCases::table(QStringLiteral("commatext-cases.json"), table);
}

} // namespace

class TestCommaText : public QObject
{
    Q_OBJECT

private slots:
    void write_data();
    void write();
    void read_data();
    void read();
    void roundTrip_data();
    void roundTrip();
};

void TestCommaText::write_data()
{
    QTest::addColumn<Items>("items");
    QTest::addColumn<QByteArray>("text");
    // A row without "items" or "text" yields an empty list or empty bytes, because missing JSON
    // values convert to empty ones.
    for (const QJsonValue &value : cases("write")) {
        const QJsonObject row = value.toObject();
        QTest::addRow("%s", qPrintable(row.value("name").toString()))
            << byteList(row.value("items")) << bytes(row.value("text"));
    }
}

void TestCommaText::write()
{
    QFETCH(Items, items);
    QFETCH(QByteArray, text);
    QCOMPARE(CommaText::write(items), text);
}

void TestCommaText::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Items>("items");
    for (const QJsonValue &value : cases("read")) {
        const QJsonObject row = value.toObject();
        QTest::addRow("%s", qPrintable(row.value("name").toString()))
            << bytes(row.value("text")) << byteList(row.value("items"));
    }
}

void TestCommaText::read()
{
    QFETCH(QByteArray, text);
    QFETCH(Items, items);
    QCOMPARE(CommaText::read(text), items);
}

void TestCommaText::roundTrip_data()
{
    QTest::addColumn<Items>("items");
    for (const QJsonValue &value : cases("roundTrip")) {
        const QJsonObject row = value.toObject();
        QTest::addRow("%s", qPrintable(row.value("name").toString())) << byteList(row.value("items"));
    }
}

void TestCommaText::roundTrip()
{
    QFETCH(Items, items);
    // Only read-after-write is compared here, not the written text itself, so any text that reads
    // back to the same items passes.
    QCOMPARE(CommaText::read(CommaText::write(items)), items);
}

QTEST_GUILESS_MAIN(TestCommaText)
#include "tst_commatext.moc"
