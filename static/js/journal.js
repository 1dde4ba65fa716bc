// The journal entry form: add and remove lines, offer the money accounts of a cash (1000) or bank
// (1100) line only, and show the running totals so an unbalanced entry is seen before posting.
// Every line always sends its account field (empty when none), so the parallel lists stay aligned.
import { cents as centsOf } from './money.js';

const form = document.getElementById('jrn-form');
if (form) {
  const body = form.querySelector('#jrn-lines tbody');
  const cents = (input) => {
    const v = Number.parseFloat(input.value);
    return Number.isFinite(v) && v > 0 ? centsOf(v) : 0;
  };
  const text = (c) => (c / 100).toFixed(2);

  const syncAccount = (row) => {
    const code = row.querySelector('select[name="coa_code"]').value;
    const account = row.querySelector('select[name="account_id"]');
    const options = [...account.options].filter((o) => o.value);
    let usable = 0;
    for (const o of options) {
      o.hidden = o.dataset.coa !== code;
      if (!o.hidden) usable++;
    }
    const isCash = usable > 0 || code === '1000' || code === '1100';
    account.classList.toggle('invisible', !isCash);
    account.required = isCash;
    if (!isCash || account.selectedOptions[0]?.hidden) account.value = '';
    if (isCash && !account.value && usable === 1) account.value = options.find((o) => !o.hidden).value;
  };

  const totals = () => {
    let debits = 0;
    let credits = 0;
    for (const row of body.querySelectorAll('.jrn-line')) {
      if (!row.querySelector('select[name="coa_code"]').value) continue;
      debits += cents(row.querySelector('input[name="debit"]'));
      credits += cents(row.querySelector('input[name="credit"]'));
    }
    form.querySelector('#jrn-debits').textContent = text(debits);
    form.querySelector('#jrn-credits').textContent = text(credits);
    const diff = form.querySelector('#jrn-diff');
    diff.textContent = text(debits - credits);
    const balanced = debits === credits && debits > 0;
    diff.classList.toggle('text-bg-success', balanced);
    diff.classList.toggle('text-bg-danger', !balanced && (debits > 0 || credits > 0));
    diff.classList.toggle('text-bg-secondary', debits === 0 && credits === 0);
  };

  const wire = (row) => {
    row.querySelector('select[name="coa_code"]').addEventListener('change', () => { syncAccount(row); totals(); });
    for (const input of row.querySelectorAll('input[type="number"]')) {
      input.addEventListener('input', () => {
        // A line is a debit or a credit: typing one side clears the other.
        const other = row.querySelector(`input[name="${input.name === 'debit' ? 'credit' : 'debit'}"]`);
        if (cents(input) > 0) other.value = '';
        totals();
      });
    }
    row.querySelector('.jrn-remove').addEventListener('click', () => {
      if (body.querySelectorAll('.jrn-line').length > 2) row.remove();
      else for (const field of row.querySelectorAll('select, input')) field.value = '';
      syncAccount(row);
      totals();
    });
    syncAccount(row);
  };

  const template = body.querySelector('.jrn-line').cloneNode(true);
  for (const row of body.querySelectorAll('.jrn-line')) wire(row);
  form.querySelector('#jrn-add').addEventListener('click', () => {
    const row = template.cloneNode(true);
    for (const field of row.querySelectorAll('select, input')) field.value = '';
    body.append(row);
    wire(row);
    row.querySelector('select[name="coa_code"]').focus();
  });
  totals();
}
