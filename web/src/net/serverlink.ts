// The link to the server over a WebSocket, one packet line per message:
// registering with a Connessione, asking for the user list every second,
// turning each incoming packet into a ChatLine, and the way back after a
// lost link, as the desktop client does it. A registration the server
// refuses (an Errore before its greeting: a name taken or protected, a wrong
// password) ends the link for good, and so does a first attempt that finds
// no server; any other loss is followed by new attempts after 1, 2, 4, 8, 16
// and then every 30 seconds, until the server greets again. Each
// registration asks for the scrollback, for protected names and for
// presence. Once the server grants the scrollback, the numbered public lines
// and the end of each answer go to the Scrollback rather than to the
// listener; its request is the first packet after the grant. Once it grants
// presence, the users' states go to the listener, and the user's own goes
// to the server. A protected
// name's password goes when the server asks for it; without one, the link
// waits for the user to write it, and a link the server closed meanwhile is
// opened again to answer at once.
import { type ChatLine, type LineKind, PublicChat } from '../chat/chatline';
import { readCommaText, writeCommaText } from '../protocol/commatext';
import {
  deliveryNotice,
  Extension,
  grantedWords,
  numberedLine,
  protectionDone,
  protectionRequest,
  replayEnd,
  waitedSince,
} from '../protocol/extensions';
import { decodePacket, type Packet } from '../protocol/packet';
import { awayReply, isStateList, type Presence, stateChange, stateList, stateRequest } from '../protocol/presence';
import {
  Command,
  ConnectionRequestBody,
  DisconnectionRequestBody,
  isCommand,
  RefreshRequestBody,
  ServerName,
} from '../protocol/words';
import { NamePassword } from './namepassword';
import { outgoingLine } from './outgoing';
import type { Scrollback } from './scrollback';

export const ReconnectDelaysS: readonly number[] = [1, 2, 4, 8, 16, 30];
const RefreshIntervalMs = 1000;
// An attempt that has not opened after this long gives up.
const ConnectTimeoutMs = 5000;
const RequestedExtensions = [Extension.Scrollback, Extension.ProtectedNames, Extension.Presence].join(',');

export interface ServerLinkListener {
  // The server greeted this client: it is registered under its name.
  registered(): void;
  userList(commaText: string): void;
  line(line: ChatLine): void;
  // After the greeting: whether this server lets a name be protected, and tells the users' states.
  granted(protectedNames: boolean, presence: boolean): void;
  // Users' states from the list after the grant, which may come in several
  // packets; those never named are available.
  userStates(states: ReadonlyMap<string, Presence>): void;
  // One user's state changed.
  userStateChanged(name: string, presence: Presence): void;
  // The name is protected and no password was written: answerPassword() goes on.
  passwordNeeded(): void;
  // The server's answer to protectName(), and its sentence.
  protectionAnswered(done: boolean, sentence: string): void;
  // The registration was refused; the link stays closed.
  refused(reason: string): void;
  // The first attempt did not reach the server; the link stays closed.
  failed(): void;
  // The link was lost; the next attempt comes after this many seconds.
  lost(retryInS: number): void;
  // A new attempt has begun after a loss.
  retrying(): void;
  // The link is closed at the user's request.
  closed(): void;
}

const utf8 = new TextEncoder();

