/*
 * Drives the file transfer classes end to end over loopback TCP. A FileReceiver listens on a free
 * port and writes into a fresh incoming folder. Either a FileSender or a raw socket peer streams a
 * header (a marker line, the sender's name and the file name) and then the file's bytes. Each test
 * reads the outcome through signal spies on started, progress, finished and connectFailed, then
 * checks what landed in the folder. The pure helpers are checked on their own with table data:
 * PendingFileList's slot numbering and the two functions that make a received name safe and short.
 */
#include "filereceiver.h"
#include "filesender.h"
#include "filetransfer.h"
#include "freeport.h"
#include "randomfile.h"
#include "rawpeer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Ten seconds for each wait on the network; only the 50 MB row gives the receiver a longer wait,
// 60 seconds.
constexpr int Timeout = 10000;

} // namespace

class TestFileTransfer : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and gives it a new temporary folder with an empty incoming subfolder,
    // so no test sees another's files in its folder listings.
    void init();

    void transferNumbersTakeTheLowestFreeSlot();
    void receivedNameIsTheFinalComponent_data();
    void receivedNameIsTheFinalComponent();
    void longNamesAreShortenedKeepingTheExtension_data();
    void longNamesAreShortenedKeepingTheExtension();

    void fileArrivesWhole_data();
    void fileArrivesWhole();
    void existingFileIsReplaced();
    void linesBeforeTheMarkerAreSkipped();
    void refusedStreamWritesNothingAndThePortKeepsListening_data();
    void refusedStreamWritesNothingAndThePortKeepsListening();
    void senderSeesTheReceiverDropOut();
    void senderReportsAPortNobodyListensOn();
    void receiverReportsAFolderItCannotWriteIn();

private:
    // Held by pointer so init can replace it: assigning a new one deletes the previous test's
    // folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Folder the receivers write into; the folder-error test points its receiver at a sibling that
    // is never created.
    QString m_incoming;
};

void TestFileTransfer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_incoming = m_dir->filePath(QStringLiteral("incoming"));
    QVERIFY(QDir().mkpath(m_incoming));
}

void TestFileTransfer::transferNumbersTakeTheLowestFreeSlot()
{
    // Slots are reused lowest first: 0 and 1 are taken, 0 is released, the next add gets 0 again
    // and the one after gets 2 because 1 is still held. Asking for slot 7, past the end, gives an
    // empty path, and releasing it changes nothing, so size stays 3.
    PendingFileList pending;
    QCOMPARE(pending.add(QStringLiteral("/a/uno.txt")), 0);
    QCOMPARE(pending.add(QStringLiteral("/a/due.txt")), 1);
    pending.release(0);
    QCOMPARE(pending.path(0), QString());
    QCOMPARE(pending.add(QStringLiteral("/a/tre.txt")), 0);
    // The same file offered again gets a slot of its own.
    QCOMPARE(pending.add(QStringLiteral("/a/tre.txt")), 2);
    QCOMPARE(pending.path(1), QStringLiteral("/a/due.txt"));
    QCOMPARE(pending.path(7), QString());
    pending.release(7);
    QCOMPARE(pending.size(), 3);
}

// Each row pairs a name as a sender announces it with the name the receiver may write. Only the
// part after the last slash or backslash survives, and a final part of "." or ".." becomes empty,
// so a name can never point at a folder. Leading dots in a longer name are kept.
void TestFileTransfer::receivedNameIsTheFinalComponent_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "foto.jpg" << "foto.jpg";
    QTest::newRow("backslash folders") << "C:\\Documenti\\foto.jpg" << "foto.jpg";
    QTest::newRow("slash folders") << "../../etc/passwd" << "passwd";
    QTest::newRow("mixed") << "a/b\\c.txt" << "c.txt";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("dot") << "." << "";
    QTest::newRow("dot dot") << "..\\.." << "";
    QTest::newRow("trailing separator") << "cartella/" << "";
    QTest::newRow("dots inside a name") << "..nascosto" << "..nascosto";
}

void TestFileTransfer::receivedNameIsTheFinalComponent()
{
    QFETCH(QString, received);
    QFETCH(QString, written);
    QCOMPARE(FileTransfer::safeReceivedName(received), written);
}

// Rows trace the byte limit in UTF-8. "relazione annuale.pdf" at 13 bytes keeps ".pdf" (4 bytes)
// and cuts the stem to 9. "perché.txt" is 11 bytes because é takes two, so the whole é goes and
// the result is 9 bytes. A leading dot is not an extension. When the stem leaves no room, the
// extension itself is cut, as in "a.est".
void TestFileTransfer::longNamesAreShortenedKeepingTheExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("shortened");
    QTest::newRow("fits") << "relazione.pdf" << 13 << "relazione.pdf";
    QTest::newRow("keeps extension") << "relazione annuale.pdf" << 13 << "relazione.pdf";
    QTest::newRow("no extension") << "relazioneannuale" << 9 << "relazione";
    QTest::newRow("extension too long") << "a.estensione" << 5 << "a.est";
    QTest::newRow("whole characters") << QString::fromUtf8("perché.txt") << 10 << QString::fromUtf8("perch.txt");
    QTest::newRow("hidden file") << ".configurazione" << 6 << ".confi";
}

