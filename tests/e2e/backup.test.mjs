// The backup page as the owner uses it: a copy now, the copy settings, a download, a restore of that
// download (everyone is signed out) and the off-site consent switch.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const toast = async (page) => squash(await page.locator('.toast-body').last().textContent());
// Clicks a form's button and waits for the page the post leads to (often the same address again).
const submit = (page, selector) => Promise.all([page.waitForNavigation(), page.click(selector)]);

describe('backup page', { timeout: 180_000 }, () => {
  let app;
  let downloaded;
  // The off-site endpoint points at a closed loopback port: nothing leaves the machine.
  before(async () => { app = await startApp({ lang: 'en', env: { QUOBANTA_CLOUD_BASE: 'http://127.0.0.1:9' } }); });
  after(() => app?.close());

  it('makes a copy now and keeps the copy settings', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/settings/backup`);
    assert.equal(resp.status(), 200);
    assert.equal(squash(await page.textContent('h1')), 'Backup and restore');
    assert.equal(squash(await page.textContent('#bk-recent-none')), 'No backup files on this computer yet');
    await submit(page, '#bk-now button');
    const made = squash(await page.textContent('#bk-recent li .font-monospace'));
    assert.match(made, /^quobanta-gul-dukany-\d{8}-\d{6}\.db$/);
    assert.equal(await toast(page), `Backup created. — ${made}`);
    assert.equal(squash(await page.textContent('#bk-status')), `ok: ${made}`);

    await page.fill('#bk-keep', '30');
    await page.fill('#bk-dir', '  ');
    await page.uncheck('#bk-enabled');
    await submit(page, '#bk-config button[type=submit]');
    assert.equal(await toast(page), 'Backup settings saved.');
    assert.equal(await page.inputValue('#bk-keep'), '30');
    assert.equal(await page.isChecked('#bk-enabled'), false);
    await shot(page, 'backup-page.png');
  });

  it('downloads a dated copy of the data', async () => {
    const { page } = app;
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#bk-download')]);
    assert.match(download.suggestedFilename(), /^quobanta-gul-dukany-\d{4}-\d{2}-\d{2}\.db$/);
    downloaded = path.join(app.server.dataDir, 'downloaded.db');
    await download.saveAs(downloaded);
    assert.equal(readFileSync(downloaded).subarray(0, 15).toString('latin1'), 'SQLite format 3');
  });

  it('refuses a restore without the word, then restores the download and signs everyone out', async () => {
    const { page } = app;
    await page.goto(`${app.url}/settings/backup`);
    await page.setInputFiles('#bk-file', downloaded);
    await page.fill('#bk-confirm', 'please');
    await submit(page, '#bk-restore button[type=submit]');
    assert.equal(await toast(page), 'Type RESTORE to confirm the restore.');

    await page.setInputFiles('#bk-file', downloaded);
    await page.fill('#bk-confirm', ' restore ');
    await Promise.all([page.waitForURL('**/login'), page.click('#bk-restore button[type=submit]')]);
    assert.equal(await toast(page), 'Data restored — please sign in again.');
    await page.goto(`${app.url}/settings/backup`);
    assert.match(page.url(), /\/login$/);

    await page.fill('#username', 'owner');
    await page.fill('#password', 'secret1');
    await Promise.all([page.waitForURL('**/dashboard'), page.click('main form button[type=submit]')]);
    await page.goto(`${app.url}/settings/backup`);
    // The restored data is the download's: the settings saved before it are there.
    assert.equal(await page.inputValue('#bk-keep'), '30');
  });

  it('turns the off-site backup on and off', async () => {
    const { page } = app;
    await page.goto(`${app.url}/settings/backup`);
    assert.equal(squash(await page.textContent('#cb-card .badge')), 'Off-site backup is off');
    await page.check('#cb-enabled');
    await submit(page, '#cb-form button[type=submit]');
    assert.equal(squash(await page.textContent('#cb-card .badge')), 'Off-site backup is on');
    await page.uncheck('#cb-enabled');
    await submit(page, '#cb-form button[type=submit]');
    assert.equal(squash(await page.textContent('#cb-card .badge')), 'Off-site backup is off');
  });
});
