// Runs every tests/e2e/*.test.mjs in turn; exits non-zero when any fails.
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const only = process.argv[2];
let failed = 0;
for (const file of readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort()) {
  if (only && !file.includes(only)) continue;
  const started = Date.now();
  try {
    const mod = await import(pathToFileURL(path.join(here, file)));
    await mod.default();
    console.log(`ok   ${file} (${Date.now() - started} ms)`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${file}\n${e.stack || e}`);
  }
}
if (failed) {
  console.log(`${failed} browser test file(s) failed`);
  process.exit(1);
}
