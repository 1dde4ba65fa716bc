// Draws the installable app's PNG tiles from static/img/quobanta-tile.svg with the test browser.
// Run after changing the drawing: node scripts/make-icons.mjs (the PNGs are kept in the tree).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const img = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../static/img');
const svg = readFileSync(path.join(img, 'quobanta-tile.svg'), 'utf8');
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  for (const size of [256, 512]) {
    const page = await browser.newPage({ viewport: { width: size, height: size } });
    await page.setContent(`<html><body style="margin:0">${svg.replace('<svg ', `<svg width="${size}" height="${size}" `)}</body></html>`);
    await page.screenshot({ path: path.join(img, `quobanta-tile-${size}.png`), omitBackground: false });
    await page.close();
  }
} finally {
  await browser.close();
}
