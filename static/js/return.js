// The new-return screen, made for the keyboard and a barcode scanner: pick the customer, type or scan
// in the search field, Enter adds the highlighted item (arrows move the highlight), Tab walks quantity,
// price, condition and warehouse, Enter in a line goes back to the search, Ctrl+Enter posts the return.
// The side shows how much of the value goes against what the customer owes and how much is paid back.
import { refusalText } from './answer.js';
import { money, qty as qtyText, round2 } from './money.js';

const form = document.getElementById('rn-form');
if (form) returnScreen(form);

function returnScreen(form) {
  const $ = (id) => document.getElementById(id);
  const body = form.querySelector('#rn-lines tbody');
  const lineTemplate = $('rn-line-tpl');
  const customer = $('rn-customer');
  const defaultWh = $('rn-wh');
  const search = $('rn-search');
  const results = $('rn-results');
  const account = $('rn-account');
  const saveButton = $('rn-save');
  const errorBox = $('rn-error');

  const numberOf = (input) => {
    const v = Number.parseFloat(input.value);
    return Number.isFinite(v) ? v : null;
  };

  // ---- Totals and the refund -----------------------------------------------------------------
  // What the customer owes now, as the server will read it when posting.
  const owed = () => {
    const option = customer.selectedOptions[0];
    const v = Number.parseFloat(option?.dataset.balance ?? '0');
    return Number.isFinite(v) ? v : 0;
  };

  const totals = () => {
    let total = 0;
    const rows = body.querySelectorAll('.rn-line');
    for (const row of rows) {
      const line = round2((numberOf(row.querySelector('.rn-qty')) ?? 0) * (numberOf(row.querySelector('.rn-price')) ?? 0));
      row.querySelector('.rn-line-total').textContent = money(line);
      total += line;
    }
    total = round2(total);
    const applied = Math.min(Math.max(owed(), 0), total);
    const refund = round2(total - applied);
    $('rn-count').textContent = String(rows.length);
    $('rn-lines-total').textContent = money(total);
    $('rn-total').textContent = money(total);
    $('rn-applied').textContent = money(applied);
    $('rn-refund').textContent = money(refund);
    const needsAccount = refund > 0.000001;
    $('rn-refund-explain').classList.toggle('d-none', !needsAccount && total > 0);
    $('rn-no-account').classList.toggle('d-none', needsAccount || total <= 0);
  };
  customer.addEventListener('change', totals);

  // ---- Lines ---------------------------------------------------------------------------------
  const backToSearch = () => { search.focus(); search.select(); };

  const addLine = (item) => {
    const row = lineTemplate.content.firstElementChild.cloneNode(true);
    row.dataset.itemId = String(item.id);
    row.querySelector('.rn-code').textContent = item.code || '';
    row.querySelector('.rn-name').textContent = item.name || '';
    row.querySelector('.rn-uom').textContent = item.uom || '';
    row.querySelector('.rn-qty').value = '1';
    row.querySelector('.rn-price').value = item.retail_tmt ? String(item.retail_tmt) : '';
    row.querySelector('.rn-line-wh').value = defaultWh.value;
    // A service does not go back into stock: its condition does not matter.
    if (item.is_service) row.querySelector('.rn-condition').disabled = true;
    for (const input of row.querySelectorAll('input, select')) {
      input.addEventListener('input', totals);
      if (input.tagName === 'INPUT') input.addEventListener('focus', () => input.select());
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
          event.preventDefault();
          backToSearch();
        }
      });
    }
    row.querySelector('.rn-remove').addEventListener('click', () => {
      row.remove();
      totals();
      backToSearch();
    });
    body.append(row);
    return row;
  };

  // The same item again (a second scan) adds one to its line.
  const addItem = (item) => {
    const same = [...body.querySelectorAll('.rn-line')].find(
      (r) => r.dataset.itemId === String(item.id) && r.querySelector('.rn-line-wh').value === defaultWh.value
        && r.querySelector('.rn-condition').value === 'ok');
    const row = same ?? addLine(item);
    const qty = row.querySelector('.rn-qty');
    if (same) qty.value = String((numberOf(qty) ?? 0) + 1);
    totals();
    qty.focus();
  };

  // ---- Item search ---------------------------------------------------------------------------
  let found = [];
  let highlighted = -1;
  let shownQuery = null;
  let searchSeq = 0;
  let timer = null;

  const hideResults = () => {
    results.classList.add('d-none');
    search.setAttribute('aria-expanded', 'false');
  };

  const renderResults = () => {
    results.replaceChildren();
    if (!search.value.trim()) return hideResults();
    if (!found.length) {
      const empty = document.createElement('div');
      empty.className = 'list-group-item text-secondary small';
      empty.textContent = form.dataset.noItems;
      results.append(empty);
    }
    found.forEach((item, i) => {
      const el = document.createElement('button');
      el.type = 'button';
      el.tabIndex = -1;
      el.setAttribute('role', 'option');
      el.setAttribute('aria-selected', i === highlighted ? 'true' : 'false');
      el.className = `list-group-item list-group-item-action d-flex justify-content-between gap-2${i === highlighted ? ' active' : ''}`;
      const left = document.createElement('span');
      const itemCode = document.createElement('span');
      itemCode.className = 'font-monospace small me-2';
      itemCode.textContent = item.code;
      left.append(itemCode, document.createTextNode(item.name));
      const right = document.createElement('span');
      right.className = 'small font-monospace';
      right.textContent = item.is_service ? '' : `${qtyText(item.qty)} ${item.uom || ''}`;
      el.append(left, right);
      el.addEventListener('mousedown', (event) => event.preventDefault());
      el.addEventListener('click', () => pick(item));
      results.append(el);
    });
    results.classList.remove('d-none');
    search.setAttribute('aria-expanded', 'true');
  };

  const lookup = async (params) => {
    const res = await fetch(`/api/items/search?${new URLSearchParams(params)}`, { headers: { Accept: 'application/json' } });
    if (!res.ok) throw new Error(`search ${res.status}`);
    return res.json();
  };

  const runSearch = async (query) => {
    const mine = ++searchSeq;
    const items = await lookup({ q: query, wh: defaultWh.value });
    if (mine !== searchSeq) return false;
    found = items;
    highlighted = found.length ? 0 : -1;
    shownQuery = query;
    renderResults();
    return true;
  };

  const pick = (item) => {
    search.value = '';
    found = [];
    shownQuery = null;
    hideResults();
    addItem(item);
  };

  search.addEventListener('input', () => {
    clearTimeout(timer);
    const query = search.value.trim();
    if (!query) {
      searchSeq++;
      found = [];
      shownQuery = null;
      hideResults();
      return;
    }
    timer = setTimeout(() => runSearch(query).catch(() => {}), 120);
  });

  search.addEventListener('keydown', async (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (!found.length) return;
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      highlighted = (highlighted + step + found.length) % found.length;
      renderResults();
    } else if (event.key === 'Escape') {
      search.value = '';
      hideResults();
    } else if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      const query = search.value.trim();
      if (!query) return;
      clearTimeout(timer);
      try {
        // A scanner types faster than the list can follow: answer for exactly what is in the field.
        if (shownQuery !== query) await runSearch(query);
        let item = found[highlighted];
        if (!item) [item] = await lookup({ barcode: query, wh: defaultWh.value });
        if (item && search.value.trim() === query) pick(item);
      } catch {
        // The list stays as it was; the user can try again.
      }
    }
  });
  search.addEventListener('blur', () => setTimeout(hideResults, 150));
  search.addEventListener('focus', () => { if (found.length && search.value.trim()) renderResults(); });

  // ---- Posting -------------------------------------------------------------------------------
  const showError = (text) => {
    errorBox.textContent = text;
    errorBox.classList.toggle('d-none', !text);
    if (text) errorBox.scrollIntoView({ block: 'nearest' });
  };

  // What was typed goes as typed: the server names a field it cannot read.
  const field = (input) => numberOf(input) ?? input.value.trim();

  const payload = () => ({
    customer_id: customer.value ? Number(customer.value) : null,
    warehouse_id: defaultWh.value ? Number(defaultWh.value) : null,
    refund_account_id: account.value ? Number(account.value) : null,
    notes: $('rn-notes').value,
    lines: [...body.querySelectorAll('.rn-line')].map((row) => ({
      item_id: Number(row.dataset.itemId),
      warehouse_id: Number(row.querySelector('.rn-line-wh').value),
      qty: field(row.querySelector('.rn-qty')),
      unit_price: field(row.querySelector('.rn-price')),
      condition: row.querySelector('.rn-condition').value,
    })),
  });

  let saving = false;
  const save = async () => {
    if (saving) return;
    saving = true;
    saveButton.disabled = true;
    showError('');
    try {
      const res = await fetch('/returns/sale/save', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify(payload()),
      });
      const answer = await res.json().catch(() => ({}));
      if (res.ok) {
        window.location.assign(answer.detail_url);
        return;
      }
      showError(refusalText(answer, res.status));
    } catch (e) {
      showError(String(e.message || e));
    }
    saving = false;
    saveButton.disabled = false;
  };

  // A refusal stays until the user changes something.
  form.addEventListener('input', () => showError(''));
  form.addEventListener('change', () => showError(''));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    save();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      save();
    }
  });

  // Picking the customer leads on to the items.
  customer.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey && customer.value) {
      event.preventDefault();
      backToSearch();
    }
  });

  totals();
  customer.focus();
}
