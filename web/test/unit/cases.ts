// The tables of cases in protocol/testdata, which the server's and the
// desktop client's Qt tests read too.
import { readFileSync } from 'node:fs';

export interface Row {
  name: string;
  [column: string]: unknown;
}

export function table<T extends Row>(file: string, name: string): T[] {
  const url = new URL(`../../../protocol/testdata/${file}`, import.meta.url);
  const rows = (JSON.parse(readFileSync(url, 'utf8')) as Record<string, T[] | undefined>)[name];
  if (!rows?.length) throw new Error(`${file} has no cases in "${name}"`);
  return rows;
}
