// Module hooks that let `node --test` run the TypeScript sources as they
// are, the way the bundle imports them: a relative import without an
// extension finds the .ts file, and .ts and .json files are turned into
// JavaScript modules by esbuild.
import { transform } from 'esbuild';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export async function resolve(specifier, context, nextResolve) {
  if (specifier.startsWith('.') && !/\.[cm]?[jt]s$|\.json$/.test(specifier) && context.parentURL) {
    const candidate = new URL(`${specifier}.ts`, context.parentURL);
    if (existsSync(fileURLToPath(candidate))) return { url: candidate.href, shortCircuit: true };
  }
  return nextResolve(specifier, context);
}

export async function load(url, context, nextLoad) {
  const loader = url.endsWith('.ts') ? 'ts' : url.endsWith('.json') ? 'json' : null;
  if (!loader) return nextLoad(url, context);
  const source = await readFile(fileURLToPath(url), 'utf8');
  const { code } = await transform(source, { loader, format: 'esm', sourcefile: fileURLToPath(url) });
  return { format: 'module', source: code, shortCircuit: true };
}
