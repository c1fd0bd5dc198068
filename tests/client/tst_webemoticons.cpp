#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "emoticontable.h"

// A row as a failed comparison prints it.
char *toString(const Emoticon &row)
{
    return QTest::toString(row.code + QStringLiteral(" -> ") + row.picture);
}

// The web client carries the emoticon table as JSON (web/src/chat/emoticons.json);
// it must list the desktop table's rows, in the same order, since the order
// decides which code wins.
class TestWebEmoticons : public QObject
{
    Q_OBJECT

private slots:
    void webTableEqualsDesktopTable();
};

void TestWebEmoticons::webTableEqualsDesktopTable()
{
    QFile file(QStringLiteral(WEB_EMOTICONS));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    QVERIFY2(document.isArray(), qPrintable(error.errorString()));

    QList<Emoticon> webRows;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject row = value.toObject();
        QCOMPARE(row.keys(), QStringList({QStringLiteral("code"), QStringLiteral("picture")}));
        webRows.append({row.value("code").toString(), row.value("picture").toString()});
    }
    QCOMPARE(webRows, EmoticonTable().rows());
}

QTEST_GUILESS_MAIN(TestWebEmoticons)
#include "tst_webemoticons.moc"
