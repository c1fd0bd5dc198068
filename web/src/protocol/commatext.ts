// Comma text: a list of strings carried in one line.
//
//   writing: items joined by ",", an item quoted ("...", inner quotes doubled)
//            when it holds a character 1..32, a quote or a comma; a list of
//            exactly one empty item is written as "".
//   reading: characters 1..32 separate items like commas do, except inside
//            quotes; a trailing comma adds one empty item.
//
// Every special character is ASCII, and UTF-8 never uses ASCII bytes inside
// another character, so working on the decoded text reads the same items as
// working on the bytes.

function isSeparator(code: number): boolean {
  return code >= 1 && code <= 32;
}

function needsQuotes(item: string): boolean {
  for (let i = 0; i < item.length; ++i) {
    const code = item.charCodeAt(i);
    if (isSeparator(code) || item[i] === '"' || item[i] === ',') return true;
  }
  return false;
}

export function writeCommaText(items: readonly string[]): string {
  if (items.length === 1 && items[0] === '') return '""';
  return items.map((item) => (needsQuotes(item) ? `"${item.replaceAll('"', '""')}"` : item)).join(',');
}

export function readCommaText(text: string): string[] {
  const items: string[] = [];
  const size = text.length;
  let pos = 0;
  const skipSeparators = (): void => {
    while (pos < size && isSeparator(text.charCodeAt(pos))) ++pos;
  };

  skipSeparators();
  while (pos < size) {
    let item = '';
    if (text[pos] === '"') {
      ++pos;
      let closed = false;
      while (pos < size && !closed) {
        if (text[pos] !== '"') {
          item += text[pos++];
        } else if (text[pos + 1] === '"') {
          item += '"';
          pos += 2;
        } else {
          ++pos;
          closed = true;
        }
      }
      // An unterminated quoted item keeps the rest of the text but its last character.
      if (!closed) item = item.slice(0, -1);
    } else {
      const start = pos;
      while (pos < size && text[pos] !== ',' && !isSeparator(text.charCodeAt(pos))) ++pos;
      item = text.slice(start, pos);
    }
    items.push(item);
    skipSeparators();
    if (text[pos] === ',') {
      if (pos === size - 1) items.push('');
      ++pos;
      skipSeparators();
    }
  }
  return items;
}
