// The phone pages as floor staff use them on a phone held upright, with touch: sign in, find an item
// by its code, receive stock for it and sell it through the desktop screens' own routes, scan it with
// the camera, and install the pages as an app. Nothing may be wider than the screen.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { PHONE, openBrowser, shot, startApp } from './harness.mjs';

// The page is no wider than the phone's screen.
async function fitsScreen(page, label) {
  const { scroll, inner } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, inner: window.innerWidth,
  }));
  assert.ok(scroll <= inner, `${label}: page is ${scroll}px wide on a ${inner}px screen`);
}

describe('phone pages', { timeout: 300_000 }, () => {
  let app;
  let phone;
  let page;
  let tea;

  before(async () => {
    app = await startApp({ lang: 'en', currency: 'TMT' });
    tea = await app.json('/api/items/create', { name: 'Green tea', uom: 'kg', brand: 'Ahmad' });
    await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    phone = await openBrowser(PHONE);
    page = await phone.newPage();
  });
  after(async () => {
    await phone?.close();
    await app?.close();
  });

  const lookupJson = async () => {
    const res = await page.request.get(`${app.url}/m/api/lookup?q=${encodeURIComponent(tea.code)}`);
    assert.equal(res.status(), 200);
    return (await res.json()).items[0];
  };
  const enterCode = async () => {
    await page.tap('#m-q');
    await page.fill('#m-q', tea.code);
    await page.keyboard.press('Enter');
  };
  const findByCode = async () => {
    await enterCode();
    await page.waitForSelector('#m-item:not(.d-none)');
  };

  it('signs in on its own page and lands on the lookup', async () => {
    await page.goto(`${app.url}/m/`);
    assert.match(page.url(), /\/m\/login$/);
    await fitsScreen(page, 'sign-in');
    await page.fill('#username', 'owner');
    await page.fill('#password', 'wrong');
    await Promise.all([page.waitForLoadState('load'), page.tap('main form button[type=submit]')]);
    assert.equal(await page.textContent('#form-error'), 'Invalid username or password');
    await page.fill('#username', 'owner');
    await page.fill('#password', 'secret1');
    await Promise.all([page.waitForURL(/\/m\/$/), page.tap('main form button[type=submit]')]);
    await fitsScreen(page, 'lookup');
  });

  it('finds the item by its code, with prices, stock per warehouse and no cost yet', async () => {
    await findByCode();
    assert.equal(await page.textContent('#m-item-name'), 'Green tea');
    assert.match(await page.textContent('#m-item-codes'), new RegExp(`^${tea.code} · kg · Ahmad$`));
    assert.equal(await page.textContent('#m-item-cost'), 'Not bought yet');
    assert.equal(await page.textContent('#m-item-total'), '0');
    assert.ok(await page.locator('#m-item-stock tr').count() >= 2, 'one row per warehouse');
    await fitsScreen(page, 'lookup with an item');
    await shot(page, 'mobile-lookup.png');
  });

  it('receives stock through the purchase route', async () => {
    await Promise.all([page.waitForURL(/\/m\/buy\?code=/), page.tap('#m-item-buy')]);
    await page.waitForSelector(`#m-lines li[data-item-id="${tea.id}"]`);
    await page.selectOption('#m-supplier', { label: 'Çaý Söwda' });
    const line = page.locator('#m-lines li').first();
    await line.locator('input').nth(0).fill('10');
    await line.locator('input').nth(1).fill('8');
    assert.equal(await page.textContent('#m-total'), '80.00');
    await fitsScreen(page, 'receive');
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.url().endsWith('/purchases/save') && r.method() === 'POST'),
      page.tap('#m-post'),
    ]);
    const [sent] = request.postDataJSON().lines;
    assert.deepEqual({ ...sent, warehouse_id: undefined }, { item_id: tea.id, qty: 10, unit_cost: 8, warehouse_id: undefined });
    assert.ok(sent.warehouse_id > 0, 'a warehouse is named');
    await page.waitForSelector('#m-done:not(.d-none)');
    assert.match(await page.textContent('#m-done'), /^Purchase P-\d{8}-\d{4} saved\./);
    assert.equal(await page.locator('#m-lines li').count(), 0, 'the lines are cleared');
    const item = await lookupJson();
    assert.equal(item.total_qty, 10);
    assert.equal(item.last_cost_tmt, 8);
  });

  it('sells it through the till route', async () => {
    await page.goto(`${app.url}/m/`);
    await findByCode();
    assert.equal(await page.textContent('#m-item-total'), '10');
    assert.match(await page.textContent('#m-item-cost'), /^8\.00 · \d{4}-\d{2}-\d{2}$/);
    await Promise.all([page.waitForURL(/\/m\/sell\?code=/), page.tap('#m-item-sell')]);
    await page.waitForSelector(`#m-lines li[data-item-id="${tea.id}"]`);
    // Scanning the same item again adds one more.
    await enterCode();
    await page.waitForFunction(() => document.querySelector('#m-lines li input')?.value === '2');
    const line = page.locator('#m-lines li').first();
    await line.locator('input').nth(1).fill('12.5');
    assert.equal(await page.textContent('#m-total'), '25.00');
    await fitsScreen(page, 'sell');
    await shot(page, 'mobile-sell.png');
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.url().endsWith('/pos/sale') && r.method() === 'POST'),
      page.tap('#m-post'),
    ]);
    const sent = request.postDataJSON();
    assert.deepEqual(sent.lines, [{ item_id: tea.id, qty: 2, unit_price: 12.5 }]);
    assert.equal(sent.payments.length, 1);
    assert.equal(sent.payments[0].amount, 25);
    await page.waitForSelector('#m-done:not(.d-none)');
    assert.match(await page.textContent('#m-done'), /^Sale S-\d{8}-\d{4} posted\./);
    assert.match(await page.getAttribute('#m-done a', 'href'), /^\/receipt\/\d+$/);
    assert.equal((await lookupJson()).total_qty, 8);
  });

  it('refuses a sale beyond the stock with what is short', async () => {
    await page.goto(`${app.url}/m/sell?code=${encodeURIComponent(tea.code)}`);
    await page.waitForSelector('#m-lines li');
    await page.locator('#m-lines li input').first().fill('9');
    await page.tap('#m-post');
    await page.waitForSelector('#m-error:not(.d-none)');
    assert.match(await page.textContent('#m-error'), new RegExp(`^Not enough stock: ${tea.code} Green tea: needed 9, in stock 8$`));
    await fitsScreen(page, 'sell refused');
    assert.equal((await lookupJson()).total_qty, 8);
  });

  it('scans the item with the camera', async () => {
    // The camera films a QR code of the item's code; the browser's own detector is taken away so the
    // bundled library does the reading, as on phones without one.
    const scanPage = await phone.newPage();
    await scanPage.addInitScript((code) => {
      delete window.BarcodeDetector;
      navigator.mediaDevices.getUserMedia = async () => {
        const writer = new window.ZXingBrowser.BrowserQRCodeSvgWriter();
        const svg = writer.write(code, 300, 300);
        svg.setAttribute('xmlns', 'http://www.w3.org/2000/svg');
        const img = new Image();
        img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(new XMLSerializer().serializeToString(svg))}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = 320;
        canvas.height = 320;
        const ctx = canvas.getContext('2d');
        const draw = () => {
          ctx.fillStyle = '#fff';
          ctx.fillRect(0, 0, 320, 320);
          ctx.drawImage(img, 10, 10);
        };
        draw();
        setInterval(draw, 100);
        return canvas.captureStream(10);
      };
    }, tea.code);
    await scanPage.goto(`${app.url}/m/`);
    await scanPage.tap('#m-scan');
    await scanPage.waitForSelector('#m-item:not(.d-none)', { timeout: 20_000 });
    assert.equal(await scanPage.textContent('#m-item-name'), 'Green tea');
    assert.ok(await scanPage.locator('#m-scanner').evaluate((el) => el.classList.contains('d-none')), 'the camera closes');
    await scanPage.close();
  });

  it('installs as a standalone app', async () => {
    await page.goto(`${app.url}/m/`);
    const href = await page.getAttribute('link[rel=manifest]', 'href');
    const res = await page.request.get(new URL(href, app.url).href);
    assert.equal(res.status(), 200);
    assert.match(res.headers()['content-type'], /^application\/manifest\+json/);
    const manifest = await res.json();
    assert.equal(manifest.name, 'Quobanta POS Scan');
    assert.equal(manifest.short_name, 'Quobanta');
    assert.equal(manifest.start_url, '/m/');
    assert.equal(manifest.scope, '/m/');
    assert.equal(manifest.display, 'standalone');
    // Every icon loads as a PNG of the size it claims, and one is large enough for a home screen.
    const sizes = [];
    for (const icon of manifest.icons) {
      const size = await page.evaluate(async (src) => {
        const r = await fetch(src);
        if (!r.ok || r.headers.get('content-type') !== 'image/png') return `${r.status} ${r.headers.get('content-type')}`;
        const bitmap = await createImageBitmap(await r.blob());
        return `${bitmap.width}x${bitmap.height}`;
      }, icon.src);
      assert.equal(size, icon.sizes, icon.src);
      sizes.push(Number(size.split('x')[0]));
    }
    assert.ok(sizes.some((s) => s >= 512) && sizes.some((s) => s >= 144 && s < 512), `icon sizes ${sizes}`);
    // Chromium's own reading of the manifest: parsed without errors, and nothing against installing.
    const cdp = await page.context().newCDPSession(page);
    const parsed = await cdp.send('Page.getAppManifest');
    assert.deepEqual(parsed.errors, []);
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
  });
});
