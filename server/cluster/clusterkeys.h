#pragma once

#include <QByteArray>
#include <QString>

// The names of everything the servers of one chat keep and say in Redis
// (README.md in this folder tells what each holds and for how long).
namespace ClusterKeys {

// tramella:user:<name>, held by the node whose user has the name.
QByteArray userKey(const QByteArray &name);
// tramella:node:<node>, the node's start time while it is alive.
QByteArray nodeKey(const QString &node);
// tramella:users:<node>, the node's users scored by their registration numbers.
QByteArray usersKey(const QString &node);
// tramella:nodes, every node that announced itself, by start time.
QByteArray nodesKey();
// tramella:sequence, the number of the chat's latest registration.
QByteArray sequenceKey();
// tramella:scrollback, a stream of the public chat's recent lines by id.
QByteArray scrollbackKey();
// tramella:lineid, the id of the latest public line.
QByteArray lineIdKey();
// tramella:protected, the password hash of every protected name.
QByteArray protectedNamesKey();
// tramella:waiting:<name>, the private messages waiting for a protected name.
QByteArray waitingKey(const QByteArray &name);
// tramella:states, the state of every user who is not available.
QByteArray statesKey();
// The prefixes of nodeKey() and usersKey(), for scripts that walk the nodes.
QByteArray nodeKeyPrefix();
QByteArray usersKeyPrefix();

// Pub/sub ignores the database number, so channels carry it, and chats on
// different databases of one Redis do not hear each other; database 0 keeps
// the short names.
// tramella:all (tramella:<db>:all): lines for everyone and presence events.
QByteArray broadcastChannel(int database);
// tramella:node:<node>:in (tramella:<db>:node:<node>:in): lines for the
// node's users.
QByteArray nodeChannel(const QString &node, int database);

// What a node keeps in Redis lives this long, unless its heartbeat, this
// often, renews it first: a node that dies leaves the chat within the time.
constexpr int DefaultTtlMs = 8000;
constexpr int DefaultHeartbeatMs = 2000;

// A node name: 1 to 64 letters, digits, '.', '_' or '-'.
bool isValidNodeName(const QString &node);

} // namespace ClusterKeys
