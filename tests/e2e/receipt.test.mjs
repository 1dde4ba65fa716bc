// The receipt of a sale: posted through the till's route, opened as a page, printed from the
// browser on 80 and 58 mm paper (print media and a PDF of the print layout), then printed on a
// thermal printer standing in on a loopback port, with the printer settings page and its test page.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { shot, startApp } from './harness.mjs';

const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
// A receipt row as "label | amount".
const row = (page, selector) => page.$eval(selector,
  (e) => [...e.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim()).join(' | '));
const MM = 96 / 25.4;  // CSS pixels per millimetre

// A raw-socket receipt printer: collects what each connection sends.
function fakePrinter() {
  const jobs = [];
  const server = net.createServer((socket) => {
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => jobs.push(Buffer.concat(chunks)));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      jobs,
      close: () => new Promise((r) => server.close(r)),
    }));
  });
}

async function waitFor(fn, what, timeoutMs = 5000) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (fn()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Pages and their sizes (points) from a PDF's page dictionaries.
function pdfPages(buffer) {
  const text = buffer.toString('latin1');
  const pages = (text.match(/\/Type\s*\/Page(?![a-z])/g) || []).length;
  const box = text.match(/\/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]/);
  return { pages, width: box ? Number(box[1]) : 0, height: box ? Number(box[2]) : 0 };
}

