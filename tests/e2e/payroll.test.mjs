// Staff and expenses from the keyboard: hire an employee, give an advance on their page, record the
// month's rent on the expense form, then pay the salary from the same form, which proposes what is
// left of the month's pay and the advance to withhold.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();

describe('payroll and expenses', { timeout: 180_000 }, () => {
  let app;
  let employeeId;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    const { page } = app;
    await page.goto(`${app.url}/expenses/new`);
    // Money goes out of the account the forms offer first.
    const till = await page.inputValue('#exp-account');
    const funded = await app.post(`/accounts/${till}/adjust`, { amount_tmt: '2000', direction: 'in', reason: 'Float' });
    assert.equal(funded.status(), 303, `till funded: ${await funded.text()}`);
  });
  after(() => app?.close());

  it('hires an employee and gives an advance, typing only', async () => {
    const { page } = app;
    await page.goto(`${app.url}/employees/new`);
    await page.focus('#emp-code');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Jeren Atayewa');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Seller');
    await page.keyboard.press('Tab');
    await page.keyboard.type('+993 65 000000');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('900');
    await Promise.all([page.waitForURL(/\/employees\/\d+$/), page.keyboard.press('Enter')]);
    employeeId = page.url().match(/\/employees\/(\d+)$/)[1];
    assert((await page.textContent('.toast')).includes('Employee saved'), 'saved flashed');
    assert.equal(squash(await page.textContent('#emp-title')), 'Jeren Atayewa');

    await page.focus('#adv-amount');
    await page.keyboard.type('150');
    // The page posts to itself: wait for the new one, not the URL it already has.
    await Promise.all([page.waitForEvent('framenavigated'), page.keyboard.press('Enter')]);
    await page.waitForLoadState('load');
    assert((await page.textContent('.toast')).includes('Advance paid'), 'advance flashed');
    assert.equal(squash(await page.textContent('#emp-advance')), '150.00 TMT');
    assert(squash(await page.textContent('#emp-history tbody tr')).includes('ADV-'), 'advance in the history');
    await shot(page, 'payroll-employee.png');
  });

  it('records the rent on the expense form, typing only', async () => {
    const { page } = app;
    await page.goto(`${app.url}/expenses/new`);
    await page.focus('#exp-coa');
    await page.keyboard.type('6200');
    assert.equal(await page.inputValue('#exp-coa'), '6200');
    assert(!(await page.isVisible('#exp-employee')), 'no employee asked for rent');
    // The account and method keep their defaults: tab past them to the amount.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.type('120');
    await page.focus('#exp-notes');
    await page.keyboard.type('March rent');
    await page.focus('#exp-save');
    await Promise.all([page.waitForURL('**/expenses'), page.keyboard.press('Enter')]);
    assert((await page.textContent('.toast')).includes('Expense saved'), 'expense flashed');
    const row = squash(await page.textContent('#exp-list tbody tr'));
    assert(/EXP-\d{8}-0001/.test(row) && row.includes('6200 Rent') && row.includes('120.00'), `expense listed (${row})`);
    assert(squash(await page.textContent('#exp-totals')).includes('120.00'), 'in this month\'s totals');
  });

  it('pays the salary from the expense form, withholding the advance', async () => {
    const { page } = app;
    await page.goto(`${app.url}/expenses/new`);
    await page.focus('#exp-coa');
    await page.keyboard.type('6100');
    assert(await page.isVisible('#exp-employee'), 'the employee is asked for');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Jeren');
    assert.equal(await page.inputValue('#exp-employee'), employeeId);
    // Proposed: the month's salary not yet paid, and the advance to withhold.
    assert.equal(await page.inputValue('#exp-amount'), '900.00');
    assert.equal(await page.inputValue('#exp-settle'), '150.00');
    await shot(page, 'payroll-expense-salary.png');
    await page.focus('#exp-save');
    await Promise.all([page.waitForURL('**/expenses'), page.keyboard.press('Enter')]);
    assert((await page.textContent('.toast')).includes('Salary paid'), 'salary flashed');
    const row = squash(await page.textContent('#exp-list tbody tr'));
    assert(/SAL-\d{8}-0001/.test(row) && row.includes('Jeren Atayewa') && row.includes('900.00'), `salary listed (${row})`);
    await shot(page, 'payroll-expenses.png');

    await page.goto(`${app.url}/employees/${employeeId}`);
    assert.equal(squash(await page.textContent('#emp-advance')), '0.00 TMT');
    await page.goto(`${app.url}/cash`);
    assert(squash(await page.textContent('#cash-accounts')).includes('980.00'), 'account: 2000 - 150 - 120 - 750');
  });
});
