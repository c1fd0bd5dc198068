/*
 * Checks Ports::parse. Only plain decimal digits from 1 to 65535 give a port, with blanks around
 * allowed. Empty text, zero, signs, letters, hexadecimal and out-of-range values all give no port.
 */
#include <optional>

#include <QTest>

#include "ports.h"

using Port = std::optional<quint16>;

Q_DECLARE_METATYPE(Port)

class TestPorts : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TestPorts::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Port>("port");

    QTest::newRow("empty") << "" << Port();
    QTest::newRow("zero") << "0" << Port();
    QTest::newRow("lowest") << "1" << Port(1);
    QTest::newRow("highest") << "65535" << Port(65535);
    QTest::newRow("one past the highest") << "65536" << Port();
    // 4294967297 is 2^32 + 1, which would read as 1 if the value were cut to 32 bits. This row
    // checks that such an overflow still gives no port.
    QTest::newRow("far past the highest") << "4294967297" << Port();
    QTest::newRow("blanks around") << " 80 " << Port(80);
    QTest::newRow("negative") << "-1" << Port();
    QTest::newRow("plus sign") << "+5" << Port();
    QTest::newRow("trailing letter") << "8a" << Port();
    QTest::newRow("hexadecimal") << "0x50" << Port();
}

void TestPorts::parse()
{
    QFETCH(QString, text);
    QFETCH(Port, port);

    QCOMPARE(Ports::parse(text), port);
}

QTEST_GUILESS_MAIN(TestPorts)
#include "tst_ports.moc"
