#pragma once

#include "passwordstore.h"

// The desktop's keyring (the Secret Service on the session bus) through
// QtKeychain, under the service "Tramella". Nothing is ever written to a
// file instead: without a keyring every call answers Unavailable.
class KeyringPasswordStore : public PasswordStore
{
    Q_OBJECT

public:
    static inline const QString Service = QStringLiteral("Tramella");

    explicit KeyringPasswordStore(QObject *parent = nullptr);

    void read(const QString &key, ReadDone done) override;
    void write(const QString &key, const QString &password, Done done) override;
    void remove(const QString &key, Done done) override;
};
