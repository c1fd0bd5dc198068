/*
 * Answers HTTP requests with files compiled into the resource tree under ":/web". handleRequest
 * checks the method and looks the path up through file(), which reads each file once and caches
 * its content, type and ETag in m_files. respond then writes the answer with fixed security and
 * close headers. Each connection is shut right after its single answer.
 */
#include "webpages.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMimeDatabase>
#include <QTcpSocket>
#include <QTimer>

namespace {

using Status = QHttpServerResponder::StatusCode;

const QString ResourceRoot = QStringLiteral(":/web");
const QByteArray PlainText = QByteArrayLiteral("text/plain; charset=utf-8");

// Only what the bundle itself loads: no inline script or style, no plug-ins,
// never inside another site's frame.
const QByteArray ContentSecurityPolicy =
    QByteArrayLiteral("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
                      "connect-src 'self'; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; "
                      "form-action 'none'");

// The type comes from the extension alone, with .webmanifest set by hand; text types and
// JavaScript get a UTF-8 charset, so "style.css" gives "text/css; charset=utf-8".
QByteArray mimeType(const QString &path)
{
    if (path.endsWith(QLatin1String(".webmanifest")))
        return QByteArrayLiteral("application/manifest+json");
    QByteArray type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toLatin1();
    if (type.startsWith("text/") || type == "application/javascript")
        type += "; charset=utf-8";
    return type;
}

// Paths that could climb out of the client's folder are never looked up.
bool isSafePath(const QString &path)
{
    // Only whole ".." segments are refused: "/a/../b" fails, while "/a..b" passes because its
    // segment is "a..b"; backslashes and NUL are refused anywhere.
    return path.startsWith(u'/') && !path.split(u'/').contains(QStringLiteral(".."))
           && !path.contains(u'\\') && !path.contains(QChar(0));
}

} // namespace

WebPages::WebPages(QObject *parent)
    : QAbstractHttpServer(parent)
{
}

const WebPages::File *WebPages::file(const QString &path)
{
    if (!isSafePath(path))
        return nullptr;
    // "/" stands for /index.html; any other path is appended to the resource root as it is.
    const QString resource = ResourceRoot + (path == QLatin1String("/") ? QStringLiteral("/index.html") : path);
    auto found = m_files.constFind(resource);
    if (found != m_files.cend())
        return &found.value();
    QFile source(resource);
    // A path that cannot be opened is not cached, so each request for it tries the resource again.
    if (!source.open(QIODevice::ReadOnly))
        return nullptr;
    File read;
    read.content = source.readAll();
    read.type = mimeType(resource);
    // The ETag is the first 32 hex digits of the content's SHA-256, in quotes, so it changes
    // whenever the content does.
    read.etag = '"' + QCryptographicHash::hash(read.content, QCryptographicHash::Sha256).toHex().left(32) + '"';
    return &m_files.insert(resource, read).value();
}

bool WebPages::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    // One request per connection: the answer is written at once, then the
    // connection closes when it has left.
    QTimer::singleShot(0, socket, [socket] { socket->disconnectFromHost(); });

    // The path is fully decoded before isSafePath sees it, so an encoded ".." segment is checked
    // as "..".
    const QString path = request.url().path(QUrl::FullyDecoded);
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    if (request.method() != QHttpServerRequest::Method::Get && !head) {
        emit refused(request.remoteAddress(), QStringLiteral("metodo non ammesso (405): %1").arg(path));
        respond(responder, Status::MethodNotAllowed, PlainText, QByteArrayLiteral("Metodo non ammesso\n"),
                {{"Allow", "GET, HEAD"}});
        return true;
    }
    const File *found = file(path);
    if (!found) {
        emit refused(request.remoteAddress(), QStringLiteral("pagina inesistente (404): %1").arg(path));
        respond(responder, Status::NotFound, PlainText, QByteArrayLiteral("Pagina inesistente\n"));
        return true;
    }
    // Every load asks whether a file changed, and an unchanged one is not
    // sent again.
    if (request.value("If-None-Match") == found->etag) {
        respond(responder, Status::NotModified, found->type, {}, {{"ETag", found->etag}});
        return true;
    }
    // "no-cache" makes the browser check the ETag on every load instead of using its copy unasked.
    respond(responder, Status::Ok, found->type, found->content, {{"ETag", found->etag}, {"Cache-Control", "no-cache"}},
            head ? Body::Omitted : Body::Sent);
    return true;
}

void WebPages::respond(QHttpServerResponder &responder, QHttpServerResponder::StatusCode status,
                       const QByteArray &type, const QByteArray &body, QHttpServerResponder::HeaderList headers,
                       Body sent)
{
    // Content-Length is the body's size even when the body is omitted, so a HEAD reports the
    // length a GET would send; the call's own headers follow the fixed ones.
    responder.writeStatusLine(status);
    responder.writeHeaders({{"Content-Type", type},
                            {"Content-Length", QByteArray::number(body.size())},
                            {"Connection", "close"},
                            {"Content-Security-Policy", ContentSecurityPolicy},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"}});
    responder.writeHeaders(headers);
    responder.writeBody(sent == Body::Sent ? body : QByteArray());
}

// Left empty because handleRequest returns true for every request.
void WebPages::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // handleRequest() answers every request.
}
