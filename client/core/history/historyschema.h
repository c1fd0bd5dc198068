#pragma once

#include <QSqlError>

class QSqlDatabase;

// The history file, Cronologia.sqlite in the program folder, readable with
// the sqlite3 command, also while the client writes it. PRAGMA user_version = 2:
//
//   lines            one row per line shown, in the order it was shown
//     id             INTEGER PRIMARY KEY
//     conversation   TEXT     '' for the public chat, else the peer's name
//     window         INTEGER  0 = shown in the main window, 1 = in a private chat window
//     kind           TEXT     the ChatLine::Kind key name, e.g. 'PrivateChat'
//     sender         TEXT
//     recipient      TEXT
//     body           BLOB     the body as received: UTF-8 comma text
//     time_utc       TEXT     ISO 8601 in UTC with milliseconds, '2024-05-06T18:30:01.250Z'
//     outgoing       INTEGER  1 for the user's own lines
//     utc_offset_s   INTEGER  the machine's offset from UTC at that time, in seconds
//     text           TEXT     what search looks in: the body's lines joined by
//                             spaces, markup tags taken out
//   lines_fts        FTS5 index of lines.text (external content), kept in step by
//                    the triggers lines_ai, lines_ad and lines_au; tokenizer
//                    unicode61 without diacritics, so "perche" finds "perché"
//   lines_place      index (conversation, window): one chat's lines, the peers' names
//   lines_time       index (time_utc): date ranges and the retention purge
//
// Version 1 had no utc_offset_s, no text and no lines_fts; opening such a
// file adds them, the offsets from the machine's time zone rules.
namespace HistorySchema {

inline constexpr int CurrentVersion = 2;

// Each returns the first failed statement's error (invalid when all went
// well) and is to be run inside a transaction, which the caller commits.

// Makes the tables of the current version in an empty file.
QSqlError create(const QSqlDatabase &db);
// Brings a version 1 file to the current version, keeping every line.
QSqlError migrateFrom1(const QSqlDatabase &db);
// Drops every line and the index, and makes them anew, empty.
QSqlError recreate(const QSqlDatabase &db);

} // namespace HistorySchema
