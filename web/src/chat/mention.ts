import { literalPattern } from './literalpattern';

const WordCharacter = /[\p{L}\p{N}_]/u;

// Whether the text holds the name as a word of its own, in any letter case.
export function namesUser(text: string, name: string): boolean {
  const pattern = literalPattern(name, 'giu');
  for (const found of text.matchAll(pattern)) {
    const before = text[found.index - 1] ?? '';
    const after = text[found.index + found[0].length] ?? '';
    if (!WordCharacter.test(before) && !WordCharacter.test(after)) return true;
  }
  return false;
}
