#pragma once

#include "deliveryledger.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QSet>

// Faults seen during the run; all must stay zero.
struct SoakFaults
{
    qint64 refusedWellBehaved = 0; // an Errore reached a well-behaved client
    qint64 droppedWellBehaved = 0; // the server closed a well-behaved client
    qint64 listErrors = 0;         // a user list lacked a name registered all along
    qint64 extraLessRelayed = 0;   // a request without its Extra fields was passed on
    qint64 hostileAccepted = 0;    // a name that must be refused was registered
};

struct SoakCounts
{
    qint64 connections = 0;
    qint64 connectFailures = 0;
    qint64 cleanDisconnects = 0;
    qint64 resets = 0;
    qint64 listChecks = 0;
    qint64 hostileSessions = 0;
};

// What every client of the run shares.
struct SoakContext
{
    quint16 port = 0;
    int chatIntervalMs = 3000;
    DeliveryLedger ledger;
    SoakFaults faults;
    SoakCounts counts;
    QSet<QByteArray> steadyNames; // registered for the whole run
    int nextReceiverId = 0;

    // A random whole number in [low, high].
    static int between(int low, int high) { return int(QRandomGenerator::global()->bounded(low, high + 1)); }
};
