// "Nome utente", "Password" and "Entra", a form that password managers
// recognise and fill. The name is remembered by the browser for the next
// visit, the password never by the page; a refused registration shows the
// server's sentence, and a protected name's password is asked for here.
import { isProtectedName } from '../store/protectednames';

const RememberedName = 'tramella.nomeUtente';
export const PasswordPrompt = 'Questo nome è protetto: scrivi la password.';

export class JoinForm {
  constructor(
    private readonly section: HTMLElement,
    private readonly field: HTMLInputElement,
    private readonly password: HTMLInputElement,
    private readonly error: HTMLElement,
    join: (name: string, password: string) => void,
  ) {
    field.value = localStorage.getItem(RememberedName) ?? '';
    field.form?.addEventListener('submit', (event) => {
      event.preventDefault();
      const name = field.value.trim();
      if (!name) return;
      localStorage.setItem(RememberedName, name);
      this.error.textContent = '';
      this.setBusy(true);
      join(name, password.value);
    });
  }

  // The form, empty of any password, with the server's sentence; a name
  // known to be protected puts the cursor in the password field.
  show(sentence = ''): void {
    this.section.hidden = false;
    this.error.textContent = sentence;
    this.password.value = '';
    this.setBusy(false);
    (isProtectedName(this.field.value.trim()) ? this.password : this.field).focus();
  }

  hide(): void {
    this.section.hidden = true;
    this.password.value = '';
  }

  // While a name waits for the server's answer, it cannot be sent again.
  private setBusy(busy: boolean): void {
    for (const control of this.field.form?.elements ?? []) (control as HTMLInputElement | HTMLButtonElement).disabled = busy;
  }
}