describe('receipt', { timeout: 180_000 }, () => {
  let app;
  let printer;
  let sale;
  before(async () => {
    app = await startApp({ currency: 'TMT', lang: 'en' });
    printer = await fakePrinter();
    const { page } = app;
    await page.addInitScript(() => {
      window.__printed = 0;
      window.print = () => { window.__printed += 1; };
    });

    // Stock bought in, a customer, and a sale posted as the till posts it: part cash, part on account.
    const green = await app.json('/api/items/create', { name: 'Green tea', uom: 'kg' });
    const cups = await app.json('/api/items/create', { name: 'Tea cups, set of 6', uom: 'pcs' });
    const supplier = await app.json('/api/parties/create', { type: 'S', name: 'Çaý Söwda' });
    const customer = await app.json('/api/parties/create', { type: 'C', name: 'Aýna Myradowa' });
    const resp = await page.goto(`${app.url}/pos`);
    assert(resp.status() === 200, `till opens (${resp.status()})`);
    const wh = Number(await page.locator('#pos-wh').inputValue());
    const till = Number(await page.locator('.pos-tender-account option[data-kind="cash"]').first().getAttribute('value'));
    await app.json('/purchases/save', {
      supplier_id: supplier.id, doc_date: new Date().toISOString().slice(0, 10), currency: 'TMT', fx_rate: 1,
      pay_account_id: null, paid_tmt: 0, notes: '',
      lines: [
        { item_id: green.id, warehouse_id: wh, qty: 10, unit_cost: 8, retail: 12.5, wholesale: null },
        { item_id: cups.id, warehouse_id: wh, qty: 5, unit_cost: 6, retail: 9.25, wholesale: null },
      ],
    });
    sale = await app.json('/pos/sale', {
      customer_id: customer.id, warehouse_id: wh, discount_total: 0, notes: '',
      lines: [
        { item_id: green.id, qty: 1.5, unit_price: 12.5 },
        { item_id: cups.id, qty: 2, unit_price: 9.25, discount: 0.5 },
      ],
      payments: [{ method: 'cash', amount: 20, account_id: till }],
    });
  });
  after(async () => {
    await app?.close();
    await printer?.close().catch(() => {});
  });

  // As the browser prints it: the slip alone, the paper's width, one page.
  const printLayout = async (page, mm, name) => {
    await page.emulateMedia({ media: 'print' });
    assert(!(await page.isVisible('.qb-topbar')), 'top bar hidden in print');
    assert(!(await page.isVisible('.qb-sections')), 'menu hidden in print');
    assert(!(await page.isVisible('#receipt-print')), 'print button hidden in print');
    const box = await page.locator('#receipt').boundingBox();
    assert(Math.abs(box.width - mm * MM) < 1.5 && box.x < 1, `slip is ${mm} mm at the left edge (${box.width}px at ${box.x})`);
    await shot(page, name);
    // The PDF is the print itself: Chromium's print layout with the page's @page size.
    const pdf = pdfPages(await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    await page.emulateMedia({ media: null });
    assert(pdf.pages === 1, `one page on the roll (${pdf.pages})`);
    assert(Math.abs(pdf.width - (mm * 72) / 25.4) < 1, `page ${mm} mm wide (${pdf.width}pt)`);
    assert(pdf.height > 100 && pdf.height < 842, `page as long as the slip (${pdf.height}pt)`);
  };

  it('shows the sale on screen and prints it on 80 mm paper through the browser', async () => {
    const { page } = app;
    assert(sale.receipt_url === `/receipt/${sale.sale_id}`, `receipt address ${sale.receipt_url}`);
    const resp = await page.goto(`${app.url}${sale.receipt_url}`);
    assert(resp.status() === 200, `receipt opens (${resp.status()})`);
    assert(squash(await page.textContent('#receipt-shop')) === 'Gül Dükany', 'shop name');
    assert(squash(await page.textContent('#receipt-no')) === sale.doc_no, 'document number');
    assert(squash(await page.textContent('#receipt-customer')) === 'Aýna Myradowa', 'customer');
    const lines = squash(await page.textContent('#receipt-lines'));
    assert(lines.includes('Green tea 1.5 kg × 12.50 18.75'), `first line: ${lines}`);
    assert(lines.includes('Tea cups, set of 6 2 pcs × 9.25 − 0.50 18.00'), `second line: ${lines}`);
    assert(squash(await page.textContent('#receipt-total')) === '36.75 TMT', 'total');
    assert(await row(page, '#receipt-payments > div') === 'Cash (Cash) | 20.00', 'payment');
    assert(await row(page, '#receipt-debt') === 'On account | 16.75', 'on account');
    assert(await row(page, '#receipt-balance') === 'Total owed | 16.75 TMT', 'balance');
    assert(await page.evaluate(() => document.activeElement?.id) === 'receipt-back', 'a new sale is ready for Enter');
    await shot(page, 'receipt-screen.png');
    await page.keyboard.press('Control+p');
    assert(await page.evaluate(() => window.__printed) === 1, 'Ctrl+P opens the print window');
    await printLayout(page, 80, 'receipt-print-80.png');
  });

  it('prints on 58 mm paper once the printer settings say so', async () => {
    const { page } = app;
    const resp = await page.goto(`${app.url}/settings/company`);
    assert(resp.status() === 200, `printer settings open (${resp.status()})`);
    await page.selectOption('#printer-width', '58');
    await Promise.all([page.waitForURL('**/settings/company#printer'), page.click('#printer-save')]);
    assert((await page.textContent('.toast')).includes('Settings saved'), 'saved');
    await page.goto(`${app.url}${sale.receipt_url}`);
    await printLayout(page, 58, 'receipt-print-58.png');
    await page.click('#receipt-print');
    assert(await page.evaluate(() => window.__printed) === 1, 'the button prints through the browser');
  });

  it('sends the test page and the receipt straight to a thermal printer', async () => {
    const { page } = app;
    await page.goto(`${app.url}/settings/company`);
    await page.check('#printer-mode-thermal');
    await page.selectOption('#printer-transport', 'network');
    await page.fill('#printer-target', `127.0.0.1:${printer.port}`);
    assert(await page.isDisabled('#printer-test'), 'the test waits for unsaved changes');
    await Promise.all([page.waitForURL('**/settings/company#printer'), page.click('#printer-save')]);
    await page.click('#printer-test');
    await page.waitForFunction(() => document.getElementById('printer-test-status').classList.contains('text-success'));
    assert(squash(await page.textContent('#printer-test-status')) === `Test page sent to the printer (network 127.0.0.1:${printer.port})`,
      'test page sent');
    await shot(page, 'receipt-printer-settings.png');
    await waitFor(() => printer.jobs.length === 1, 'the test page');
    assert(printer.jobs[0].subarray(0, 2).equals(Buffer.from([0x1b, 0x40])), 'test page starts with INIT');
    assert(printer.jobs[0].includes('Gul Dukany'), 'shop name on the test page, transliterated');

    await page.goto(`${app.url}${sale.receipt_url}`);
    await page.click('#receipt-print');
    await page.waitForFunction(() => document.getElementById('receipt-print-status').classList.contains('text-success'));
    assert(squash(await page.textContent('#receipt-print-status')) === `✓ network 127.0.0.1:${printer.port}`, 'printed via');
    await waitFor(() => printer.jobs.length === 2, 'the receipt');
    const bytes = printer.jobs[1];
    assert(bytes.subarray(0, 5).equals(Buffer.from([0x1b, 0x40, 0x1b, 0x74, 0x00])), 'INIT and CP437');
    assert(bytes.includes(sale.doc_no) && bytes.includes('Ayna Myradowa') && bytes.includes('36.75 TMT'), 'the sale on paper');
    assert(bytes.subarray(-7).equals(Buffer.from([0x0a, 0x0a, 0x0a, 0x1d, 0x56, 0x42, 0x00])), 'ends with the cut');
    assert(await page.evaluate(() => window.__printed) === 0, 'no print window in thermal mode');
    await shot(page, 'receipt-thermal.png');
  });

  it('reports a printer that does not answer, without retrying', async () => {
    const { page } = app;
    await printer.close();
    await page.click('#receipt-print');
    await page.waitForFunction(() => document.getElementById('receipt-print-status').classList.contains('text-danger'));
    assert(squash(await page.textContent('#receipt-print-status')).startsWith('network error: '), 'failure shown');
  });
});
