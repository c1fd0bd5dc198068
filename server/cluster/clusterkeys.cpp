/*
 * Builds every Redis key and pub/sub channel name the chat's servers share from one fixed prefix,
 * so all nodes agree on them without talking to each other. Channel names also carry the database
 * number unless it is 0. Node names are checked here before they become part of a key.
 */
#include "clusterkeys.h"

#include <QRegularExpression>

namespace {

const QByteArray Prefix = QByteArrayLiteral("tramella:");

QByteArray channelPrefix(int database)
{
    // Database 3 gives "tramella:3:", so broadcastChannel(3) is "tramella:3:all", while database 0
    // gives plain "tramella:all".
    return database == 0 ? Prefix : Prefix + QByteArray::number(database) + ':';
}

} // namespace

namespace ClusterKeys {

QByteArray userKey(const QByteArray &name) { return Prefix + "user:" + name; }
QByteArray nodeKey(const QString &node) { return nodeKeyPrefix() + node.toLatin1(); }
QByteArray usersKey(const QString &node) { return usersKeyPrefix() + node.toLatin1(); }
QByteArray nodesKey() { return Prefix + "nodes"; }
QByteArray sequenceKey() { return Prefix + "sequence"; }
QByteArray scrollbackKey() { return Prefix + "scrollback"; }
QByteArray lineIdKey() { return Prefix + "lineid"; }
QByteArray statesKey() { return Prefix + "states"; }
QByteArray protectedNamesKey() { return Prefix + "protected"; }
QByteArray waitingKey(const QByteArray &name) { return Prefix + "waiting:" + name; }
QByteArray nodeKeyPrefix() { return Prefix + "node:"; }
QByteArray usersKeyPrefix() { return Prefix + "users:"; }

QByteArray broadcastChannel(int database) { return channelPrefix(database) + "all"; }

QByteArray nodeChannel(const QString &node, int database)
{
    return channelPrefix(database) + "node:" + node.toLatin1() + ":in";
}

bool isValidNodeName(const QString &node)
{
    // Static, so the pattern is compiled once. The anchors make the whole name match: "web-1.eu"
    // passes, while an empty name or 65 characters fails.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return shape.match(node).hasMatch();
}

} // namespace ClusterKeys
