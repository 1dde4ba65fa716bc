// The first day of a shop that works in Turkmen: the owner sets the company up in Turkmen, enters
// goods with Turkmen and Russian names, finds them at the till by typing them in lower case, sells on
// account to a named customer, switches the language mid-sale without losing the cart, and is told
// in Turkmen why the item form refused a barcode that is already taken and why a payment would
// overdraw the till, with the typed values kept; the till fits 1366×768 in every language.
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
  it('says in Turkmen why a payment would overdraw the till, and keeps what was typed', async () => {
    await page.goto(`${app.url}/payments/new?direction=out`);
    const supplier = await page.locator('#pay-party option').nth(1).getAttribute('value');
    await page.selectOption('#pay-party', supplier);
    const cashAccount = await page.locator('#pay-account option').filter({ hasText: 'CASH' }).first().getAttribute('value');
    await page.selectOption('#pay-account', cashAccount);
    await page.fill('#pay-amount', '1000');
    await page.fill('#pay-notes', 'Şeker üçin');
    const [resp] = await Promise.all([page.waitForNavigation(), page.click('#pay-form button[type=submit]')]);
    assert.equal(resp.status(), 400);
    const reason = squash(await page.textContent('#form-error'));
    assert.ok(reason.includes('1,000.00 TMT töläp bolmaýar'), `the reason, in Turkmen: ${reason}`);
    assert.equal(await page.inputValue('#pay-party'), supplier);
    assert.equal(await page.inputValue('#pay-account'), cashAccount);
    assert.equal(Number(await page.inputValue('#pay-amount')), 1000);
    assert.equal(await page.inputValue('#pay-notes'), 'Şeker üçin');
    await shot(page, 'first-day-payment-refused.png');
  });

  it('fits the till into 1366×768 in every language, nothing clipped', async () => {
    for (const lang of ['tk', 'ru', 'en']) {
      await page.goto(`${app.url}/pos`);
      await Promise.all([page.waitForNavigation(), page.click(`.qb-lang-switch button[value=${lang}]`)]);
      assert.equal(await page.getAttribute('html', 'lang'), lang);
      await page.focus('#pos-search');
      await page.keyboard.type(`${SUGAR.barcode}\n`, { delay: 5 });
      await page.waitForSelector('#pos-lines tbody tr');
      const faults = await page.evaluate(() => {
        const out = [];
        const root = document.documentElement;
        if (root.scrollWidth > window.innerWidth) out.push(`page scrolls sideways (${root.scrollWidth}px)`);
        const visible = (el) => el.offsetParent !== null && !el.closest('.modal');
        for (const el of document.querySelectorAll('#pos-form label, #pos-form .btn, #pos-form .input-group-text, #pos-form th, header .nav-link, header .dropdown-toggle')) {
          if (visible(el) && el.scrollWidth > el.clientWidth + 1) out.push(`clipped: ${el.textContent.trim().slice(0, 40)}`);
        }
        for (const kbd of document.querySelectorAll('#pos-form kbd')) {
          if (!visible(kbd)) continue;
          const box = kbd.parentElement.getBoundingClientRect();
          const k = kbd.getBoundingClientRect();
          if (k.right > box.right + 1 || k.left < box.left - 1) out.push(`key ${kbd.textContent} sticks out of its label`);
        }
        return out;
      });
      assert.deepEqual(faults, [], lang);
      await shot(page, `first-day-till-${lang}.png`, { fullPage: false });
      await page.keyboard.press('Escape');
    }
    await Promise.all([page.waitForNavigation(), page.click('.qb-lang-switch button[value=tk]')]);
  });
});
