// A page rendered through the layout loads with its styles, and the language switch changes the page language.
import path from 'node:path';
import { assert, launchBrowser, shotsDir, startServer } from './harness.mjs';

export default async function () {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const failed = [];
    page.on('response', (r) => { if (r.url().includes('/static/') && r.status() !== 200) failed.push(r.url()); });
    const resp = await page.goto(`${server.url}/no-such-page`);
    assert(resp.status() === 404, `status ${resp.status()}`);
    assert((await page.textContent('.qb-error-code')).trim() === '404', 'error code shown');
    // Bootstrap applied: the primary button is not the browser's default grey.
    const bg = await page.$eval('.btn-primary', (el) => getComputedStyle(el).backgroundColor);
    assert(bg !== 'rgba(0, 0, 0, 0)' && bg !== 'rgb(239, 239, 239)', `button styled (${bg})`);
    assert(failed.length === 0, `static assets failed: ${failed.join(', ')}`);
    await page.screenshot({ path: path.join(shotsDir, 'error-page-tk.png') });

    await page.click('.qb-lang-switch button[value="ru"]');
    await page.waitForLoadState('load');
    assert((await page.getAttribute('html', 'lang')) === 'ru', 'language switched to ru');
    await page.screenshot({ path: path.join(shotsDir, 'error-page-ru.png') });
  } finally {
    await browser.close();
    await server.stop();
  }
}
