/*
 * Converts hiredis's parsed replies into RedisReply values that own their bytes, and builds the
 * Failure value used when no answer exists.
 */
#include "redisreply.h"

#include <hiredis/hiredis.h>

RedisReply RedisReply::failure(const QByteArray &why)
{
    // A default RedisReply already has type Failure, so only the reason is set.
    RedisReply reply;
    reply.text = why;
    return reply;
}

RedisReply RedisReply::fromHiredis(const redisReply *reply)
{
    // A null reply is what waiting commands get when the connection is freed before they are
    // answered.
    if (!reply)
        return failure("connessione a Redis interrotta");

    RedisReply value;
    switch (reply->type) {
    case REDIS_REPLY_STRING:
        value.type = Type::String;
        value.text = QByteArray(reply->str, qsizetype(reply->len));
        break;
    case REDIS_REPLY_STATUS:
        value.type = Type::Status;
        value.text = QByteArray(reply->str, qsizetype(reply->len));
        break;
    case REDIS_REPLY_ERROR:
        value.type = Type::Error;
        value.text = QByteArray(reply->str, qsizetype(reply->len));
        break;
    case REDIS_REPLY_INTEGER:
        value.type = Type::Integer;
        value.integer = reply->integer;
        break;
    case REDIS_REPLY_NIL:
        value.type = Type::Nil;
        break;
    case REDIS_REPLY_ARRAY:
        value.type = Type::Array;
        value.elements.reserve(qsizetype(reply->elements));
        // Elements are converted recursively, so nested arrays keep their shape and a nil element
        // becomes a Nil entry.
        for (size_t i = 0; i < reply->elements; ++i)
            value.elements.append(fromHiredis(reply->element[i]));
        break;
    default: // only RESP3 has more types, and we never ask for RESP3
        value.type = Type::Error;
        value.text = "risposta di Redis di tipo sconosciuto";
        break;
    }
    return value;
}
