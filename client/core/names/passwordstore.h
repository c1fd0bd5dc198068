#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Where the passwords of protected names are kept across runs: the desktop's
// keyring (KeyringPasswordStore), or a stand-in in tests. Every call answers
// once, through `done`, from the event loop after it has returned; a store
// that cannot be reached answers Unavailable, and the caller asks the user.
class PasswordStore : public QObject
{
    Q_OBJECT

public:
    enum class Result {
        Ok,
        NotFound,    // the store works and holds nothing under the key
        Unavailable, // no store on this desktop, or it failed
    };
    Q_ENUM(Result)

    using ReadDone = std::function<void(Result result, const QString &password)>;
    using Done = std::function<void(Result result)>;

    using QObject::QObject;

    virtual void read(const QString &key, ReadDone done) = 0;
    virtual void write(const QString &key, const QString &password, Done done) = 0;
    // Removing a key that holds nothing answers Ok.
    virtual void remove(const QString &key, Done done) = 0;
};
