// "Nome utente" and "Entra". The name is remembered by the browser for the
// next visit; a name the server refused shows the server's sentence.
const RememberedName = 'tramella.nomeUtente';

export class JoinForm {
  constructor(
    private readonly section: HTMLElement,
    private readonly field: HTMLInputElement,
    private readonly error: HTMLElement,
    join: (name: string) => void,
  ) {
    field.value = localStorage.getItem(RememberedName) ?? '';
    field.form?.addEventListener('submit', (event) => {
      event.preventDefault();
      const name = field.value.trim();
      if (!name) return;
      localStorage.setItem(RememberedName, name);
      this.error.textContent = '';
      this.setBusy(true);
      join(name);
    });
  }

  show(refusal = ''): void {
    this.section.hidden = false;
    this.error.textContent = refusal;
    this.setBusy(false);
    this.field.focus();
  }

  hide(): void {
    this.section.hidden = true;
  }

  // While a name waits for the server's answer, it cannot be sent again.
  private setBusy(busy: boolean): void {
    for (const control of this.field.form?.elements ?? []) (control as HTMLInputElement | HTMLButtonElement).disabled = busy;
  }
}
