#pragma once

#include <QString>

// The names this client has met protected, each on its server, in the file
// NomiProtetti in the program folder: one "host:port name" per line, and no
// password anywhere. A name met protected takes its password before the
// connection starts when the keyring does not have it, so that the user is
// not asked while the server's time for the registration runs.
class KnownProtectedNames
{
public:
    static inline const QString FileName = QStringLiteral("NomiProtetti");

    explicit KnownProtectedNames(const QString &programDir);

    QString path() const;
    // `server` as ServerTrust::serverName() gives it.
    bool contains(const QString &server, const QString &name) const;
    // Adds or takes away the name; false, with `error`, when the file cannot be written.
    bool set(const QString &server, const QString &name, bool isProtected, QString *error = nullptr) const;

private:
    QString m_programDir;
};
