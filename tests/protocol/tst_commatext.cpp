#include <QTest>

#include "commatext.h"

using Items = QList<QByteArray>;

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

    QTest::newRow("two lines") << Items{"ciao", "a tutti"} << QByteArray("ciao,\"a tutti\"");
    QTest::newRow("empty list") << Items{} << QByteArray("");
    QTest::newRow("one empty item") << Items{""} << QByteArray("\"\"");
    QTest::newRow("empty items among others") << Items{"a", "", "b"} << QByteArray("a,,b");
    QTest::newRow("quote doubled") << Items{"di\"re"} << QByteArray("\"di\"\"re\"");
    QTest::newRow("comma quoted") << Items{"a,b"} << QByteArray("\"a,b\"");
    QTest::newRow("tab quoted") << Items{"a\tb"} << QByteArray("\"a\tb\"");
    QTest::newRow("utf-8 unquoted") << Items{"caffè"} << QByteArray("caffè");
    QTest::newRow("markup") << Items{"<b>x</b>"} << QByteArray("<b>x</b>");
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

    QTest::newRow("two lines") << QByteArray("ciao,\"a tutti\"") << Items{"ciao", "a tutti"};
    QTest::newRow("space separates") << QByteArray("a b,c") << Items{"a", "b", "c"};
    QTest::newRow("trailing comma") << QByteArray("x,") << Items{"x", ""};
    QTest::newRow("two quotes") << QByteArray("\"\"") << Items{""};
    QTest::newRow("empty text") << QByteArray("") << Items{};
    QTest::newRow("only blanks") << QByteArray(" \t ") << Items{};
    QTest::newRow("leading blanks skipped") << QByteArray("  a") << Items{"a"};
    QTest::newRow("blanks around comma") << QByteArray("a , b") << Items{"a", "b"};
    QTest::newRow("empty between commas") << QByteArray("a,,b") << Items{"a", "", "b"};
    QTest::newRow("doubled quote") << QByteArray("\"di\"\"re\"") << Items{"di\"re"};
    QTest::newRow("unterminated quote") << QByteArray("\"abc") << Items{"ab"};
    QTest::newRow("unterminated after pair") << QByteArray("\"a\"\"b") << Items{"a\""};
    QTest::newRow("text after closing quote") << QByteArray("\"ab\"cd") << Items{"ab", "cd"};
    QTest::newRow("quoted field") << QByteArray("\"Nordalt Server\"") << Items{"Nordalt Server"};
    QTest::newRow("lone quote") << QByteArray("\"") << Items{""};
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
    QTest::newRow("lines") << Items{"prima riga", "seconda, con virgola", "\"citata\""};
    QTest::newRow("one empty") << Items{""};
    QTest::newRow("names") << Items{"anna", "bruno", "carla"};
}

void TestCommaText::roundTrip()
{
    QFETCH(Items, items);
    QCOMPARE(CommaText::read(CommaText::write(items)), items);
}

QTEST_GUILESS_MAIN(TestCommaText)
#include "tst_commatext.moc"
