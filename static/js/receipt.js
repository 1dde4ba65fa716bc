// The receipt prints from the browser's print window, or, when the shop prints on a thermal
// printer, through the server (no print window; the printer may open the cash drawer).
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
    else show('danger', typeof answer.detail === 'string' ? answer.detail : `${res.status} ${res.statusText}`);
  } catch (e) {
    show('danger', String(e.message || e));
  } finally {
    busy = false;
    button.disabled = false;
    button.focus();
  }
}

function print() {
  if (button?.dataset.thermal === '1') printThermal();
  else window.print();
}

button?.addEventListener('click', print);
if (receipt?.dataset.autoPrint === '1') {
  window.addEventListener('load', () => setTimeout(print, 150), { once: true });
}