void TestFileTransfer::longNamesAreShortenedKeepingTheExtension()
{
    QFETCH(QString, name);
    QFETCH(int, maxBytes);
    QFETCH(QString, shortened);
    QCOMPARE(FileTransfer::shortenedName(name, maxBytes), shortened);
    // The limit is checked on the expected value too, so a data row whose expectation overshoots
    // maxBytes fails at once.
    QVERIFY(shortened.toUtf8().size() <= maxBytes);
}

// Sizes run from zero bytes, where only the header travels, to 50 MiB (52,428,800 bytes), which
// takes many writes and progress reports.
void TestFileTransfer::fileArrivesWhole_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("small") << qint64(1000);
    QTest::newRow("50 MB") << qint64(50) * 1024 * 1024;
}

void TestFileTransfer::fileArrivesWhole()
{
    QFETCH(qint64, size);
    const QString source = m_dir->filePath(QStringLiteral("dati.bin"));
    QVERIFY(writeRandomFile(source, size));

    FileReceiver receiver(m_incoming, QStringLiteral("anna"));
    QVERIFY(receiver.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy started(&receiver, &FileReceiver::started);
    QSignalSpy received(&receiver, &FileReceiver::finished);
    QSignalSpy receivedProgress(&receiver, &FileReceiver::progress);

    FileSender sender(source, QStringLiteral("anna"));
    QSignalSpy sent(&sender, &FileSender::finished);
    QSignalSpy sentProgress(&sender, &FileSender::progress);
    // Started only after every spy exists, so no signal of the transfer can be missed.
    sender.start(QStringLiteral("127.0.0.1"), receiver.port());

    // The receiver is waited on first and longest, since in the big row every byte must be written
    // before its finished fires.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, Timeout);
    QCOMPARE(sent.at(0).at(0).toBool(), true);
    QCOMPARE(started.size(), 1);
    // started carries the file name first and the sender's name second; the receiver's finished
    // carries an Outcome, read back through QVariant::value.
    QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("dati.bin"));
    QCOMPARE(started.at(0).at(1).toString(), QStringLiteral("anna"));
    QCOMPARE(received.at(0).at(0).value<FileReceiver::Outcome>(), FileReceiver::Outcome::Complete);

    const QString target = QDir(m_incoming).filePath(QStringLiteral("dati.bin"));
    // Size is compared before the hash, so a short or long file shows up as such rather than only
    // as a hash mismatch.
    QCOMPARE(QFileInfo(target).size(), size);
    QCOMPARE(fileHash(target), fileHash(source));
    // The last progress report of each side counts every byte.
    QCOMPARE(receivedProgress.constLast().at(0).toLongLong(), size);
    QCOMPARE(sentProgress.constLast().at(0).toLongLong(), size);
    // On the last report the sender's third progress argument has reached 100.
    QCOMPARE(sentProgress.constLast().at(2).toInt(), 100);
    // The port served its one transfer.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, receiver.port());
    // A refused connect makes waitForConnected return false; a port still listening would connect
    // and fail the test.
    QVERIFY(!late.waitForConnected(Timeout));
}

