// Barcode labels as the shop prints them: labels picked on the item list and copies of one item's
// label, each photographed from Chromium and read back by a real barcode decoder (zbarimg).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrowser, shot, shotsDir, startApp } from './harness.mjs';

// What a scanner reads off one label's picture: every symbol found, as typed.
function decode(file) {
  const run = spawnSync('zbarimg', ['--raw', '-q', '-Sdisable', '-Scode128.enable', file], { encoding: 'utf8' });
  assert.ok(run.status === 0 || run.status === 4, `zbarimg failed: ${run.stderr}`);
  return run.stdout.split('\n').filter((l) => l !== '');
}

describe('barcode labels', { timeout: 180_000 }, () => {
  let app;
  let lens;  // a second browser on the same session, at print-like resolution for the decoder
  let lensPage;
  const items = {};
  before(async () => {
    app = await startApp({ company: 'Ak Öý Market', lang: 'en' });
    const made = [
      ['long', 'Sunflower oil 5 l', 'SUNFLOWER-OIL-5L-2024-B7'],
      ['lower', 'Green tea', 'green-tea-100g'],
      ['digits', 'Sugar 1 kg', '4607001234567'],
      ['spaces', 'Rice bag', 'RICE 25 KG'],
      ['turkmen', 'Çaý käse', 'çaý-käse-ňe'],
      ['none', 'Plain bread', undefined],
    ];
    for (const [key, name, barcode] of made)
      items[key] = await app.json('/api/items/create', barcode === undefined ? { name } : { name, barcode });
    items.none.barcode = items.none.code;
    for (const [key, , barcode] of made) if (barcode !== undefined) items[key].barcode = barcode;
    // An item that came in without a barcode (an import leaves it empty): printing stores its code.
    execFileSync('sqlite3', [path.join(app.server.dataDir, 'quobanta.db'),
      `UPDATE item SET barcode = NULL WHERE id = ${items.none.id}`]);
    lens = await openBrowser({ deviceScaleFactor: 4 });
    await lens.context.addCookies(await app.browser.context.cookies());
    lensPage = await lens.newPage();
  });
  after(async () => {
    await lens?.close();
    await app?.close();
  });

  // Each label on the page photographed alone and decoded: [{code, read}] in page order.
  async function readLabels(url, name) {
    await lensPage.goto(url);
    const labels = lensPage.locator('.qb-label');
    const out = [];
    for (let i = 0; i < await labels.count(); i += 1) {
      const file = path.join(shotsDir, `${name}-${i}.png`);
      await labels.nth(i).screenshot({ path: file });
      out.push({ code: await labels.nth(i).getAttribute('data-code'), read: decode(file) });
    }
    return out;
  }

  it('prints the items ticked on the list, each label scanning back to its barcode', async () => {
    const { page } = app;
    // The print window would wait for a person: count its openings instead.
    await page.addInitScript(() => { window.print = () => { window.qbPrinted = (window.qbPrinted || 0) + 1; }; });
    await page.goto(`${app.url}/items`);
    await page.check('#labels-all');
    await page.uncheck(`.qb-label-pick[value="${items.lower.id}"]`);
    await page.check(`.qb-label-pick[value="${items.lower.id}"]`);
    await Promise.all([page.waitForURL(/\/items\/barcodes\/print\?ids=/), page.click('#labels-print')]);
    await page.waitForFunction(() => window.qbPrinted === 1);
    assert.equal(await page.textContent('#labels-count'), String(Object.keys(items).length));
    assert.ok(await page.isVisible('#labels-by-code'), 'the page says which labels carry the item code');
    await shot(page, 'labels-sheet.png');

    const byCode = Object.values(items).sort((a, b) => (a.code < b.code ? -1 : 1));
    const read = await readLabels(page.url().replace('auto_print=1', '') + '&auto_print=0', 'label');
    // Letters Code 128 cannot carry: that label holds the item code, which the till finds the item by too.
    const expected = byCode.map((it) => ({ code: it.code, read: [it === items.turkmen ? it.code : it.barcode] }));
    assert.deepEqual(read, expected);

    // The item without a barcode now has its code as barcode, so the till finds it by the label.
    const found = await page.evaluate(async (b) => (await fetch(`/api/items/search?barcode=${encodeURIComponent(b)}`)).json(),
      items.none.code);
    assert.equal(found[0]?.barcode, items.none.code);
  });

  it("prints copies of one item's label from its page", async () => {
    const { page } = app;
    await page.goto(`${app.url}/items/${items.lower.id}`);
    await page.fill('#labels-copies', '3');
    await Promise.all([page.waitForURL(/\/items\/\d+\/barcode\?copies=3$/), page.click('#item-labels button[type=submit]')]);
    await page.waitForFunction(() => window.qbPrinted === 1);
    assert.equal(await page.locator('.qb-label').count(), 3);
    assert.equal((await page.textContent('.qb-l-shop')).trim(), 'Ak Öý Market');
    // Printed, each copy is a page of its own, 50 × 30 mm (141.73 × 85.04 pt).
    const pdf = (await page.pdf({ preferCSSPageSize: true, printBackground: true })).toString('latin1');
    const boxes = [...pdf.matchAll(/\/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]/g)].map((m) => [Number(m[1]), Number(m[2])]);
    assert.equal(boxes.length, 3, `pages ${JSON.stringify(boxes)}`);
    for (const [w, h] of boxes) assert.ok(Math.abs(w - 141.73) < 1 && Math.abs(h - 85.04) < 1, `page ${w} x ${h}`);
    const read = await readLabels(`${app.url}/items/${items.long.id}/barcode?copies=2&auto_print=0`, 'label-copy');
    assert.deepEqual(read, [{ code: items.long.code, read: [items.long.barcode] },
      { code: items.long.code, read: [items.long.barcode] }]);
  });

  it('refuses a sheet with nothing ticked, on the item list', async () => {
    const { page } = app;
    await page.goto(`${app.url}/items`);
    await page.click('#labels-print');
    await page.waitForSelector('#form-error');
    assert.equal((await page.textContent('#form-error')).trim(), 'No items selected');
  });
});
