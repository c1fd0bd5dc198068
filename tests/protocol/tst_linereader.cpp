/*
 * Tests LineReader framing. append() takes a chunk, adds each complete line to the list without
 * its ending, and returns false once the buffer passes its limit. feed() and takeLine() hand out
 * lines one at a time. hasPendingBytes() and overflowed() report what is left over.
 */
#include <QTest>

#include "linereader.h"

using Lines = QList<QByteArray>;

class TestLineReader : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void oneLineAtATime();
    void overflow();
};

void TestLineReader::framing_data()
{
    QTest::addColumn<Lines>("chunks");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<bool>("pending");

    QTest::newRow("crlf") << Lines{"a\r\nb\r\n"} << Lines{"a", "b"} << false;
    QTest::newRow("bare lf") << Lines{"a\nb\n"} << Lines{"a", "b"} << false;
    // Only the CR right before the LF belongs to the ending, so "a\r\r\n" gives "a\r".
    QTest::newRow("one cr dropped") << Lines{"a\r\r\n"} << Lines{"a\r"} << false;
    QTest::newRow("cr inside kept") << Lines{"a\rb\n"} << Lines{"a\rb"} << false;
    // The CR and LF arrive in different chunks yet still end "abc". "d" has no ending yet, so
    // bytes stay pending.
    QTest::newRow("split across chunks") << Lines{"ab", "c\r", "\nd"} << Lines{"abc"} << true;
    QTest::newRow("empty lines") << Lines{"\r\n\n"} << Lines{"", ""} << false;
}

void TestLineReader::framing()
{
    QFETCH(Lines, chunks);
    QFETCH(Lines, lines);
    QFETCH(bool, pending);

    LineReader reader;
    Lines read;
    for (const QByteArray &chunk : chunks)
        QVERIFY(reader.append(chunk, read));
    QCOMPARE(read, lines);
    QCOMPARE(reader.hasPendingBytes(), pending);
}

void TestLineReader::oneLineAtATime()
{
    LineReader reader;
    reader.feed("one\r\ntwo\r\nthr");
    QByteArray line;
    QVERIFY(reader.takeLine(line));
    QCOMPARE(line, QByteArray("one"));
    reader.feed("ee\r\n");
    QVERIFY(reader.takeLine(line));
    QCOMPARE(line, QByteArray("two"));
    QVERIFY(reader.takeLine(line));
    QCOMPARE(line, QByteArray("three"));
    QVERIFY(!reader.takeLine(line));
}

void TestLineReader::overflow()
{
    // With a limit of 8, eight bytes without an ending still fit, but a ninth makes append fail.
    // The ending does not count toward the limit: "12345678\n" gives one 8-byte line.
    LineReader reader(8);
    Lines lines;
    QVERIFY(reader.append("12345678", lines));
    QVERIFY(!reader.append("9", lines));
    QVERIFY(reader.overflowed());

    LineReader exact(8);
    QVERIFY(exact.append("12345678\n", lines));
    QCOMPARE(lines, Lines{"12345678"});
}

QTEST_GUILESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
