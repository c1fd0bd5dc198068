// A panel of the emoticon pictures, opened by its button; choosing one
// inserts its code. Escape closes it and gives the focus back.
import { type Emoticon, emoticons, pictureUrl } from '../chat/emoticons';
import { element } from './dom';

// One button per picture, with the first code that shows it.
function distinctPictures(): Emoticon[] {
  const seen = new Set<string>();
  return emoticons.filter(({ picture }) => !seen.has(picture) && seen.add(picture));
}

export class EmoticonPicker {
  constructor(
    private readonly toggle: HTMLButtonElement,
    private readonly panel: HTMLElement,
    choose: (code: string) => void,
  ) {
    for (const emoticon of distinctPictures()) {
      const button = element(
        'button',
        { type: 'button', class: 'emoticon-choice', title: emoticon.code },
        element('img', { src: pictureUrl(emoticon), alt: emoticon.code, class: 'emoticon' }),
      );
      button.addEventListener('click', () => {
        this.setOpen(false);
        choose(emoticon.code);
      });
      panel.append(button);
    }
    toggle.addEventListener('click', () => this.setOpen(panel.hidden));
    panel.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      this.setOpen(false);
      toggle.focus();
    });
  }

  private setOpen(open: boolean): void {
    this.panel.hidden = !open;
    this.toggle.setAttribute('aria-expanded', String(open));
    if (open) this.panel.querySelector('button')?.focus();
  }
}
