// Items, units and parties as a shop owner uses them: create and find items, add a unit, add a
// customer with an opening balance, edit, deactivate and reactivate a party, delete a supplier.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

describe('catalogue', { timeout: 180_000 }, () => {
  let app;
  before(async () => { app = await startApp({ company: 'Bereket Market', lang: 'en' }); });
  after(() => app?.close());

  it('creates an item with the first server code as its barcode', async () => {
    const { page } = app;
    await page.goto(`${app.url}/items`);
    assert((await page.textContent('#items-table')).includes('No matching items'), 'empty catalogue');
    await Promise.all([page.waitForURL('**/items/new'), page.click('#item-new')]);
    await page.fill('#it-name', 'Green tea 100 g');
    await page.selectOption('#it-uom', 'pack');
    await page.fill('#it-brand', 'Ahmad');
    await page.fill('#it-category', 'Drinks');
    await page.fill('#it-retail', '18.5');
    await page.fill('#it-wholesale', '16');
    await page.fill('#it-cover', '21');
    await shot(page, 'item-new.png');
    await Promise.all([page.waitForURL(/\/items\/\d+$/), page.click('#item-form button[type=submit]')]);
    assert((await page.textContent('.toast')).includes('Item saved'), 'item saved flash');
    assert((await page.textContent('#item-code')).trim() === 'ORV-00001', 'first item code');
    assert(await page.inputValue('#it-barcode') === 'ORV-00001', 'barcode defaults to the code');
    await shot(page, 'item-edit.png');
  });

  it('finds items by name, code and barcode', async () => {
    const { page } = app;
    await page.goto(`${app.url}/items/new`);
    await page.fill('#it-name', 'Sugar 1 kg');
    await page.fill('#it-barcode', '4607001234567');
    await page.fill('#it-retail', '9');
    await Promise.all([page.waitForURL(/\/items\/\d+$/), page.click('#item-form button[type=submit]')]);
    await page.goto(`${app.url}/items`);
    await page.fill('#items-search input[name=q]', 'TEA');
    await Promise.all([page.waitForURL('**/items?q=TEA'), page.press('#items-search input[name=q]', 'Enter')]);
    const found = await page.textContent('#items-table tbody');
    assert(found.includes('Green tea 100 g') && !found.includes('Sugar'), 'search by name, any ASCII case');
    await page.goto(`${app.url}/items?q=4607001234567`);
    assert((await page.textContent('#items-table tbody')).includes('Sugar 1 kg'), 'search by barcode');
    await page.goto(`${app.url}/items`);
    await shot(page, 'items.png');

    // The JSON search the POS uses, from the signed-in page.
    const hits = await page.evaluate(async () => (await fetch('/api/items/search?q=orv-0000')).json());
    assert(hits.length === 2 && hits[0].name === 'Green tea 100 g', `item search answer ${JSON.stringify(hits)}`);
    const byCode = await page.evaluate(async () => (await fetch('/api/items/search?barcode=ORV-00002')).json());
    assert(byCode.length === 1 && byCode[0].barcode === '4607001234567', 'barcode lookup also finds codes');
  });

  it('adds a unit of measure and deactivates it from its row', async () => {
    const { page } = app;
    await page.goto(`${app.url}/uoms`);
    await page.fill('#uom-code', 'crate');
    await page.fill('#uom-name', 'Crate');
    await page.fill('#uom-category', 'pack');
    await page.fill('#uom-sort', '70');
    await Promise.all([page.waitForURL('**/uoms'), page.click('#uom-add button[type=submit]')]);
    assert(await page.isVisible('tr[data-uom=crate]'), 'unit listed');
    const row = page.locator('tr[data-uom=crate]');
    await row.locator('select[name=active]').selectOption('off');
    await Promise.all([page.waitForURL('**/uoms'), row.locator('button[type=submit]').click()]);
    assert(await page.locator('tr[data-uom=crate]').evaluate((tr) => tr.classList.contains('text-secondary')), 'unit inactive');
    await shot(page, 'uoms.png');
  });

  it('lists a customer with an opening balance, edits, deactivates and reactivates her', async () => {
    const { page } = app;
    await page.goto(`${app.url}/customers`);
    await page.click('#party-add');
    await page.waitForSelector('#party-new-card.show');
    await page.fill('#pn-name', 'Aýna Owezowa');
    await page.fill('#pn-phone', '+993 65 123456');
    await page.fill('#pn-open', '250');
    await page.fill('#pn-open-date', '2025-01-31');
    await shot(page, 'customer-new.png');
    await Promise.all([page.waitForURL('**/customers'), page.click('#party-new button[type=submit]')]);
    const list = await page.textContent('#party-table');
    assert(list.includes('Aýna Owezowa') && list.includes('C-0002') && list.includes('250.00'), 'customer listed with balance');
    await shot(page, 'customers.png');

    // Her page: the opening balance in the ledger; edit, deactivate, reactivate.
    await Promise.all([page.waitForURL(/\/parties\/\d+$/), page.click('text=Aýna Owezowa')]);
    assert((await page.textContent('#party-balance')).includes('250.00'), 'balance on the party page');
    assert((await page.textContent('#party-ledger')).includes('Opening AR balance'), 'opening balance row');
    await page.fill('#pe-address', 'Aşgabat, Magtymguly 12');
    await page.selectOption('#pe-type', 'B');
    await Promise.all([page.waitForURL(/\/parties\/\d+$/), page.click('#party-edit button[type=submit]')]);
    assert((await page.textContent('.toast')).includes('Party saved'), 'party saved flash');
    await Promise.all([page.waitForURL(/\/parties\/\d+$/), page.click('#party-deactivate button')]);
    assert(await page.isVisible('#party-inactive'), 'inactive badge');
    await Promise.all([page.waitForURL(/\/parties\/\d+$/), page.click('#party-reactivate button')]);
    assert(!(await page.isVisible('#party-inactive')), 'active again');
    await shot(page, 'party-detail.png');
  });

  it('creates a supplier and deletes it again with its opening balance', async () => {
    const { page } = app;
    await page.goto(`${app.url}/suppliers`);
    await page.click('#party-add');
    await page.waitForSelector('#party-new-card.show');
    await page.fill('#pn-name', 'Ak Bugdaý');
    await page.fill('#pn-open', '1200');
    await Promise.all([page.waitForURL('**/suppliers'), page.click('#party-new button[type=submit]')]);
    const suppliers = await page.textContent('#party-table');
    assert(suppliers.includes('Ak Bugdaý') && suppliers.includes('-1,200.00'), 'supplier owed 1,200');
    assert(suppliers.includes('Aýna Owezowa'), 'both-type party on the supplier list too');
    await shot(page, 'suppliers.png');
    await Promise.all([page.waitForURL(/\/parties\/\d+$/), page.click('text=Ak Bugdaý')]);
    await Promise.all([page.waitForURL('**/suppliers'), page.click('#party-delete button')]);
    assert((await page.textContent('.toast')).includes('Party deleted'), 'deleted flash');
    assert(!(await page.textContent('#party-table')).includes('Ak Bugdaý'), 'supplier gone');
  });

  it('neither edits nor deletes the walk-in customer', async () => {
    const { page } = app;
    await page.goto(`${app.url}/customers`);
    await Promise.all([page.waitForURL(/\/parties\/\d+$/), page.click('text=Walk-in customer')]);
    assert(await page.isVisible('#walk-in-note'), 'walk-in note');
    assert(!(await page.isVisible('#party-delete')) && !(await page.isVisible('#party-edit')), 'no delete or edit');
  });
});
