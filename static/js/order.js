// The order screen: customer, lines found by the item search at agreed prices, an optional deposit.
// Saving posts JSON to /orders/save and opens the saved order. A cart carried over from the till's
// shortage dialog (sessionStorage `qb.order_draft`) fills the screen once.
import { amountInput, money, round2 } from './money.js';
import { refusalText } from './answer.js';
import { itemSearch } from './item_search.js';

const DRAFT_KEY = 'qb.order_draft';

const form = document.getElementById('on-form');
if (form) {
  const $ = (id) => document.getElementById(id);
  const customer = $('on-customer');
  const date = $('on-date');
  const notes = $('on-notes');
  const search = $('on-search');
  const results = $('on-results');
  const defaultWh = $('on-wh');
  const rows = $('on-rows');
  const total = $('on-total');
  const deposit = $('on-deposit');
  const account = $('on-account');
  const method = $('on-method');
  const errorBox = $('on-error');
  const saveButton = $('on-save');
  const template = $('on-row-tpl');
  const editing = form.dataset.edit ? JSON.parse(form.dataset.edit) : null;

  const numberOf = (input) => {
    const v = Number.parseFloat(input.value);
    return Number.isFinite(v) ? v : null;
  };

  const refresh = () => {
    let sum = 0;
    for (const row of rows.querySelectorAll('tr')) {
      const qty = numberOf(row.querySelector('.on-qty')) ?? 0;
      const price = numberOf(row.querySelector('.on-price')) ?? 0;
      const line = round2(qty * price);
      row.querySelector('.on-line-total').textContent = money(line);
      sum += line;
    }
    total.textContent = money(sum);
  };

  const addLine = ({ itemId, label, warehouseId = defaultWh.value, qty = 1, price = 0 }) => {
    const row = template.content.firstElementChild.cloneNode(true);
    row.dataset.itemId = String(itemId);
    row.querySelector('.on-label').textContent = label;
    const wh = row.querySelector('.on-wh');
    wh.value = String(warehouseId);
    if (wh.value !== String(warehouseId)) {
      // A warehouse no longer offered keeps its line as it was.
      const opt = document.createElement('option');
      opt.value = String(warehouseId);
      opt.textContent = `#${warehouseId}`;
      wh.append(opt);
      wh.value = String(warehouseId);
    }
    row.querySelector('.on-qty').value = String(qty);
    row.querySelector('.on-price').value = amountInput(price);
    for (const input of row.querySelectorAll('input')) input.addEventListener('input', refresh);
    row.querySelector('.on-remove').addEventListener('click', () => {
      row.remove();
      refresh();
      search.focus();
    });
    rows.append(row);
    refresh();
    return row;
  };

  const finder = itemSearch({
    input: search,
    results,
    params: () => ({ wh: defaultWh.value }),
    noItems: form.dataset.noItems,
    delay: 120,
    onPick: (item) => {
      finder.clear();
      const row = addLine({ itemId: item.id, label: `${item.code} — ${item.name}`, price: Number(item.retail_tmt) || 0 });
      row.querySelector('.on-qty').focus();
    },
    describe: (item) => {
      const stock = document.createElement('span');
      stock.textContent = `${item.qty ?? ''} ${item.uom || ''}`;
      return [stock];
    },
  });
  search.addEventListener('keydown', async (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (finder.move(event.key === 'ArrowDown' ? 1 : -1)) event.preventDefault();
    } else if (event.key === 'Escape') {
      finder.clear();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const query = search.value.trim();
      if (!query) return;
      finder.stopTimer();
      try {
        if (finder.state.shownQuery !== query) await finder.run(query);
        let item = finder.current();
        if (!item) [item] = await finder.lookup({ barcode: query });
        if (item && search.value.trim() === query) {
          finder.clear();
          addLine({ itemId: item.id, label: `${item.code} — ${item.name}`, price: Number(item.retail_tmt) || 0 });
        }
      } catch {
        // The list stays as it was; the user can try again.
      }
    }
  });

  // The deposit's method follows its account unless picked by hand.
  account?.addEventListener('change', () => {
    const m = account.selectedOptions[0]?.dataset.method;
    if (m) method.value = m;
  });

  const fill = (data) => {
    if (data.customer_id) customer.value = String(data.customer_id);
    if (data.doc_date) date.value = data.doc_date;
    if (data.notes) notes.value = data.notes;
    for (const l of data.lines || []) {
      addLine({ itemId: l.item_id, label: l.item_label, warehouseId: l.warehouse_id, qty: l.qty, price: l.agreed_price });
    }
    if (data.deposit_tmt) deposit.value = amountInput(data.deposit_tmt);
    if (data.pay_account_id && account) account.value = String(data.pay_account_id);
    if (data.deposit_method) method.value = data.deposit_method;
  };
  if (editing) {
    fill(editing);
  } else {
    let draft = null;
    try {
      draft = JSON.parse(sessionStorage.getItem(DRAFT_KEY) || 'null');
    } catch {
      draft = null;
    }
    sessionStorage.removeItem(DRAFT_KEY);
    if (draft && Array.isArray(draft.lines) && draft.lines.length) {
      fill(draft);
      $('on-from-till').classList.remove('d-none');
    }
  }

  const showError = (text) => {
    errorBox.textContent = text;
    errorBox.classList.toggle('d-none', !text);
    if (text) errorBox.scrollIntoView({ block: 'nearest' });
  };

  let saving = false;
  const save = async () => {
    if (saving) return;
    showError('');
    if (!customer.value) return showError(form.dataset.errCustomer);
    const lines = [];
    for (const row of rows.querySelectorAll('tr')) {
      const qty = numberOf(row.querySelector('.on-qty'));
      const price = numberOf(row.querySelector('.on-price'));
      const wh = Number(row.querySelector('.on-wh').value);
      if (!(qty > 0) || !wh) return showError(form.dataset.errLineFields);
      lines.push({ item_id: Number(row.dataset.itemId), warehouse_id: wh, qty, agreed_price: price ?? 0 });
    }
    if (!lines.length) return showError(form.dataset.errLines);
    const depositAmount = numberOf(deposit) ?? 0;
    if (depositAmount > 0 && !(account && account.value)) return showError(form.dataset.errAccount);
    const body = {
      customer_id: Number(customer.value),
      doc_date: date.value,
      notes: notes.value,
      lines,
      deposit_tmt: deposit.value.trim() === '' ? 0 : deposit.value.trim(),
      pay_account_id: account && account.value ? Number(account.value) : null,
      deposit_method: method.value,
    };
    if (editing) body.replace_order_id = editing.id;
    saving = true;
    saveButton.disabled = true;
    try {
      const res = await fetch('/orders/save', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify(body),
      });
      const answer = await res.json().catch(() => null);
      if (res.ok && answer && answer.order_id) {
        window.location.assign(`/orders/${answer.order_id}`);
        return undefined;
      }
      showError(refusalText(answer, res.status));
    } catch (e) {
      showError(e.message);
    }
    saving = false;
    saveButton.disabled = false;
    return undefined;
  };
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    save();
  });
}
