// Runs the browser tests with node's test runner, two files at a time:
//   node tests/e2e/run.mjs                 every tests/e2e/*.test.mjs
//   node tests/e2e/run.mjs pos receipt     the files whose names contain one of the words
// Options for node's runner pass through, e.g. --test-name-pattern="shortage".
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const words = args.filter((a) => !a.startsWith('-'));
const options = args.filter((a) => a.startsWith('-'));

const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort()
  .filter((f) => words.length === 0 || words.some((w) => f.includes(w)));
if (files.length === 0) {
  console.error(`no browser test file matches ${words.join(' ')}`);
  process.exit(1);
}
// A file written for the old runner only exports a function, which node's runner would count as passed.
const stale = files.filter((f) => /^export default /m.test(readFileSync(path.join(here, f), 'utf8')));
if (stale.length) {
  console.error(`these files export a function instead of declaring tests with describe/it: ${stale.join(', ')}`);
  process.exit(1);
}

const reporter = ['--test-reporter=spec'];
const run = spawnSync(process.execPath,
  ['--test', '--test-concurrency=2', ...reporter, ...options, ...files.map((f) => path.join(here, f))],
  { stdio: 'inherit' });
process.exit(run.status ?? 1);
