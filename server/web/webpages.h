#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHttpServerResponder>

// Serves the web client's files, compiled in as resources under ":/web",
// to GET and HEAD requests: "/" is the page itself. Every answer carries the
// page's security headers and closes its connection, so that each request
// passes the web port's checks on its own. A file's ETag lets a reload go
// without fetching it again.
class WebPages : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit WebPages(QObject *parent = nullptr);

signals:
    // A request was turned away (unknown path, method not allowed); for the log.
    void refused(const QHostAddress &address, const QString &reason);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct File
    {
        QByteArray content;
        QByteArray type;
        QByteArray etag;
    };
    // HEAD is answered as GET, without the body.
    enum class Body { Sent, Omitted };
    static void respond(QHttpServerResponder &responder, QHttpServerResponder::StatusCode status,
                        const QByteArray &type, const QByteArray &body,
                        QHttpServerResponder::HeaderList headers = {}, Body sent = Body::Sent);
    // The resource a request path names; null when there is none.
    const File *file(const QString &path);

    QHash<QString, File> m_files; // resource path → file, read at first request
};
