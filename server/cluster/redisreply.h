#pragma once

#include <QByteArray>
#include <QList>

struct redisReply;

// One answer of Redis as a plain value, or the lack of one.
//
// Failure means no answer came: the connection was down, went down before
// the answer, or the answer took too long. Error is Redis's own "-ERR ..."
// answer. Either way `text` says what happened.
struct RedisReply
{
    enum class Type { Failure, Error, Nil, Integer, String, Status, Array };

    Type type = Type::Failure;
    QByteArray text;            // String, Status, Error and Failure
    qint64 integer = 0;         // Integer
    QList<RedisReply> elements; // Array

    bool isError() const { return type == Type::Failure || type == Type::Error; }
    bool isNil() const { return type == Type::Nil; }
    bool isOk() const { return type == Type::Status && text == "OK"; }

    static RedisReply failure(const QByteArray &why);
    // A copy of what hiredis parsed; nullptr is a failure.
    static RedisReply fromHiredis(const redisReply *reply);
};