export class ServerLink {
  private socket: WebSocket | null = null;
  private name = '';
  private registered = false;
  // Why the server refused this registration.
  private refusal: string | null = null;
  private disconnectRequested = false;
  // From the first loss until the server greets this client again.
  private reconnecting = false;
  private opened = false;
  private scrollbackGranted = false;
  private presenceGranted = false;
  private readonly password = new NamePassword();
  private failedAttempts = 0;
  private refreshTimer: ReturnType<typeof setInterval> | undefined;
  private pendingTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly url: string,
    private readonly listener: ServerLinkListener,
    private readonly scrollback: Scrollback,
  ) {}

  get userName(): string {
    return this.name;
  }

  get isOpen(): boolean {
    return this.registered && this.socket?.readyState === WebSocket.OPEN;
  }

  // Whether the name is protected, as far as this registration has told.
  get nameProtected(): boolean {
    return this.password.isProtected;
  }

  // The server waits for the password of this name.
  get awaitsPassword(): boolean {
    return this.password.awaited;
  }

  connect(name: string, password = ''): void {
    this.name = name;
    this.password.start(password);
    this.failedAttempts = 0;
    this.reconnecting = false;
    this.attempt();
  }

  // "Disconnetti": asks the server to end the session, whose reply closes
  // the link; while waiting to reconnect, stops waiting.
  disconnect(): void {
    this.password.forget();
    if (this.socket?.readyState === WebSocket.OPEN) {
      this.disconnectRequested = true;
      this.send(Command.Disconnessione, ServerName, DisconnectionRequestBody);
      return;
    }
    this.shutDown();
    this.listener.closed();
  }

  // The password the server waits for; on a link it closed meanwhile, the
  // next registration answers with it.
  answerPassword(password: string): void {
    if (!this.password.awaited || this.socket?.readyState !== WebSocket.OPEN) return this.connect(this.name, password);
    this.password.written(password);
    this.send(Extension.Accesso, ServerName, password);
  }

  // Protects the name, changes its password or (an empty new one) takes
  // the protection away; the reason when the request cannot go.
  protectName(oldPassword: string, newPassword: string): string | null {
    const error = this.send(Extension.Proteggi, ServerName, protectionRequest(oldPassword, newPassword));
    if (!error) this.password.changeRequested(newPassword);
    return error;
  }

  // Says the user's state, to a server that granted presence.
  sayPresence(presence: Presence): void {
    if (!this.presenceGranted) return;
    const { extras, body } = stateRequest(presence);
    this.send(Extension.Stato, ServerName, body, extras);
  }

  // Sends one packet with the user's name as sender, on an open link; the
  // reason when it cannot go.
  send(command: string, recipient: string, body: string, extras: readonly string[] = []): string | null {
    const outgoing = outgoingLine(command, this.name, recipient, body, extras);
    if ('error' in outgoing) return outgoing.error;
    this.socket?.send(outgoing.line);
    return null;
  }

  private attempt(): void {
    this.shutDown();
    this.registered = false;
    this.refusal = null;
    this.disconnectRequested = false;
    this.opened = false;
    this.scrollbackGranted = false;
    this.presenceGranted = false;
    this.password.registering();
    const socket = new WebSocket(this.url);
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    this.pendingTimer = setTimeout(() => socket.close(), ConnectTimeoutMs);
    socket.onopen = () => {
      clearTimeout(this.pendingTimer);
      this.opened = true;
      this.send(Command.Connessione, ServerName, ConnectionRequestBody, [RequestedExtensions]);
    };
    socket.onmessage = (event: MessageEvent<ArrayBuffer | string>) =>
      this.receive(typeof event.data === 'string' ? utf8.encode(event.data) : new Uint8Array(event.data));
    socket.onclose = () => {
      if (socket === this.socket) this.linkEnded();
    };
  }

  // Stops timers and forgets the socket without a word to the listener.
  private shutDown(): void {
    clearTimeout(this.pendingTimer);
    clearInterval(this.refreshTimer);
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }

  private linkEnded(): void {
    this.shutDown();
    // The user's answer opens the link again.
    if (this.password.awaited) return;
    if (this.refusal !== null) {
      this.password.forget();
      this.listener.refused(this.refusal);
    } else if (this.disconnectRequested) {
      this.listener.closed();
    } else if (!this.opened && !this.reconnecting) {
      this.listener.failed();
    } else {
      this.reconnecting = true;
      const delay = ReconnectDelaysS[Math.min(this.failedAttempts, ReconnectDelaysS.length - 1)] ?? 1;
      ++this.failedAttempts;
      this.pendingTimer = setTimeout(() => {
        this.attempt();
        this.listener.retrying();
      }, delay * 1000);
      this.listener.lost(delay);
    }
  }

  private receive(line: Uint8Array): void {
    // A line that cannot be read carries nothing to show; the desktop client skips it too, after a box.
    const packet = decodePacket(line, 'client');
    if (typeof packet !== 'string') this.dispatch(packet);
  }

  private lineOf(kind: LineKind, packet: Packet, body: string, conversation = PublicChat): ChatLine {
    return { conversation, kind, sender: packet.sender, recipient: this.name, body, time: Date.now(), outgoing: packet.sender === this.name };
  }

  private emit(kind: LineKind, packet: Packet, body: string, conversation = PublicChat): void {
    this.listener.line(this.lineOf(kind, packet, body, conversation));
  }

  private chat(packet: Packet): void {
    const numbered = this.scrollbackGranted ? numberedLine(packet.extras) : null;
    if (!numbered) return this.emit('chat', packet, packet.body);
    this.scrollback.take({ ...this.lineOf('chat', packet, packet.body), serverId: numbered.id, time: numbered.timeMs }, numbered.replayed);
  }

  private dispatch(packet: Packet): void {
    const { command, sender, body, extras } = packet;
    if (isCommand(command, Command.Connessione)) {
      const [users, serverName] = extras;
      if (users === undefined || serverName === undefined) return;
      this.registered = true;
      this.reconnecting = false;
      this.failedAttempts = 0;
      this.refreshTimer = setInterval(() => this.send(Command.ClientsListRefresh, ServerName, RefreshRequestBody), RefreshIntervalMs);
      this.listener.registered();
      // A list too long for the header comes with the next refresh instead.
      if (users) this.listener.userList(users);
      this.emit('connection', packet, writeCommaText([serverName]));
    } else if (isCommand(command, Command.ClientsListRefresh)) {
      if (body) this.listener.userList(body);
    } else if (isCommand(command, Command.Messaggio)) {
      this.privateLine(packet);
    } else if (isCommand(command, Command.Chat)) {
      this.chat(packet);
    } else if (isCommand(command, Extension.Capacita)) {
      const words = grantedWords(extras[0]);
      this.scrollbackGranted = words.includes(Extension.Scrollback);
      this.presenceGranted = words.includes(Extension.Presence);
      if (this.scrollbackGranted) this.scrollback.granted();
      this.listener.granted(words.includes(Extension.ProtectedNames), this.presenceGranted);
    } else if (isCommand(command, Extension.Cronologia)) {
      const end = this.scrollbackGranted ? replayEnd(extras) : null;
      if (end) this.scrollback.ended(end);
    } else if (isCommand(command, Extension.Accesso)) {
      if (!this.registered) this.passwordAsked();
    } else if (isCommand(command, Extension.Proteggi)) {
      this.protectionAnswered(packet);
    } else if (isCommand(command, Extension.Stato)) {
      if (this.presenceGranted) this.userState(packet);
    } else if (isCommand(command, Extension.Recapito)) {
      this.deliveryNotice(packet);
    } else if (isCommand(command, Command.Disconnessione)) {
      this.emit('disconnection', packet, writeCommaText([body]));
      // Asked for or not (the server going away), the link ends here.
      this.socket?.close();
    } else if (isCommand(command, Command.FileRequest) || isCommand(command, Command.PrivateChatRequest)) {
      this.emit('request', packet, writeCommaText([body]), sender);
    } else if (isCommand(command, Command.Errore)) {
      // A refused registration is told where the name is asked for, not in a conversation.
      if (this.registered) this.emit('error', packet, body);
      else this.refused(readCommaText(body)[0] ?? '');
    }
  }

  private privateLine(packet: Packet): void {
    const line = this.lineOf('private', packet, packet.body, packet.sender);
    const sentAt = waitedSince(packet.extras);
    this.listener.line(sentAt === null ? line : { ...line, time: sentAt, waited: true });
  }

  private userState({ sender, extras, body }: Packet): void {
    if (isStateList(extras)) return this.listener.userStates(stateList(body));
    const presence = stateChange(extras, body);
    if (presence) this.listener.userStateChanged(sender, presence);
  }

  // Whether a private message waits, was lost, or reached someone away or busy.
  private deliveryNotice(packet: Packet): void {
    const notice = deliveryNotice(packet.extras);
    if (notice) return this.emit(notice.waits ? 'waiting' : 'lost', packet, packet.body, notice.recipient);
    const reply = awayReply(packet.extras);
    if (reply) this.emit('presence', packet, packet.body, reply.recipient);
  }

  private passwordAsked(): void {
    const password = this.password.asked();
    if (password) this.send(Extension.Accesso, ServerName, password);
    else this.listener.passwordNeeded();
  }

  private protectionAnswered({ extras, body }: Packet): void {
    const done = protectionDone(extras);
    if (done === null) return;
    this.password.changeAnswered(done);
    this.listener.protectionAnswered(done, readCommaText(body).join(' '));
  }

  // The server closes a link it refused; closing it here too leaves no time for a retry.
  private refused(reason: string): void {
    // The server ends a registration not finished in time: the user's answer starts another.
    if (this.password.awaited) return;
    this.refusal = reason;
    this.socket?.close();
  }
}
