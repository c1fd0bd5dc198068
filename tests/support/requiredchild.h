#pragma once

#include <QObject>
#include <QString>

// The child of `parent` of type T with this objectName; a test that asks for
// one that is not there stops at once.
template<typename T>
T *requiredChild(const QObject *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    Q_ASSERT_X(found, "requiredChild", qPrintable(name));
    return found;
}
