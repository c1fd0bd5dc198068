// A body as the page shows it. Desktop clients write markup in their lines,
// so each item goes through DOMPurify, which keeps text formatting and
// links and nothing that runs, loads, styles or asks for input: no script,
// event handler, style, frame, form, object or picture. The only pictures
// are the emoticons placed here afterwards, from this server.
import DOMPurify, { type Config } from 'dompurify';

import { readCommaText } from '../protocol/commatext';
import { pictureUrl, splitEmoticons } from './emoticons';

const Allowed: Config = {
  ALLOWED_TAGS: [
    'a', 'b', 'big', 'blockquote', 'br', 'center', 'code', 'del', 'div', 'em', 'font', 'h1', 'h2', 'h3', 'h4',
    'h5', 'h6', 'hr', 'i', 'ins', 'li', 'ol', 'p', 'pre', 's', 'small', 'span', 'strike', 'strong', 'sub', 'sup',
    'table', 'tbody', 'td', 'th', 'thead', 'tr', 'tt', 'u', 'ul',
  ],
  ALLOWED_ATTR: ['href', 'color'],
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

// Markup that cannot be read at all shows as nothing.
function sanitized(markup: string): DocumentFragment {
  return DOMPurify.sanitize(markup, { ...Allowed, RETURN_DOM_FRAGMENT: true }) ?? new DocumentFragment();
}

function withEmoticons(root: DocumentFragment): void {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node as Text);
  for (const node of texts) {
    const pieces = splitEmoticons(node.data);
    if (pieces.length === 1 && typeof pieces[0] === 'string') continue;
    node.replaceWith(
      ...pieces.map((piece) => {
        if (typeof piece === 'string') return piece;
        const picture = document.createElement('img');
        picture.src = pictureUrl(piece);
        picture.alt = piece.code;
        picture.className = 'emoticon';
        return picture;
      }),
    );
  }
}

// Links leave the page in a tab of their own, telling nothing about it.
function withSafeLinks(root: DocumentFragment): void {
  for (const link of root.querySelectorAll('a')) {
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
  }
}

// The comma text's items, one per line, as safe markup with emoticons.
export function renderBody(body: string): DocumentFragment {
  const markup = readCommaText(body).join('<br>');
  const fragment = sanitized(markup);
  withSafeLinks(fragment);
  withEmoticons(fragment);
  return fragment;
}

// What a body says as plain text, its lines one under the other.
export function plainText(body: string): string {
  return readCommaText(body)
    .map((item) => sanitized(item).textContent)
    .join('\n');
}
