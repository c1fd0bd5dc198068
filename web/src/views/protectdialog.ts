// "Proteggi il nome…": a dialog that protects the user's name with a
// password, changes it (the current one is needed) or takes the protection
// away, and shows the server's answer. The passwords stay in its fields only
// until the request goes or the dialog closes.
import { byId } from './dom';

// What the dialog asks of the server link.
export interface NameOwner {
  readonly userName: string;
  readonly nameProtected: boolean;
  // The reason when the request cannot go.
  protectName(oldPassword: string, newPassword: string): string | null;
}

export class ProtectDialog {
  private readonly opener = byId('protect-open', HTMLButtonElement);
  private readonly dialog = byId('protect', HTMLDialogElement);
  private readonly form = byId('protect-form', HTMLFormElement);
  private readonly about = byId('protect-about', HTMLElement);
  private readonly name = byId('protect-name', HTMLInputElement);
  private readonly oldPassword = byId('protect-old', HTMLInputElement);
  private readonly newPassword = byId('protect-new', HTMLInputElement);
  private readonly repeated = byId('protect-repeat', HTMLInputElement);
  private readonly result = byId('protect-result', HTMLElement);
  private readonly submit = byId('protect-submit', HTMLButtonElement);
  private readonly remove = byId('protect-remove', HTMLButtonElement);

  constructor(private readonly owner: NameOwner) {
    this.opener.addEventListener('click', () => this.open());
    byId('protect-close', HTMLButtonElement).addEventListener('click', () => this.dialog.close());
    this.dialog.addEventListener('close', () => this.clearPasswords());
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.change();
    });
    this.remove.addEventListener('click', () => this.takeAway());
  }

  // Whether the server lets names be protected, told at each registration.
  offer(offered: boolean): void {
    this.opener.hidden = !offered;
    if (!offered) this.dialog.close();
  }

  answered(done: boolean, sentence: string): void {
    this.clearPasswords();
    this.showMode();
    this.tell(sentence, !done);
    this.setBusy(false);
  }

  private open(): void {
    this.clearPasswords();
    this.showMode();
    this.tell('');
    this.setBusy(false);
    this.dialog.showModal();
    (this.owner.nameProtected ? this.oldPassword : this.newPassword).focus();
  }

  // A name already protected needs its password for any change.
  private showMode(): void {
    const isProtected = this.owner.nameProtected;
    this.name.value = this.owner.userName;
    for (const part of this.form.querySelectorAll<HTMLElement>('.protected-only')) part.hidden = !isProtected;
    this.submit.textContent = isProtected ? 'Cambia la password' : 'Proteggi';
    this.about.textContent = isProtected
      ? `Il nome ${this.owner.userName} è protetto: per entrare con questo nome serve la password.`
      : `Con una password, solo tu potrai entrare come ${this.owner.userName}, e i messaggi privati inviati mentre sei via ti aspetteranno.`;
  }

  private change(): void {
    if (this.owner.nameProtected && !this.oldPassword.value) return this.ask(this.oldPassword, 'Scrivi la password attuale.');
    if (!this.newPassword.value) return this.ask(this.newPassword, 'Scrivi la nuova password.');
    if (this.newPassword.value !== this.repeated.value) return this.ask(this.repeated, 'Le due password non coincidono.');
    this.request(this.newPassword.value);
  }

  private takeAway(): void {
    if (!this.oldPassword.value) return this.ask(this.oldPassword, 'Scrivi la password attuale.');
    this.request('');
  }

  private request(newPassword: string): void {
    const error = this.owner.protectName(this.oldPassword.value, newPassword);
    if (error) return this.tell(error, true);
    this.setBusy(true);
    this.tell('Richiesta inviata…');
  }

  private ask(field: HTMLInputElement, sentence: string): void {
    this.tell(sentence, true);
    field.focus();
  }

  private tell(sentence: string, isError = false): void {
    this.result.textContent = sentence;
    this.result.classList.toggle('error', isError);
  }

  // Until the server answers, the request cannot go again.
  private setBusy(busy: boolean): void {
    this.submit.disabled = busy;
    this.remove.disabled = busy;
  }

  private clearPasswords(): void {
    for (const field of [this.oldPassword, this.newPassword, this.repeated]) field.value = '';
  }
}
