// The headquarters sync card as the owner of a shop uses it: the address, the key and the node code
// saved (the key never shown again), then "Sync now" against a headquarters server in cloud mode.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { request } from 'playwright-core';
import { shot, startApp, startServer } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const toast = async (page) => squash(await page.locator('.toast-body').last().textContent());
const submit = (page, selector) => Promise.all([page.waitForNavigation(), page.click(selector)]);

describe('headquarters sync card', { timeout: 180_000 }, () => {
  let app;
  let hq;
  let key;

  before(async () => {
    hq = await startServer({ QUOBANTA_CLOUD: '1' });
    app = await startApp({ lang: 'en' });
    // Headquarters signs up and mints a write key, as its owner would on its own pages.
    // Its own client: the two servers share a host name, and a browser keeps cookies per host.
    const hqClient = await request.newContext();
    const signUp = await hqClient.post(`${hq.url}/start`, {
      form: { company: 'HQ Co', username: 'owner', password: 'longpass1', currency: 'TMT' }, maxRedirects: 0,
    });
    assert.equal(signUp.status(), 303);
    // The session cookie is marked Secure in cloud mode: handed on by hand over plain loopback HTTP.
    const cookie = signUp.headersArray().filter((h) => h.name.toLowerCase() === 'set-cookie')
      .map((h) => h.value.split(';')[0]).join('; ');
    const minted = await hqClient.post(`${hq.url}/settings/api-keys/create`,
      { form: { label: 'Branch 1', scope: 'write' }, headers: { Cookie: cookie } });
    assert.equal(minted.status(), 200);
    key = (await minted.text()).match(/qbk_[a-z0-9-]+_[0-9a-f]{48}/)[0];
    await hqClient.dispose();
  });
  after(async () => {
    await app?.close();
    await hq?.stop();
  });

  it('saves the settings without ever showing the key again', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/settings/sync`);
    assert.equal(resp.status(), 200);
    assert.equal(squash(await page.textContent('h1')), 'Headquarters (HQ) sync');
    assert.equal(squash(await page.textContent('#sync-never')), 'Never synced');
    assert.equal(await page.isDisabled('#sync-now button'), true);

    await page.fill('#sync-url', `${hq.url}/`);
    await page.fill('#sync-key', key);
    await page.fill('#sync-node', 'b1');
    await submit(page, '#sync-form button[type=submit]');
    assert.equal(await toast(page), 'Settings saved');
    assert.equal(await page.inputValue('#sync-key'), '');
    assert.equal(await page.inputValue('#sync-node'), 'B1');
    assert.equal(squash(await page.textContent('#sync-configured')), 'Configured — key stored');
    assert.equal(squash(await page.textContent('#sync-key-hint')), 'Leave empty to keep the stored key.');
    assert.ok(!(await page.content()).includes(key.slice(-48)), 'the key is not in the page');
  });

  it('syncs now and shows the exchange state', async () => {
    const { page } = app;
    // A purchase gives the node ledger lines to push.
    const tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'kg' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    await page.goto(`${app.url}/pos`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: new Date().toISOString().slice(0, 10), currency: 'TMT', fx_rate: 1,
      pay_account_id: null, paid_tmt: 0, notes: '',
      lines: [{ item_id: tea.id, warehouse_id: wh, qty: 10, unit_cost: 8, retail: 12.5, wholesale: null }],
    });
    await page.goto(`${app.url}/settings/sync`);
    await submit(page, '#sync-now button');
    assert.equal(await toast(page), '2 records pushed to HQ');
    assert.equal(new URL(page.url()).pathname, '/settings/sync');
    const peers = await page.locator('#sync-state tbody td:first-child').allTextContents();
    assert.deepEqual(peers.map(squash), ['HQ']);
    assert.ok(!(await page.content()).includes(key.slice(-48)), 'the key is not in the page');
    await shot(page, 'sync-card.png');
  });
});
