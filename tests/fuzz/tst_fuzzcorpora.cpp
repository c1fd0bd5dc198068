#include "harnesses.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Replays every committed fuzzing input, the regression inputs of past
// findings among them, through its harness. A harness aborts on a broken
// invariant, and the sanitizer build also catches memory and undefined
// behaviour faults on the way.
class TestFuzzCorpora : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TestFuzzCorpora::replay_data()
{
    QTest::addColumn<QString>("target");
    for (const FuzzHarness::Target &target : FuzzHarness::targets())
        QTest::newRow(target.name) << QString::fromLatin1(target.name);
}

void TestFuzzCorpora::replay()
{
    QFETCH(QString, target);
    const FuzzHarness::Function harness = FuzzHarness::find(target.toLatin1().constData());
    QVERIFY(harness);

    const QDir corpus(QStringLiteral(FUZZ_CORPUS_DIR "/") + target);
    const QStringList inputs = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!inputs.isEmpty(), qPrintable(corpus.path() + QStringLiteral(" holds no inputs")));
    for (const QString &name : inputs) {
        QFile file(corpus.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        // Named on standard error first, so that an abort tells which input it was.
        qInfo("%s", qPrintable(name));
        harness(file.readAll());
    }
}

QTEST_MAIN(TestFuzzCorpora)
#include "tst_fuzzcorpora.moc"
