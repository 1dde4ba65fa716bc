// The receive-stock screen, made for the keyboard and a barcode scanner: type or scan in the search
// field, Enter adds the highlighted item (arrows move the highlight), Tab walks quantity, cost and the
// optional new selling prices, Enter in a line goes back to the search, Ctrl+Enter saves.
// Also the print button of the purchase page.
import { amountInput, money, qty as qtyText } from './money.js';
import { refusalText } from './answer.js';
import { itemSearch } from './item_search.js';

for (const button of document.querySelectorAll('[data-print]')) {
  button.addEventListener('click', () => window.print());
}

const form = document.getElementById('pn-form');
if (form) receiveScreen(form);

function receiveScreen(form) {
  const $ = (id) => document.getElementById(id);
  const body = form.querySelector('#pn-lines tbody');
  const lineTemplate = $('pn-line-tpl');
  const search = $('pn-search');
  const results = $('pn-results');
  const defaultWh = $('pn-wh');
  const currency = $('pn-currency');
  const code = $('pn-code');
  const rate = $('pn-rate');
  const account = $('pn-account');
  const paid = $('pn-paid');
  const saveButton = $('pn-save');
  const errorBox = $('pn-error');
  const canPost = form.dataset.canPost === '1';
  const primary = form.dataset.primary;
  const secondary = form.dataset.secondary;
  const editing = form.dataset.edit ? JSON.parse(form.dataset.edit) : null;

  const amountText = money;
  const numberOf = (input) => {
    const v = Number.parseFloat(input.value);
    return Number.isFinite(v) ? v : null;
  };

  // ---- Currency ------------------------------------------------------------------------------
  const token = () => (currency.value === 'OTHER' ? code.value.trim().toUpperCase() : currency.value);
  const rateValue = () => (token() === 'TMT' ? 1 : numberOf(rate) ?? 0);
  const currencyLabel = () => {
    if (currency.value === 'TMT') return primary;
    if (currency.value === 'USD') return secondary;
    return token() || '…';
  };
  // Primary units of a unit cost, computed exactly as the server will.
  const toPrimary = (cost) => (token() === 'TMT' ? cost : cost * rateValue());

  const syncCurrency = (event) => {
    const foreign = currency.value !== 'TMT';
    $('pn-rate-wrap').classList.toggle('d-none', !foreign);
    $('pn-code-wrap').classList.toggle('d-none', currency.value !== 'OTHER');
    // Picking the second currency offers today's book rate.
    if (event?.target === currency && currency.value === 'USD' && form.dataset.fx) rate.value = form.dataset.fx;
    for (const el of form.querySelectorAll('.pn-ccy')) el.textContent = currencyLabel();
    $('pn-total-foreign-wrap').classList.toggle('d-none', !foreign);
    totals();
  };

  // ---- Totals and payment --------------------------------------------------------------------
  // While the amount paid follows the total, it is sent unrounded so that "pay all" leaves nothing owed.
  let paidFollowsTotal = true;
  let totalPrimary = 0;

  const totals = () => {
    let sumForeign = 0;
    let sumPrimary = 0;
    const rows = body.querySelectorAll('.pn-line');
    for (const row of rows) {
      const qty = numberOf(row.querySelector('.pn-qty')) ?? 0;
      const cost = numberOf(row.querySelector('.pn-cost')) ?? 0;
      row.querySelector('.pn-line-total').textContent = amountText(qty * cost);
      sumForeign += qty * cost;
      sumPrimary += qty * toPrimary(cost);
    }
    totalPrimary = sumPrimary;
    $('pn-count').textContent = String(rows.length);
    $('pn-total-ccy').textContent = amountText(sumForeign);
    $('pn-total-foreign').textContent = amountText(sumForeign);
    $('pn-total').textContent = amountText(sumPrimary);
    if (account.value && paidFollowsTotal) paid.value = amountInput(sumPrimary);
  };

  const syncAccount = () => {
    paid.disabled = !account.value;
    if (!account.value) {
      paid.value = '';
      paidFollowsTotal = true;
    } else if (paidFollowsTotal || paid.value === '') {
      paidFollowsTotal = true;
      totals();
    }
  };
  account.addEventListener('change', syncAccount);
  paid.addEventListener('input', () => { paidFollowsTotal = false; });
  currency.addEventListener('change', syncCurrency);
  code.addEventListener('input', syncCurrency);
  rate.addEventListener('input', totals);

  // ---- Lines ---------------------------------------------------------------------------------
  const backToSearch = () => { search.focus(); search.select(); };

  const addLine = (item, { qty = 1, cost = '', warehouseId = defaultWh.value } = {}) => {
    const row = lineTemplate.content.firstElementChild.cloneNode(true);
    row.dataset.itemId = String(item.id);
    row.querySelector('.pn-code').textContent = item.code || '';
    row.querySelector('.pn-name').textContent = item.name || '';
    row.querySelector('.pn-uom').textContent = item.uom || '';
    row.querySelector('.pn-qty').value = String(qty);
    row.querySelector('.pn-cost').value = cost === '' ? '' : String(cost);
    const wh = row.querySelector('.pn-line-wh');
    // A purchase being edited may name a warehouse deactivated since.
    if (![...wh.options].some((o) => o.value === String(warehouseId))) wh.add(new Option(`#${warehouseId}`, String(warehouseId)));
    wh.value = String(warehouseId);
    for (const input of row.querySelectorAll('input')) {
      input.addEventListener('input', totals);
      // Typing replaces what a field holds, as on a till.
      input.addEventListener('focus', () => input.select());
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
          event.preventDefault();
          backToSearch();
        }
      });
    }
    row.querySelector('.pn-remove').addEventListener('click', () => {
      row.remove();
      totals();
      backToSearch();
    });
    body.append(row);
    totals();
    return row;
  };

  // The same item into the same warehouse again (a second scan) adds one to its line.
  const addItem = (item) => {
    const same = [...body.querySelectorAll('.pn-line')].find(
      (r) => r.dataset.itemId === String(item.id) && r.querySelector('.pn-line-wh').value === defaultWh.value);
    const row = same ?? addLine(item);
    const qty = row.querySelector('.pn-qty');
    if (same) qty.value = String((numberOf(qty) ?? 0) + 1);
    totals();
    qty.focus();
    return qty;
  };

  // ---- Item search ---------------------------------------------------------------------------
  const pick = (item) => {
    finder.clear();
    addItem(item);
  };
  const finder = itemSearch({
    input: search,
    results,
    params: () => ({ wh: defaultWh.value }),
    noItems: form.dataset.noItems,
    delay: 120,
    onPick: pick,
    describe: (item) => {
      const stock = document.createElement('span');
      stock.textContent = `${qtyText(item.qty)} ${item.uom || ''}`;
      return [stock];
    },
  });

  search.addEventListener('keydown', async (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (finder.move(event.key === 'ArrowDown' ? 1 : -1)) event.preventDefault();
    } else if (event.key === 'Escape') {
      finder.clear();
    } else if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      const query = search.value.trim();
      if (!query) return;
      finder.stopTimer();
      try {
        // A scanner types faster than the list can follow: answer for exactly what is in the field.
        if (finder.state.shownQuery !== query) await finder.run(query);
        let item = finder.current();
        if (!item) [item] = await finder.lookup({ barcode: query });
        if (item && search.value.trim() === query) pick(item);
      } catch {
        // The list stays as it was; the user can try again.
      }
    }
  });

  // ---- Saving --------------------------------------------------------------------------------
  const showError = (text) => {
    errorBox.textContent = text;
    errorBox.classList.toggle('d-none', !text);
    if (text) errorBox.scrollIntoView({ block: 'nearest' });
  };

  const optionalNumber = (input) => (input.value.trim() === '' ? null : numberOf(input) ?? input.value.trim());

  const payload = () => {
    const lines = [...body.querySelectorAll('.pn-line')].map((row) => ({
      item_id: Number(row.dataset.itemId),
      warehouse_id: Number(row.querySelector('.pn-line-wh').value),
      qty: numberOf(row.querySelector('.pn-qty')) ?? row.querySelector('.pn-qty').value,
      unit_cost: numberOf(row.querySelector('.pn-cost')) ?? 0,
      retail: optionalNumber(row.querySelector('.pn-retail')),
      wholesale: optionalNumber(row.querySelector('.pn-wholesale')),
    }));
    const out = {
      supplier_id: $('pn-supplier').value ? Number($('pn-supplier').value) : null,
      doc_date: $('pn-date').value,
      currency: token() || 'TMT',
      fx_rate: rateValue(),
      pay_account_id: account.value ? Number(account.value) : null,
      paid_tmt: account.value ? (paidFollowsTotal ? totalPrimary : numberOf(paid) ?? 0) : 0,
      notes: $('pn-notes').value,
      lines,
    };
    if (editing) out.replace_purchase_id = editing.id;
    return out;
  };

  let saving = false;
  const save = async () => {
    if (saving || !canPost) return;
    saving = true;
    saveButton.disabled = true;
    showError('');
    try {
      const res = await fetch('/purchases/save', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify(payload()),
      });
      const answer = await res.json().catch(() => ({}));
      if (res.ok) {
        window.location.assign(`/purchases/${answer.purchase_id}`);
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
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !document.querySelector('.modal.show')) {
      event.preventDefault();
      save();
    }
  });

  // ---- Quick-adds ----------------------------------------------------------------------------
  const postJson = async (url, data) => {
    const res = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(data),
    });
    const answer = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(refusalText(answer, res.status));
    return answer;
  };

  // `done` uses what was created and returns the field to work on next; it gets the focus once the
  // dialog has closed (the dialog hands focus back to its button first).
  const quickAdd = (modalId, formId, firstField, send, done) => {
    const modal = $(modalId);
    const quick = $(formId);
    const error = quick.querySelector('.pn-modal-error');
    let next = null;
    modal.addEventListener('shown.bs.modal', () => $(firstField).focus());
    modal.addEventListener('hidden.bs.modal', () => {
      quick.reset();
      error.classList.add('d-none');
      const target = next;
      next = null;
      if (target) setTimeout(() => { target.focus(); target.select?.(); }, 0);
    });
    quick.addEventListener('submit', async (event) => {
      event.preventDefault();
      error.classList.add('d-none');
      try {
        const made = await send();
        next = done(made);
        window.bootstrap.Modal.getOrCreateInstance(modal).hide();
      } catch (e) {
        error.textContent = e.message;
        error.classList.remove('d-none');
      }
    });
  };

  quickAdd('pn-supplier-modal', 'pn-supplier-form', 'pn-sup-name',
    () => postJson('/api/parties/create', { type: 'S', name: $('pn-sup-name').value, phone: $('pn-sup-phone').value }),
    (party) => {
      const select = $('pn-supplier');
      select.add(new Option(`${party.name} (${party.code})`, String(party.id)));
      select.value = String(party.id);
      return search;
    });

  if ($('pn-item-modal') && $('pn-item-add')) {
    quickAdd('pn-item-modal', 'pn-item-form', 'pn-item-name',
      () => postJson('/api/items/create', {
        name: $('pn-item-name').value, uom: $('pn-item-uom').value, barcode: $('pn-item-barcode').value,
      }),
      (item) => addItem(item));
  }

  quickAdd('pn-wh-modal', 'pn-wh-form', 'pn-wh-name',
    () => postJson('/api/warehouses/create', { code: $('pn-wh-code').value, name: $('pn-wh-name').value }),
    (wh) => {
      defaultWh.add(new Option(`${wh.name} (${wh.code})`, String(wh.id)));
      defaultWh.value = String(wh.id);
      const templateSelect = lineTemplate.content.querySelector('.pn-line-wh');
      templateSelect.add(new Option(wh.code, String(wh.id)));
      for (const select of body.querySelectorAll('.pn-line-wh')) select.add(new Option(wh.code, String(wh.id)));
      return search;
    });

  // ---- Editing: the purchase as it was -------------------------------------------------------
  if (editing) {
    $('pn-supplier').value = String(editing.supplier_id);
    $('pn-date').value = editing.doc_date;
    const known = [...currency.options].some((o) => o.value === editing.currency && o.value !== 'OTHER');
    currency.value = known ? editing.currency : 'OTHER';
    if (!known) code.value = editing.currency;
    rate.value = String(editing.fx_rate);
    $('pn-notes').value = editing.notes || '';
    for (const line of editing.lines) {
      addLine({ id: line.item_id, code: line.item_code, name: line.item_name, uom: line.uom },
        { qty: line.qty, cost: line.unit_cost, warehouseId: line.warehouse_id });
    }
  }
  syncCurrency();
  if (editing && editing.pay_account_id && editing.paid_tmt > 0) {
    account.value = String(editing.pay_account_id);
    paid.disabled = false;
    paid.value = String(editing.paid_tmt);
    paidFollowsTotal = Math.abs(editing.paid_tmt - totalPrimary) < 1e-9;
  }
  syncAccount();
  search.focus();
}
