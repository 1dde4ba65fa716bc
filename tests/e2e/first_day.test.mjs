// The first day of a shop that works in Turkmen: the owner sets the company up in Turkmen, enters
// goods with Turkmen and Russian names, finds them at the till by typing them in lower case, sells on
// account to a named customer, switches the language mid-sale without losing the cart, and is told
// in Turkmen why the item form refused a barcode that is already taken, with the typed values kept.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { root, shot, startApp } from './harness.mjs';

// Turkmen texts from the translation table: by key, or by the English text a refusal is known by.
const rows = readFileSync(path.join(root, 'server/i18n/translations.tsv'), 'utf8').split('\n')
  .filter((l) => l && !l.startsWith('#')).map((l) => l.split('\t'));
const fill = (text, vars) => text.replace(/\{(\w+)\}/g, (m, name) => (name in vars ? String(vars[name]) : m));
const tk = (key, vars = {}) => {
  const row = rows.find((r) => r[0] === key);
  assert.ok(row, `translation key ${key}`);
  return fill(row[1], vars);
};
const tkOfEnglish = (en, vars = {}) => {
  const row = rows.find((r) => r[3] === en);
  assert.ok(row, `a translated text for "${en}"`);
  return fill(row[1], vars);
};
const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const today = () => new Date().toISOString().slice(0, 10);

const SUGAR = { name: 'Şeker', barcode: '4870001000011', retail: '18' };
const MILK = { name: 'Молоко', barcode: '4870001000028', retail: '14.5' };

