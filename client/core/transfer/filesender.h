#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// Sends one file to a receiver's file port: the three header lines, then the
// file's bytes, read and written in chunks as the socket drains, so neither
// the window nor the memory holds more than a few chunks at a time. Closing
// the connection marks the end of the file.
class FileSender : public QObject
{
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 5000;

    FileSender(const QString &path, const QString &username, QObject *parent = nullptr);

    void start(const QString &host, quint16 port);

    QString fileName() const { return m_fileName; }
    QString errorString() const { return m_errorString; }

signals:
    // No connection could be made: nothing was sent.
    void connectFailed(const QString &errorString);
    // Bytes of the file handed to the network so far; at most a few times a
    // second, and once at the end.
    void progress(qint64 bytesSent, qint64 totalBytes, int percent, double bytesPerSecond);
    // The connection was made and the sending is over, well or not.
    void finished(bool ok);

private:
    void beginStream();
    void fill();
    void finish(bool ok);
    void reportProgress();

    QString m_fileName;
    QString m_username;
    QFile m_file;
    QTcpSocket *m_socket;
    QTimer *m_connectTimer;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceProgress;
    QString m_errorString;
    bool m_connected = false;
    bool m_allWritten = false;
    bool m_done = false;
};
