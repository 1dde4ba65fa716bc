// Warehouses and stores: add, edit, deactivate and delete a warehouse, quick-create one from a
// document screen, open a second store (the multi-store parts of the pages appear), assign a
// warehouse to it, close a store and fail to close the last one.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const rowsOf = (page, table) =>
  page.$$eval(`${table} tbody tr`, (trs) => trs.map((tr) => ({ id: tr.id, code: tr.dataset.code, off: tr.classList.contains('text-secondary') })));

async function submitAndWait(page, url, action) {
  await Promise.all([page.waitForURL(url), action()]);
}

describe('warehouses and stores', { timeout: 180_000 }, () => {
  let app;
  before(async () => { app = await startApp({ lang: 'en' }); });
  after(() => app?.close());

  it('adds, edits, refuses a duplicate and deletes a warehouse', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/warehouses`);
    assert(resp.status() === 200, `warehouses page opens (${resp.status()})`);
    assert((await page.textContent('h1')).trim() === 'Warehouses', 'page title');
    let rows = await rowsOf(page, '#wh-table');
    assert(rows.map((r) => r.code).join() === 'MAIN,SHOP', `provisioned warehouses listed (${rows.map((r) => r.code)})`);
    assert(!(await page.isVisible('.wh-store')), 'one store: no store column');

    await page.fill('#wh-name', 'Back room');
    await submitAndWait(page, '**/warehouses', () => page.click('#wh-add button[type=submit]'));
    assert((await page.textContent('.toast')).includes('Warehouse saved'), 'save flashed');
    rows = await rowsOf(page, '#wh-table');
    const back = rows.find((r) => r.code === 'WH-03');
    assert(back, `blank code generated as WH-03 (${rows.map((r) => r.code)})`);
    await shot(page, 'warehouses.png');

    // Rename and deactivate it from its row.
    await page.fill(`#${back.id} input[name=name]`, 'Back room (old)');
    await page.uncheck(`#${back.id} input[name=active]`);
    await submitAndWait(page, '**/warehouses', () => page.click(`#${back.id} button[form^=wh-edit]`));
    rows = await rowsOf(page, '#wh-table');
    assert(rows[rows.length - 1].code === 'WH-03' && rows[rows.length - 1].off, 'inactive warehouse listed last, greyed');
    assert((await page.inputValue(`#${back.id} input[name=name]`)) === 'Back room (old)', 'renamed');

    // A duplicate code is refused by flash.
    await page.fill('#wh-code', 'shop');
    await page.fill('#wh-name', 'Second shop');
    await submitAndWait(page, '**/warehouses', () => page.click('#wh-add button[type=submit]'));
    assert((await page.textContent('.toast.text-bg-danger')).includes('Code already exists: SHOP'), 'duplicate refused');

    // Unused: it can be deleted (after the confirmation).
    await submitAndWait(page, '**/warehouses', () => page.click(`#${back.id} .wh-delete button`));
    assert((await page.textContent('.toast')).includes('Warehouse deleted'), 'delete flashed');
    assert(!(await page.$(`#${back.id}`)), 'row gone');
  });

  it('quick-creates a warehouse as the purchase screen does', async () => {
    const { page } = app;
    const made = await page.request.post(`${app.url}/api/warehouses/create`, {
      data: { code: ' van ', name: 'Delivery van' }, headers: { Accept: 'application/json' },
    });
    assert(made.status() === 200, `quick-create answers (${made.status()})`);
    const van = await made.json();
    assert(van.code === 'VAN' && van.name === 'Delivery van' && Number.isInteger(van.id), `quick-create body ${JSON.stringify(van)}`);
    const dup = await page.request.post(`${app.url}/api/warehouses/create`, {
      data: { code: 'van', name: 'Again' }, headers: { Accept: 'application/json' },
    });
    assert(dup.status() === 400 && (await dup.json()).detail === 'Code already exists: VAN', 'quick-create duplicate refused');
  });

  it('opens a second store with its targets and its own warehouse', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/settings/stores`);
    assert(resp.status() === 200, `stores page opens (${resp.status()})`);
    let rows = await rowsOf(page, '#st-table');
    assert(rows.map((r) => r.code).join() === 'MAIN', `one store (${rows.map((r) => r.code)})`);
    assert(!(await page.isVisible('#st-multistore')), 'single store: no store badge');
    await shot(page, 'stores-single.png');

    await page.fill('#st-code', 'north');
    await page.fill('#st-name', 'North branch');
    await page.fill('#st-address', 'Magtymguly 12');
    await submitAndWait(page, '**/settings/stores', () => page.click('#st-add button[type=submit]'));
    assert((await page.textContent('.toast')).includes('Store added'), 'store added');
    rows = await rowsOf(page, '#st-table');
    assert(rows.map((r) => r.code).join() === 'MAIN,NORTH', `two stores (${rows.map((r) => r.code)})`);
    assert((await page.textContent('#st-multistore')).includes('Main store'), 'multi-store badge names the own store');
    assert((await page.textContent('nav.qb-topbar')).includes('Main store'), 'top bar names the store');

    // Targets of the new branch.
    const north = rows.find((r) => r.code === 'NORTH');
    await page.fill(`#${north.id} input[name=daily_target_tmt]`, '1500');
    await submitAndWait(page, '**/settings/stores', () => page.click(`#${north.id} button[form^=st-edit]`));
    assert((await page.textContent('.toast')).includes('Saved'), 'targets saved');
    assert((await page.inputValue(`#${north.id} input[name=daily_target_tmt]`)) === '1500', 'target kept');
    await shot(page, 'stores-multi.png');

    // The new branch got its own warehouse; SHOP moves to it through the store picker.
    await page.goto(`${app.url}/warehouses`);
    rows = await rowsOf(page, '#wh-table');
    assert(rows.some((r) => r.code === 'NORTH'), 'branch warehouse created');
    const shop = rows.find((r) => r.code === 'SHOP');
    await page.selectOption(`#${shop.id} .wh-store select`, { label: 'North branch' });
    await submitAndWait(page, '**/warehouses', () => page.click(`#${shop.id} .wh-store button`));
    assert((await page.textContent('.toast')).includes('Store assigned'), 'store assigned');
    const picked = await page.$eval(`#${shop.id} .wh-store select`, (s) => s.options[s.selectedIndex].text);
    assert(picked === 'North branch', `SHOP belongs to North (${picked})`);
    await shot(page, 'warehouses-multistore.png');
  });

  it('closes a store, moving its people, and keeps the last one open', async () => {
    const { page } = app;
    await page.goto(`${app.url}/settings/stores`);
    const main = (await rowsOf(page, '#st-table')).find((r) => r.code === 'MAIN');
    await submitAndWait(page, '**/settings/stores', () => page.click(`#${main.id} .st-toggle button`));
    assert((await page.textContent('.toast')).includes('Status updated'), 'store closed');
    const rows = await rowsOf(page, '#st-table');
    assert(rows[rows.length - 1].code === 'MAIN' && rows[rows.length - 1].off, 'closed store listed last');
    assert(!(await page.isVisible('#st-multistore')), 'one open store again: no badge');
    const northRow = rows.find((r) => r.code === 'NORTH');
    assert((await page.textContent(`#${northRow.id} [data-col=staff]`)).trim() === '1', 'owner moved to North');
    await submitAndWait(page, '**/settings/stores', () => page.click(`#${northRow.id} .st-toggle button`));
    assert((await page.textContent('.toast.text-bg-danger')).includes('At least one store must stay active'), 'last store kept');
    await shot(page, 'stores-last.png');
  });
});