describe('the first day in a Turkmen shop', { timeout: 300_000 }, () => {
  let app;
  let page;
  const items = {};
  let customer;
  before(async () => {
    app = await startApp({ setup: false });
    page = app.page;
    await page.setViewportSize({ width: 1366, height: 768 });
  });
  after(() => app?.close());

  it('sets up the company in Turkmen', async () => {
    await page.goto(`${app.url}/setup`);
    await Promise.all([page.waitForURL('**/setup'), page.click('.qb-lang-switch button[value=tk]')]);
    assert.equal(await page.getAttribute('html', 'lang'), 'tk');
    assert.equal(squash(await page.textContent('h1')), tk('setup.welcome'));
    await page.fill('#company', 'Bereket Dükany');
    await page.fill('#username', 'eyesi');
    await page.fill('#full_name', 'Aýgül Myradowa');
    await page.fill('#password', 'gizlin1');
    await page.fill('#currency', 'TMT');
    await Promise.all([page.waitForURL('**/welcome'), page.click('main form button[type=submit]')]);
    assert.equal(await page.getAttribute('html', 'lang'), 'tk');
    assert.equal(squash(await page.textContent('.toast')), tk('setup.done'));
    await shot(page, 'first-day-welcome.png');
  });

  it('enters goods with Turkmen and Russian names through the item form', async () => {
    for (const goods of [SUGAR, MILK]) {
      await page.goto(`${app.url}/items/new`);
      await page.fill('#it-name', goods.name);
      await page.fill('#it-barcode', goods.barcode);
      await page.fill('#it-retail', goods.retail);
      await Promise.all([page.waitForURL(/\/items\/\d+$/), page.click('#item-form button[type=submit]')]);
      assert.equal(squash(await page.textContent('.toast')), tk('flash.item_saved'));
      items[goods.name] = { id: Number(page.url().split('/').pop()), code: squash(await page.textContent('#item-code')) };
    }
    // Stock bought in and a named customer, as the back office would enter them.
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Daýhan Bazary' });
    customer = await app.json('/api/parties/create', { type: 'C', name: 'Jeren Annaýewa' });
    await page.goto(`${app.url}/pos`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: today(), currency: 'TMT', fx_rate: 1, pay_account_id: null, paid_tmt: 0,
      notes: '',
      lines: [
        { item_id: items[SUGAR.name].id, warehouse_id: wh, qty: 20, unit_cost: 12, retail: null, wholesale: null },
        { item_id: items[MILK.name].id, warehouse_id: wh, qty: 20, unit_cost: 10, retail: null, wholesale: null },
      ],
    });
  });

  it('keeps the typed values and says in Turkmen why a taken barcode is refused', async () => {
    await page.goto(`${app.url}/items/new`);
    await page.fill('#it-name', 'Şeker, gyrmyzy');
    await page.fill('#it-barcode', SUGAR.barcode);
    await page.fill('#it-brand', 'Bereket');
    await page.fill('#it-retail', '21');
    const [resp] = await Promise.all([page.waitForNavigation(), page.click('#item-form button[type=submit]')]);
    assert.equal(resp.status(), 400);
    assert.equal(await page.getAttribute('html', 'lang'), 'tk');
    assert.ok(squash(await page.textContent('main')).includes(tkOfEnglish(
      "Barcode '{barcode}' is already used by another item. Pick a unique barcode, or clear the field to leave it empty.",
      { barcode: SUGAR.barcode })),
      'the reason, in Turkmen');
    assert.equal(await page.inputValue('#it-name'), 'Şeker, gyrmyzy');
    assert.equal(await page.inputValue('#it-barcode'), SUGAR.barcode);
    assert.equal(await page.inputValue('#it-brand'), 'Bereket');
    assert.equal(Number(await page.inputValue('#it-retail')), 21);
    await shot(page, 'first-day-barcode-refused.png');
  });

  it('finds Şeker and Молоко at the till when typed in lower case', async () => {
    await page.goto(`${app.url}/pos`);
    assert.equal(await page.getAttribute('html', 'lang'), 'tk');
    for (const [typed, name] of [['şeker', SUGAR.name], ['молоко', MILK.name]]) {
      await page.fill('#pos-search', '');
      await page.keyboard.type(typed);
      const hit = page.locator('#pos-results .list-group-item.active');
      await hit.waitFor({ timeout: 5000 });
      assert.ok(squash(await hit.textContent()).includes(name), `${typed} finds ${name}`);
    }
    await page.fill('#pos-search', '');
  });

  it('keeps the cart and the chosen customer across a language switch', async () => {
    await page.goto(`${app.url}/pos`);
    for (const goods of [SUGAR, MILK]) {
      await page.keyboard.type(`${goods.barcode}\n`, { delay: 5 });
      await page.waitForFunction((n) => [...document.querySelectorAll('#pos-lines .pos-name')]
        .some((el) => el.textContent.trim() === n), goods.name);
    }
    assert.equal(squash(await page.textContent('#pos-total')), '32.50');
    await page.selectOption('#pos-customer', String(customer.id));
    await Promise.all([page.waitForURL('**/pos'), page.click('.qb-lang-switch button[value=ru]')]);
    assert.equal(await page.getAttribute('html', 'lang'), 'ru');
    await page.waitForSelector('#pos-lines tbody tr');
    assert.deepEqual(await page.locator('#pos-lines .pos-name').allTextContents(), [SUGAR.name, MILK.name]);
    assert.equal(await page.inputValue('#pos-customer'), String(customer.id));
    await Promise.all([page.waitForURL('**/pos'), page.click('.qb-lang-switch button[value=tk]')]);
    assert.equal(await page.getAttribute('html', 'lang'), 'tk');
    await page.waitForSelector('#pos-lines tbody tr');
    assert.equal(squash(await page.textContent('#pos-total')), '32.50');
    assert.equal(await page.inputValue('#pos-customer'), String(customer.id));
    await shot(page, 'first-day-till.png');
  });

  it('sells on account to the named customer', async () => {
    await page.keyboard.press('F12');
    await page.waitForSelector('#pos-confirm-modal.show');
    await page.waitForFunction(() => document.activeElement?.id === 'pos-confirm-ok');
    await Promise.all([page.waitForURL(/\/receipt\/\d+$/), page.keyboard.press('Enter')]);
    assert.equal(await page.getAttribute('html', 'lang'), 'tk');
    assert.equal(squash(await page.textContent('#receipt-customer')), 'Jeren Annaýewa');
    assert.equal(await page.locator('#receipt-payments > div').count(), 0, 'no money tendered');
    assert.ok(squash(await page.textContent('#receipt-debt')).endsWith('32.50'), 'the whole sale on account');
    await shot(page, 'first-day-receipt.png');
    // The customer's own page: she owes what she took.
    await page.goto(`${app.url}/parties/${customer.id}`);
    assert.ok(squash(await page.textContent('#party-balance')).startsWith('32.50'), 'the balance shows the debt');
  });
});
