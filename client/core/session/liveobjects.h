#pragma once

#include <QList>
#include <QPointer>

// The objects of a guarded list that still exist, in the list's order.
template<typename T>
QList<T *> liveObjects(const QList<QPointer<T>> &guarded)
{
    QList<T *> objects;
    objects.reserve(guarded.size());
    for (const QPointer<T> &object : guarded) {
        if (object)
            objects.append(object.data());
    }
    return objects;
}
