// The receipt prints from the browser's print window, or, when the shop prints on a thermal
// printer, through the server (no print window; the printer may open the cash drawer).
import { money } from './money.js';
import { refusalText } from './answer.js';

const receipt = document.getElementById('receipt');
const button = document.getElementById('receipt-print');
const status = document.getElementById('receipt-print-status');

// A roll has no pages: make the printed page exactly as long as the slip. The slip has the same
// width on screen as on paper, so its screen height is its printed height.
const pageStyle = document.createElement('style');
// After the page's own @page rule, so this one wins.
document.body.appendChild(pageStyle);
function fitPage() {
  if (!receipt) return;
  const mmPerPx = 25.4 / 96;
  const height = Math.ceil(receipt.getBoundingClientRect().height * mmPerPx) + 4;
  pageStyle.textContent = `@page { size: ${receipt.dataset.paper || 80}mm ${height}mm; margin: 0; }`;
}
window.addEventListener('beforeprint', fitPage);
fitPage();

function show(kind, text) {
  status.className = `w-100 small text-end text-${kind}`;
  status.textContent = text;
}

let busy = false;
async function printThermal() {
  if (busy) return;
  busy = true;
  button.disabled = true;
  show('secondary', button.dataset.printing || '…');
  try {
    const res = await fetch(button.dataset.url, { method: 'POST', headers: { Accept: 'application/json' } });
    const answer = await res.json().catch(() => ({}));
    if (res.ok && answer.printed) show('success', `✓ ${answer.via}`);
    else show('danger', refusalText(answer, `${res.status} ${res.statusText}`));
  } catch (e) {
    show('danger', String(e.message || e));
  } finally {
    busy = false;
    button.disabled = false;
    (back || button).focus();
  }
}

function print() {
  if (button?.dataset.thermal === '1') printThermal();
  else window.print();
}

button?.addEventListener('click', print);

// The till hands over what the customer gave and the change; the stored sale keeps only what was due.
{
  const params = new URLSearchParams(window.location.search);
  const amount = (name) => {
    const text = params.get(name);
    if (text === null || text.trim() === '') return null;
    const v = Number(text);
    return Number.isFinite(v) && v >= 0 ? v : null;
  };
  const tendered = amount('tendered');
  const change = amount('change');
  const fill = (id, v) => {
    const row = document.getElementById(id);
    if (!row || v === null) return;
    row.lastElementChild.textContent = money(v);
    row.classList.remove('d-none');
  };
  if (tendered !== null) {
    fill('receipt-tendered', tendered);
    // An overpaid sale already prints its change from the stored figures.
    if (!document.getElementById('receipt-change')) fill('receipt-change-given', change ?? 0);
  }
}

// After a sale the keyboard goes straight on: Enter or Esc opens a new sale, Ctrl+P prints.
const back = document.getElementById('receipt-back');
document.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || event.altKey) return;
  const active = document.activeElement;
  const onControl = active && active !== document.body && active !== back && active.matches('button, a, input, select, textarea');
  if ((event.ctrlKey || event.metaKey) && (event.key === 'p' || event.key === 'P')) {
    event.preventDefault();
    print();
  } else if (event.key === 'Escape' || (event.key === 'Enter' && !onControl && !event.ctrlKey && !event.metaKey)) {
    if (!back) return;
    event.preventDefault();
    window.location.assign(back.href);
  }
});
back?.focus();
if (receipt?.dataset.autoPrint === '1') {
  window.addEventListener('load', () => setTimeout(print, 150), { once: true });
}
