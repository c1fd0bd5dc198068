/*
 * Builds the EVAL argument list: the script, the key count, then the keys and the arguments in
 * order.
 */
#include "redisscript.h"

QByteArrayList evalCommand(const QByteArray &script, const QByteArrayList &keys, const QByteArrayList &args)
{
    QByteArrayList command{"EVAL", script, QByteArray::number(keys.size())};
    command.reserve(3 + keys.size() + args.size());
    command += keys;
    command += args;
    return command;
}
