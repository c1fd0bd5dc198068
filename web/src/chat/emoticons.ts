// The desktop client's emoticon codes and their pictures, which the server
// serves under /emoticons. The order matters: an earlier row takes its code
// before later rows are tried (":bomba" before ":B").
import rows from './emoticons.json';
import { literalPattern } from './literalpattern';

export interface Emoticon {
  code: string;
  picture: string;
}

export const emoticons: readonly Emoticon[] = rows;

export function pictureUrl(emoticon: Emoticon): string {
  return `/emoticons/${encodeURIComponent(emoticon.picture)}.bmp`;
}

const patterns = emoticons.map((emoticon) => ({ emoticon, pattern: literalPattern(emoticon.code, 'giu') }));

// Cuts text into plain runs and emoticons: rows first to last, each code
// found left to right without regard to case, never inside a picture that
// an earlier row placed.
export function splitEmoticons(text: string): (string | Emoticon)[] {
  let pieces: (string | Emoticon)[] = [text];
  for (const { emoticon, pattern } of patterns) {
    pieces = pieces.flatMap((piece) => {
      if (typeof piece !== 'string') return [piece];
      const runs = piece.split(pattern);
      return runs.length === 1 ? [piece] : runs.flatMap((run, i) => (i === 0 ? [run] : [emoticon, run]));
    });
  }
  return pieces.filter((piece) => piece !== '');
}
