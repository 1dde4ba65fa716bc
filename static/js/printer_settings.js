// Receipt printer card: a detected printer fills the target, and the test page prints with the
// saved settings (so the button waits until changes are saved).
import { refusalText } from './answer.js';
const form = document.getElementById('printer-form');
const target = document.getElementById('printer-target');
const transport = document.getElementById('printer-transport');
const test = document.getElementById('printer-test');
const status = document.getElementById('printer-test-status');

for (const b of document.querySelectorAll('#printer-detected [data-printer]')) {
  b.addEventListener('click', () => {
    target.value = b.dataset.printer;
    transport.value = 'windows';
    form.dispatchEvent(new Event('input'));
  });
}

function show(kind, text) {
  status.className = `small text-${kind}`;
  status.textContent = text;
}

if (form && test) {
  form.addEventListener('input', () => {
    test.disabled = true;
    show('secondary', '');
  });
  form.addEventListener('change', () => { test.disabled = true; });
  test.addEventListener('click', async () => {
    test.disabled = true;
    show('secondary', test.dataset.testing || '…');
    try {
      const res = await fetch(test.dataset.url, { method: 'POST', headers: { Accept: 'application/json' } });
      const answer = await res.json().catch(() => ({}));
      if (res.ok && answer.printed) show('success', `${test.dataset.ok} (${answer.via})`);
      else show('danger', refusalText(answer, `${res.status} ${res.statusText}`));
    } catch (e) {
      show('danger', String(e.message || e));
    } finally {
      test.disabled = false;
    }
  });
}
