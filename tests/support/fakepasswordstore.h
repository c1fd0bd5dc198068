#pragma once

#include "passwordstore.h"

#include <QHash>
#include <QStringList>

// A password store for tests: a table in memory, or no store at all
// (`available` false: every call answers Unavailable). Answers from the
// event loop, as the keyring does, and records every call.
class FakePasswordStore : public PasswordStore
{
    Q_OBJECT

public:
    using PasswordStore::PasswordStore;

    void read(const QString &key, ReadDone done) override;
    void write(const QString &key, const QString &password, Done done) override;
    void remove(const QString &key, Done done) override;

    bool available = true;
    QHash<QString, QString> passwords;
    // "read KEY", "write KEY", "remove KEY", in order.
    QStringList calls;
};
