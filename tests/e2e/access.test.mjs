// First-run setup, sign-out, a failed and a good sign-in, and a cashier kept out of an admin page.
import path from 'node:path';
import { assert, launchBrowser, shotsDir, startServer } from './harness.mjs';

export default async function () {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/`);
    assert(page.url().endsWith('/setup'), `fresh install lands on setup (${page.url()})`);
    await page.screenshot({ path: path.join(shotsDir, 'setup.png') });
    await page.fill('#company', 'Gül Dükany');
    await page.fill('#username', 'owner');
    await page.fill('#full_name', 'Aýna Owezowa');
    await page.fill('#password', 'secret1');
    await Promise.all([page.waitForURL('**/welcome'), page.click('main form button[type=submit]')]);
    assert(await page.isVisible('.toast'), 'setup flash shown');
    await page.screenshot({ path: path.join(shotsDir, 'welcome.png') });

    // Add a cashier through the users page.
    await page.goto(`${server.url}/settings/users`);
    await page.fill('#nu-username', 'kassa');
    await page.fill('#nu-password', 'kassa1');
    await page.selectOption('#nu-role', 'cashier');
    await Promise.all([page.waitForURL('**/settings/users'), page.click('form[action="/settings/users/create"] button[type=submit]')]);
    assert((await page.content()).includes('value="kassa"'), 'cashier listed');
    await page.screenshot({ path: path.join(shotsDir, 'users.png'), fullPage: true });

    // Sign out, fail once, then sign in as the cashier.
    await Promise.all([page.waitForURL('**/login'), page.click('form[action="/logout"] button')]);
    await page.fill('#username', 'kassa');
    await page.fill('#password', 'wrong');
    await page.click('main form button[type=submit]');
    await page.waitForSelector('.alert-danger');
    assert((await page.textContent('.alert-danger')).includes('Invalid username or password'), 'failure message');
    await page.screenshot({ path: path.join(shotsDir, 'login-failed.png') });
    await page.fill('#username', 'KASSA');
    await page.fill('#password', 'kassa1');
    await Promise.all([page.waitForURL('**/dashboard'), page.click('main form button[type=submit]')]);
    await page.screenshot({ path: path.join(shotsDir, 'dashboard-cashier.png') });

    const resp = await page.goto(`${server.url}/settings/users`);
    assert(resp.status() === 403, `cashier refused from users page (${resp.status()})`);
    assert((await page.textContent('.qb-error-code')).trim() === '403', 'error page shows 403');
    await page.screenshot({ path: path.join(shotsDir, 'cashier-refused.png') });
  } finally {
    await browser.close();
    await server.stop();
  }
}
