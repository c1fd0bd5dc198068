#pragma once

#include <QSslConfiguration>
#include <QString>

#include <optional>

// The server side of TLS: the certificate and key files read into the
// configuration every TLS connection is served with (TLS 1.2 at least, no
// client certificate asked for).
namespace ServerTls {

// Nothing when a file cannot be read or does not hold what it should; then
// `error` names the file and the problem, in Italian.
std::optional<QSslConfiguration> load(const QString &certificateFile, const QString &keyFile, QString *error);

} // namespace ServerTls
