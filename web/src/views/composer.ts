// The message field and its "Invia": Enter sends, Shift+Enter starts a new
// line. The text stays when it could not be sent.
export class Composer {
  constructor(
    private readonly form: HTMLFormElement,
    private readonly field: HTMLTextAreaElement,
    // Sends the text; false when it did not go.
    send: (text: string) => boolean,
  ) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      if (field.value.trim() !== '' && send(field.value)) field.value = '';
      field.focus();
    });
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        this.form.requestSubmit();
      }
    });
  }

  // Puts text where the cursor is, as if typed.
  insert(text: string): void {
    this.field.setRangeText(text, this.field.selectionStart, this.field.selectionEnd, 'end');
    this.field.focus();
  }

  setPlaceholder(text: string): void {
    this.field.placeholder = text;
  }

  focus(): void {
    this.field.focus();
  }
}
