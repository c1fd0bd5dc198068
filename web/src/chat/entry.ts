import { writeCommaText } from '../protocol/commatext';

// The body of what the user typed, as the desktop client writes it: one
// comma-text item per line, a last empty line left out.
export function bodyOfEntry(text: string): string {
  const lines = text.replaceAll('\r', '').split('\n');
  if (lines.length > 1 && lines.at(-1) === '') lines.pop();
  return writeCommaText(lines);
}
