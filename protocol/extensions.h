#pragma once

#include <QByteArray>
#include <QByteArrayList>

// Extensions of the packet line, each asked for by the client and granted by
// the server. A client that asks for nothing receives exactly the bytes it
// always did, and a client sends an extension's packets only to a server
// that granted it.
//
// Asking and granting. A client lists the words it knows, separated by
// commas, in Extra field 0 of its registration:
//
//   {%Connessione|anna|Server|cronologia%}Richiesta di connessione.
//
// A server that knows extensions greets as always, then sends this client
// alone one packet with the words it grants (possibly none) in Extra field 0;
// unknown words are ignored on both sides. A client without it after its
// greeting speaks to a server that knows none.
//
//   {%Capacita|Server|anna|cronologia%}
//
// Scrollback ("cronologia"). The server keeps the recent public lines, each
// with an id that only grows and the time it received it (milliseconds since
// 1970 UTC). A scrollback that starts empty numbers from that time, so a
// server that lost its lines still numbers above the ids its clients hold. A granted client gets every public line with both as Extra
// fields 0 and 1:
//
//   {%Chat|bruno|All|1042|1797490000123%}"ciao a tutti"
//
// It asks, as its first packet after the grant, for the lines after the last
// id it holds, or for the latest N when it holds none (at most the server's
// bound); it may ask again later, at the pace the flood limit allows.
//
//   {%Cronologia|anna|Server|dopo|1037%}
//   {%Cronologia|anna|Server|ultime|50%}
//
// The server answers with the lines in id order, each marked in Extra field
// 2, then one end marker with the newest id it holds (0: none) and, when
// lines after the asked id had already been dropped, the word "mancanti".
// Public lines that arrive meanwhile follow the marker: from its grant to
// the end of its first answer, a client's public lines wait for it (at most
// HoldTimeoutMs when it never asks).
//
//   {%Chat|bruno|All|1040|1797490000001|storico%}"buongiorno"
//   {%Cronologia|Server|anna|fine|1042%}
//   {%Cronologia|Server|anna|fine|1042|mancanti%}
//
// Protected names ("nomi"). A user may protect their name with a password;
// the server keeps only a hash of it. Registering a protected name takes the
// password: the server answers the registration with a request and waits;
// the client sends the password, alone, in the Body. Both only over TLS, or
// to a server on the same machine; on a plain link the server refuses the
// name with a sentence of its own and never asks. A client that did not ask
// for "nomi" is refused a protected name ("Nome utente protetto."); a wrong
// password, too many attempts and a plain link are refused the same way, in
// an Errore, each with its own sentence.
//
//   {%Accesso|Server|anna%}
//   {%Accesso|anna|Server%}the password
//
// A registered client protects its name, changes its password (the old one
// is needed) or takes the protection away (an empty new password) with
// comma text of the old and the new password; the server answers with
// "fatto" or "rifiutato" and a sentence to show.
//
//   {%Proteggi|anna|Server%}"","nuova password"
//   {%Proteggi|Server|anna|fatto%}"Il tuo nome è protetto."
//   {%Proteggi|Server|anna|rifiutato%}"Password errata."
//
// Private messages that wait. A Messaggio to a protected name that is not
// connected waits for its next registration (bounded in number and age),
// then reaches it after the greeting with the time it was sent
// (milliseconds since 1970 UTC) and the word "attesa":
//
//   {%Messaggio|bruno|anna|1797490000123|attesa%}"ci vediamo alle 3"
//
// A granted sender of a Messaggio to a name that is not connected learns,
// in a sentence to show, whether it waits ("attesa") or was not delivered
// ("perso": the name is not protected, or its queue is full):
//
//   {%Recapito|Server|bruno|anna|attesa%}"anna non è collegato: riceverà il messaggio al prossimo accesso."
//
// Presence ("stato"). A granted client's user is "disponibile" (the state
// of everyone who never said otherwise), "assente", with an optional text,
// or "occupato". The client says its state, the text alone in the Body (at
// most 60 characters; the server cuts a longer one):
//
//   {%Stato|anna|Server|assente%}In riunione fino alle 11
//
// The server tells every granted client, the sender too, as a change of one
// user, never the whole list again:
//
//   {%Stato|anna|All|assente%}In riunione fino alle 11
//
// Right after its grant, a granted client gets the state of every user
// listed who is not "disponibile", once, as comma text of name, state and
// text, one triple after another, at most 100 users to a packet (so a long
// list comes in several packets, each adding to the one before; none at all
// when everyone is available):
//
//   {%Stato|Server|bruno|elenco%}"anna","assente","In riunione","carla","occupato",""
//
// A connection's changes go out at most one every two seconds: those that
// come faster wait, and only the latest of them goes out.
// A granted sender of a Messaggio to a user who is "assente" or "occupato"
// is told so once an hour per recipient, in a Recapito with the state's word:
//
//   {%Recapito|Server|bruno|anna|assente%}"anna è assente: In riunione fino alle 11"
//   {%Recapito|Server|bruno|carla|occupato%}"carla è occupato"
//
// Every header stays within two digits: ids and times are decimal numbers
// without separators, and names are at most 32 bytes.
namespace Extension {

inline const QByteArray Capacita = QByteArrayLiteral("Capacita");
inline const QByteArray Cronologia = QByteArrayLiteral("Cronologia");
inline const QByteArray Accesso = QByteArrayLiteral("Accesso");
inline const QByteArray Proteggi = QByteArrayLiteral("Proteggi");
inline const QByteArray Recapito = QByteArrayLiteral("Recapito");
inline const QByteArray Stato = QByteArrayLiteral("Stato");

// Capability words.
inline const QByteArray Scrollback = QByteArrayLiteral("cronologia");
inline const QByteArray ProtectedNames = QByteArrayLiteral("nomi");
inline const QByteArray Presence = QByteArrayLiteral("stato");

// Words of the Cronologia packets.
inline const QByteArray After = QByteArrayLiteral("dopo");
inline const QByteArray Latest = QByteArrayLiteral("ultime");
inline const QByteArray End = QByteArrayLiteral("fine");
inline const QByteArray Missed = QByteArrayLiteral("mancanti");
inline const QByteArray Replayed = QByteArrayLiteral("storico");

// Words of the Proteggi answers, the Recapito notices and waiting messages.
inline const QByteArray Done = QByteArrayLiteral("fatto");
inline const QByteArray Refused = QByteArrayLiteral("rifiutato");
inline const QByteArray Waiting = QByteArrayLiteral("attesa");
inline const QByteArray Undelivered = QByteArrayLiteral("perso");

// Words of presence: the states, and the list after the grant.
inline const QByteArray Available = QByteArrayLiteral("disponibile");
inline const QByteArray Away = QByteArrayLiteral("assente");
inline const QByteArray Busy = QByteArrayLiteral("occupato");
inline const QByteArray StateList = QByteArrayLiteral("elenco");
// The longest status text, in characters.
constexpr int MaxStatusTextLength = 60;
// Users in one packet of the list after the grant.
constexpr int StatesPerListPacket = 100;

// How long a granted client's public lines wait for its first scrollback
// request before they go on without it.
constexpr int HoldTimeoutMs = 10'000;

// The words of a registration's Extra field 0; empty for a client that asks
// for nothing.
inline QByteArrayList requestedWords(const QByteArray &field)
{
    QByteArrayList words;
    for (const QByteArray &word : field.split(',')) {
        const QByteArray trimmed = word.trimmed();
        if (!trimmed.isEmpty())
            words.append(trimmed);
    }
    return words;
}

} // namespace Extension
