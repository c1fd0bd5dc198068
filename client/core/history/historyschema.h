#pragma once

#include <QSqlError>

class QSqlDatabase;

// The history file, Cronologia.sqlite in the program folder, readable with
// the sqlite3 command, also while the client writes it. PRAGMA user_version = 3:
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
//     server         TEXT     the server that numbered a public line, as "host:port"; '' if none did
//     server_line    INTEGER  the line's id on that server; NULL if it has none
//   lines_fts        FTS5 index of lines.text (external content), kept in step by
//                    the triggers lines_ai, lines_ad and lines_au; tokenizer
//                    unicode61 without diacritics, so "perche" finds "perché"
//   lines_place      index (conversation, window): one chat's lines, the peers' names
//   lines_time       index (time_utc): date ranges and the retention purge
//   lines_server_line  unique index (server, server_line) of the numbered lines:
//                    a line a server sends again is kept once
//
// Version 1 had no utc_offset_s, no text and no lines_fts; opening such a
// file adds them, the offsets from the machine's time zone rules. Version 2
// had no server, server_line and lines_server_line; opening such a file adds
// them, its lines numbered by no server.
namespace HistorySchema {

inline constexpr int CurrentVersion = 3;

// Each returns the first failed statement's error (invalid when all went
// well) and is to be run inside a transaction, which the caller commits.

// Makes the tables of the current version in an empty file.
QSqlError create(const QSqlDatabase &db);
// Brings a file of `version`, from 1 to the one before the current, to the
// current version, keeping every line.
QSqlError migrate(const QSqlDatabase &db, int version);
// Drops every line and the index, and makes them anew, empty.
QSqlError recreate(const QSqlDatabase &db);

} // namespace HistorySchema
