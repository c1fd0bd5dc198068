#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

class QTcpServer;

// The file port of one accepted offer: listens until the expected sender
// connects, writes the stream's bytes into the incoming-files folder and
// stops after that one transfer. A connection from anybody else, or one that
// names no usable file, is closed without writing anything while the port
// goes on listening. Lines before "Invio File" are skipped.
class FileReceiver : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Complete,     // the sender closed the connection
        Failed,       // the connection broke or the file could not be written
        CannotCreate, // the file could not be created in the folder
    };
    Q_ENUM(Outcome)

    FileReceiver(const QString &fileDir, const QString &expectedSender, QObject *parent = nullptr);
    ~FileReceiver() override;

    // Listens on `address` at `preferredPort` or the next free port above.
    bool listen(const QHostAddress &address, quint16 preferredPort);
    QHostAddress address() const;
    quint16 port() const;
    QString errorString() const { return m_errorString; }

    QString expectedSender() const { return m_expectedSender; }

    // Reads a sender's stream from an already connected socket, as if it
    // had come in on the port; the receiver takes ownership of it.
    void serveConnection(QTcpSocket *connection);

signals:
    void started(const QString &fileName, const QString &sender);
    // Bytes written so far; at most a few times a second, and once at the end.
    void progress(qint64 bytesReceived);
    void finished(FileReceiver::Outcome outcome, const QString &fileName, const QString &sender);

private:
    // Header lines read so far on a connection that has not started a transfer.
    struct Greeting
    {
        QByteArray buffer;
        bool markerSeen = false;
        QList<QByteArray> fields; // sender name, then file name
    };

    void acceptConnections();
    void readGreeting(QTcpSocket *connection);
    void startTransfer(QTcpSocket *connection, const QString &fileName, const QByteArray &firstBytes);
    void receive();
    void finish(Outcome outcome);
    void dropGreetings();

    QString m_fileDir;
    QString m_expectedSender;
    QTcpServer *m_server;
    QHash<QTcpSocket *, Greeting> m_greetings;
    QPointer<QTcpSocket> m_transfer;
    QFile m_file;
    QString m_fileName;
    qint64 m_received = 0;
    QElapsedTimer m_sinceProgress;
    QString m_errorString;
    bool m_done = false;
};
