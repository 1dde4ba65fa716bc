// First-run setup, sign-out, a failed and a good sign-in, and a cashier kept out of an admin page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

describe('access', { timeout: 120_000 }, () => {
  let app;
  before(async () => { app = await startApp({ setup: false }); });
  after(() => app?.close());

  it('sets up a fresh install through the form', async () => {
    const { page } = app;
    await page.goto(`${app.url}/`);
    assert(page.url().endsWith('/setup'), `fresh install lands on setup (${page.url()})`);
    await shot(page, 'setup.png', { fullPage: false });
    await page.fill('#company', 'Gül Dükany');
    await page.fill('#username', 'owner');
    await page.fill('#full_name', 'Aýna Owezowa');
    await page.fill('#password', 'secret1');
    await Promise.all([page.waitForURL('**/welcome'), page.click('main form button[type=submit]')]);
    assert(await page.isVisible('.toast'), 'setup flash shown');
    await shot(page, 'welcome.png', { fullPage: false });
  });

  it('adds a cashier through the users page', async () => {
    const { page } = app;
    await page.goto(`${app.url}/settings/users`);
    await page.fill('#nu-username', 'kassa');
    await page.fill('#nu-password', 'kassa1');
    await page.selectOption('#nu-role', 'cashier');
    await Promise.all([page.waitForURL('**/settings/users'), page.click('form[action="/settings/users/create"] button[type=submit]')]);
    assert((await page.content()).includes('value="kassa"'), 'cashier listed');
    await shot(page, 'users.png');
  });

  it('signs out, refuses a wrong password, signs the cashier in and keeps them out of users', async () => {
    const { page } = app;
    await Promise.all([page.waitForURL('**/login'), page.click('form[action="/logout"] button')]);
    await page.fill('#username', 'kassa');
    await page.fill('#password', 'wrong');
    await page.click('main form button[type=submit]');
    await page.waitForSelector('.alert-danger');
    assert((await page.textContent('.alert-danger')).includes('Invalid username or password'), 'failure message');
    await shot(page, 'login-failed.png', { fullPage: false });
    await page.fill('#username', 'KASSA');
    await page.fill('#password', 'kassa1');
    await Promise.all([page.waitForURL('**/dashboard'), page.click('main form button[type=submit]')]);
    await shot(page, 'dashboard-cashier.png', { fullPage: false });

    const resp = await page.goto(`${app.url}/settings/users`);
    assert(resp.status() === 403, `cashier refused from users page (${resp.status()})`);
    assert((await page.textContent('.qb-error-code')).trim() === '403', 'error page shows 403');
    await shot(page, 'cashier-refused.png', { fullPage: false });
  });
});
