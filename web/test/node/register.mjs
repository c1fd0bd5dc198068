// `node --import ./test/node/register.mjs --test ...` runs TypeScript tests.
import { register } from 'node:module';

register('./typescript-hooks.mjs', import.meta.url);
