// What every browser test file shares: the real server on a free loopback port with a temporary data
// folder, one headless Chromium, and a new company made through the first-run setup.
//
//   import { startApp } from './harness.mjs';
//   let app;
//   before(async () => { app = await startApp({ lang: 'en', currency: 'TMT' }); });
//   after(() => app?.close());
//
// startServer, openBrowser and newCompany are the three pieces, for a file that needs them apart.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const shotsDir = path.join(root, 'build', 'e2e');

// A picture of the page as the user sees it, kept in build/e2e for a human to look at.
export function shot(page, name, options = {}) {
  return page.screenshot({ path: path.join(shotsDir, name), fullPage: true, ...options });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, proc, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (proc.exitCode !== null) throw new Error(`server exited with ${proc.exitCode}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('server did not answer in time');
}

// The server binary with its own data folder; the folder goes when it stops.
export async function startServer(env = {}) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'qb-e2e-'));
  const port = await freePort();
  const proc = spawn(path.join(root, 'build', 'quobanta-server'), ['--host', '127.0.0.1', '--port', String(port)], {
    env: { ...process.env, QUOBANTA_DATA_DIR: dataDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  try {
    await waitForPort(port, proc);
  } catch (e) {
    proc.kill('SIGKILL');
    rmSync(dataDir, { recursive: true, force: true });
    throw new Error(`${e.message}\n${output}`);
  }
  return {
    url: `http://127.0.0.1:${port}`,
    dataDir,
    output: () => output,
    async stop() {
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.on('exit', r));
        proc.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A phone held upright: for openBrowser(PHONE).
export const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 3 };

// One headless Chromium with a throw-away profile; `device` overrides the desktop viewport (PHONE).
export async function openBrowser(device = {}) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'qb-chrome-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    ...device,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  mkdirSync(shotsDir, { recursive: true });
  return {
    context,
    newPage: () => context.newPage(),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// First-run setup through the form, leaving `page` signed in as the owner on the welcome page.
// `lang` then switches the pages' language for this browser.
export async function newCompany(server, page, {
  company = 'Gül Dükany', username = 'owner', password = 'secret1', fullName, currency, lang,
} = {}) {
  await page.goto(`${server.url}/setup`);
  await page.fill('#company', company);
  await page.fill('#username', username);
  if (fullName !== undefined) await page.fill('#full_name', fullName);
  await page.fill('#password', password);
  if (currency !== undefined) await page.fill('#currency', currency);
  await Promise.all([page.waitForURL('**/welcome'), page.click('main form button[type=submit]')]);
  if (lang) {
    const res = await page.request.post(`${server.url}/settings/lang`, { form: { lang }, maxRedirects: 0 });
    if (res.status() >= 400) throw new Error(`language switch answered ${res.status()}`);
  }
  return page;
}

// Server, browser and (unless `setup: false`) a new company, for one test file. The returned app has
// `url`, `server`, `browser`, `page` (the signed-in owner's page) and helpers for JSON and form posts
// made with that page's session.
export async function startApp({ env, setup = true, ...company } = {}) {
  const server = await startServer(env);
  let browser;
  try {
    browser = await openBrowser();
    const page = await browser.newPage();
    page.on('dialog', (d) => d.accept());
    if (setup) await newCompany(server, page, company);
    return {
      server,
      browser,
      page,
      url: server.url,
      // POSTs JSON and returns the answer's body; a refusal fails the test with the server's words.
      async json(route, data) {
        const res = await page.request.post(`${server.url}${route}`, { data, headers: { Accept: 'application/json' } });
        if (!res.ok()) throw new Error(`${route} answered ${res.status()}: ${await res.text()}`);
        return res.json();
      },
      // POSTs a form as the pages do, without following the redirect.
      post: (route, form) => page.request.post(`${server.url}${route}`, { form, maxRedirects: 0 }),
      async close() {
        await browser.close().catch(() => {});
        await server.stop();
      },
    };
  } catch (e) {
    if (browser) await browser.close().catch(() => {});
    await server.stop();
    throw e;
  }
}