void TestFileTransfer::existingFileIsReplaced()
{
    // Seeds an older and longer file under the same name. Comparing the whole content at the end
    // catches a write that replaced only the start and left the old tail.
    const QString target = QDir(m_incoming).filePath(QStringLiteral("nota.txt"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("una versione vecchia e molto più lunga");
    }
    FileReceiver receiver(m_incoming, QStringLiteral("anna"));
    QVERIFY(receiver.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy finished(&receiver, &FileReceiver::finished);
    auto peer = connectRawPeer(receiver.port());
    QVERIFY(peer);
    // Header and five body bytes go in one write, then the peer closes. The header carries no
    // length, so the close is what ends the body.
    peer->write("Invio File\r\nanna\r\nnota.txt\r\nnuova");
    peer->disconnectFromHost();
    QVERIFY(finished.wait(Timeout));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("nuova"));
}

void TestFileTransfer::linesBeforeTheMarkerAreSkipped()
{
    FileReceiver receiver(m_incoming, QStringLiteral("anna"));
    QVERIFY(receiver.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy finished(&receiver, &FileReceiver::finished);
    auto peer = connectRawPeer(receiver.port());
    QVERIFY(peer);
    // The marker counts only as a whole line in its own letter case; LF alone ends a line too.
    peer->write("ciao\r\ninvio file\r\nInvio File!\nInvio File\nanna\r\nx.txt\r\ncontenuto\r\ncon righe\n");
    peer->disconnectFromHost();
    QVERIFY(finished.wait(Timeout));
    QFile file(QDir(m_incoming).filePath(QStringLiteral("x.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Everything after the file name line is body and is written unchanged, CRLF and bare LF
    // alike.
    QCOMPARE(file.readAll(), QByteArray("contenuto\r\ncon righe\n"));
}

// Rows that must be refused: a sender other than the expected one, the expected one in another
// letter case, an empty file name, and a name that becomes empty once made safe.
void TestFileTransfer::refusedStreamWritesNothingAndThePortKeepsListening_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::newRow("another sender") << QByteArray("Invio File\r\nbruno\r\nx.txt\r\n");
    QTest::newRow("sender in another letter case") << QByteArray("Invio File\r\nAnna\r\nx.txt\r\n");
    QTest::newRow("empty name") << QByteArray("Invio File\r\nanna\r\n\r\n");
    QTest::newRow("parent folder") << QByteArray("Invio File\r\nanna\r\n..\r\n");
}

void TestFileTransfer::refusedStreamWritesNothingAndThePortKeepsListening()
{
    QFETCH(QByteArray, greeting);
    FileReceiver receiver(m_incoming, QStringLiteral("anna"));
    QVERIFY(receiver.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy started(&receiver, &FileReceiver::started);
    QSignalSpy finished(&receiver, &FileReceiver::finished);

    auto intruder = connectRawPeer(receiver.port());
    QVERIFY(intruder);
    // Body bytes follow the header, so a receiver that wrongly accepted would have something to
    // write.
    intruder->write(greeting + "contenuto estraneo");
    // Waits until the receiver drops the connection; only then has the stream surely been judged.
    QTRY_COMPARE_WITH_TIMEOUT(intruder->state(), QAbstractSocket::UnconnectedState, Timeout);
    QCOMPARE(QDir(m_incoming).entryList(QDir::Files), QStringList());
    QCOMPARE(started.size(), 0);

    // A proper transfer on the same receiver afterwards shows that a refused stream does not use
    // up the port, unlike the completed one in fileArrivesWhole.
    auto peer = connectRawPeer(receiver.port());
    QVERIFY(peer);
    peer->write("Invio File\r\nanna\r\nx.txt\r\natteso");
    peer->disconnectFromHost();
    QVERIFY(finished.wait(Timeout));
    QCOMPARE(QDir(m_incoming).entryList(QDir::Files), QStringList{QStringLiteral("x.txt")});
}

void TestFileTransfer::senderSeesTheReceiverDropOut()
{
    const QString source = m_dir->filePath(QStringLiteral("grande.bin"));
    // 64 MiB (67,108,864 bytes), so the sender is still writing when the receiver closes on it.
    QVERIFY(writeRandomFile(source, qint64(64) * 1024 * 1024));
    // A receiver that expects somebody else closes the stream unread.
    FileReceiver receiver(m_incoming, QStringLiteral("bruno"));
    QVERIFY(receiver.listen(QHostAddress::LocalHost, freeTcpPort()));

    FileSender sender(source, QStringLiteral("anna"));
    QSignalSpy finished(&sender, &FileSender::finished);
    sender.start(QStringLiteral("127.0.0.1"), receiver.port());
    QVERIFY(finished.wait(Timeout));
    // finished with false reports the cut-off transfer; the folder stays empty because the
    // receiver accepted no header.
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(QDir(m_incoming).isEmpty());
}

void TestFileTransfer::senderReportsAPortNobodyListensOn()
{
    const QString source = m_dir->filePath(QStringLiteral("piccolo.txt"));
    QVERIFY(writeRandomFile(source, 10));
    FileSender sender(source, QStringLiteral("anna"));
    QSignalSpy failed(&sender, &FileSender::connectFailed);
    QSignalSpy finished(&sender, &FileSender::finished);
    // freeTcpPort yields a port with no listener, so the connect is refused.
    sender.start(QStringLiteral("127.0.0.1"), freeTcpPort());
    QVERIFY(failed.wait(Timeout));
    // A failed connect is reported only through connectFailed; finished never fires because no
    // transfer began.
    QCOMPARE(finished.size(), 0);
}

void TestFileTransfer::receiverReportsAFolderItCannotWriteIn()
{
    // This folder is never created, so the receiver accepts the header but cannot open the target
    // file.
    FileReceiver receiver(m_dir->filePath(QStringLiteral("manca")), QStringLiteral("anna"));
    QVERIFY(receiver.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy finished(&receiver, &FileReceiver::finished);
    auto peer = connectRawPeer(receiver.port());
    QVERIFY(peer);
    peer->write("Invio File\r\nanna\r\nx.txt\r\nbyte");
    QVERIFY(finished.wait(Timeout));
    QCOMPARE(finished.at(0).at(0).value<FileReceiver::Outcome>(), FileReceiver::Outcome::CannotCreate);
    QVERIFY(!receiver.errorString().isEmpty());
    // After CannotCreate the receiver closes the peer's connection rather than leaving it waiting.
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, Timeout);
}

QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
