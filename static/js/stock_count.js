// The counting screen, made for a barcode scanner: every scan (the code, then Enter) adds 1 to the
// item's counted quantity and leaves the cursor in the item field for the next one; a typed code and
// Enter does the same. Tab reaches the counted quantities to type a figure. "Load all items in stock"
// lists every item the warehouse holds at 0 counted (a full count), keeping what was counted already.
// Ctrl+Enter saves the draft; completing saves it first, then books the differences.
import { money, qty as qtyText } from './money.js';
import { itemPicker, numberOf, postJson, refusalText } from './stock_lines.js';

const form = document.getElementById('cn-form');
if (form) countScreen(form);

function countScreen(form) {
  const $ = (id) => document.getElementById(id);
  const body = form.querySelector('#cn-lines tbody');
  const lineTemplate = $('cn-line-tpl');
  const search = $('cn-search');
  const warehouse = $('cn-wh');
  const errorBox = $('cn-error');
  const buttons = [$('cn-save'), $('cn-complete'), $('cn-load-all')];
  const texts = form.dataset;
  const draft = texts.draft ? JSON.parse(texts.draft) : null;
  let cid = draft ? draft.cid : null;

  const showError = (text) => {
    errorBox.textContent = text || '';
    errorBox.classList.toggle('d-none', !text);
    if (text) errorBox.scrollIntoView({ block: 'nearest' });
  };

  const rows = () => [...body.querySelectorAll('.cn-line')];

  const refresh = (row) => {
    const counted = numberOf(row.querySelector('.cn-qty'));
    const book = Number(row.dataset.book);
    const variance = counted === null ? null : counted - book;
    const cell = row.querySelector('.cn-variance');
    cell.textContent = variance === null ? '' : qtyText(variance);
    cell.classList.toggle('text-danger', variance !== null && variance < -1e-9);
    cell.classList.toggle('text-success', variance !== null && variance > 1e-9);
    const cost = row.dataset.cost === '' ? null : Number(row.dataset.cost);
    row.querySelector('.cn-value').textContent = variance === null || cost === null ? '' : money(variance * cost);
    return variance === null || cost === null ? 0 : variance * cost;
  };

  const totals = () => {
    let net = 0;
    for (const row of rows()) net += refresh(row);
    $('cn-count').textContent = String(rows().length);
    $('cn-net').textContent = money(net);
  };

  const backToSearch = () => { search.focus(); search.select(); };

  // `item`: {id, code, name, uom}; `book` the book quantity shown (frozen by the server at the first
  // save); `cost` a unit cost when known.
  const addLine = (item, { book = 0, counted = 0, cost = null } = {}) => {
    const row = lineTemplate.content.firstElementChild.cloneNode(true);
    row.dataset.itemId = String(item.id);
    row.dataset.code = item.code || '';
    row.dataset.book = String(book);
    row.dataset.cost = cost === null || cost === undefined ? '' : String(cost);
    row.querySelector('.cn-code').textContent = item.code || '';
    row.querySelector('.cn-name').textContent = item.name || '';
    row.querySelector('.cn-uom').textContent = item.uom || '';
    row.querySelector('.cn-book').textContent = qtyText(book);
    const input = row.querySelector('.cn-qty');
    input.value = String(counted);
    input.addEventListener('input', totals);
    input.addEventListener('focus', () => input.select());
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        backToSearch();
      }
    });
    row.querySelector('.cn-remove').addEventListener('click', () => {
      row.remove();
      totals();
      backToSearch();
    });
    body.append(row);
    return row;
  };

  const lineOf = (itemId) => rows().find((r) => r.dataset.itemId === String(itemId));

  // One line per item: each scan adds 1 to it.
  const countOne = (item) => {
    const row = lineOf(item.id) ?? addLine(item, { book: item.qty ?? 0 });
    const input = row.querySelector('.cn-qty');
    input.value = String((numberOf(input) ?? 0) + 1);
    for (const r of rows()) r.classList.toggle('cn-hit', r === row);
    row.scrollIntoView({ block: 'nearest' });
    totals();
    showError('');
    search.focus();
  };

  const picker = itemPicker({
    search, results: $('cn-results'), noItems: texts.noItems, warehouse: () => warehouse.value, pick: countOne,
  });

  // Before the first save the book column follows the chosen warehouse (a draft keeps its own).
  warehouse.addEventListener('change', async () => {
    for (const row of rows()) {
      try {
        const [item] = await picker.lookup({ barcode: row.dataset.code });
        row.dataset.book = String(item?.qty ?? 0);
        row.dataset.cost = '';
        row.querySelector('.cn-book').textContent = qtyText(item?.qty ?? 0);
      } catch {
        // The figure stays as it was.
      }
    }
    totals();
  });

  $('cn-load-all').addEventListener('click', async () => {
    if (!window.confirm(texts.loadAllConfirm)) return;
    try {
      const res = await fetch(`/api/warehouse-stock?wh=${encodeURIComponent(warehouse.value)}`, {
        headers: { Accept: 'application/json' },
      });
      const answer = await res.json().catch(() => ({}));
      if (!res.ok) throw new Error(typeof answer.detail === 'string' ? answer.detail : `${res.status}`);
      for (const item of answer) {
        const row = lineOf(item.id);
        if (row) {
          if (row.dataset.cost === '') row.dataset.cost = String(item.cost_tmt);
          continue;
        }
        addLine(item, { book: item.book, counted: 0, cost: item.cost_tmt });
      }
      totals();
      backToSearch();
    } catch (e) {
      showError(e.message);
    }
  });

  const payload = () => ({
    warehouse_id: Number(warehouse.value),
    cid,
    notes: $('cn-notes').value,
    lines: rows().map((row) => ({
      item_id: Number(row.dataset.itemId),
      counted_qty: numberOf(row.querySelector('.cn-qty')) ?? row.querySelector('.cn-qty').value,
    })),
  });

  let busy = false;
  const run = async (work) => {
    if (busy) return;
    busy = true;
    for (const b of buttons) b.disabled = true;
    showError('');
    try {
      if (await work()) return;
    } catch (e) {
      showError(refusalText(e, texts));
    }
    busy = false;
    for (const b of buttons) b.disabled = false;
  };

  const saveDraft = () => run(async () => {
    const answer = await postJson('/stock-counts/save', payload());
    window.location.assign(answer.redirect);
    return true;
  });

  const complete = () => {
    if (!rows().length) {
      showError(texts.errNoLines);
      return;
    }
    if (!window.confirm(texts.completeConfirm)) return;
    run(async () => {
      const saved = await postJson('/stock-counts/save', payload());
      cid = saved.cid;
      const answer = await postJson(`/stock-counts/${cid}/complete`);
      if (!answer.capped || !answer.capped.length) {
        window.location.assign(answer.redirect);
        return true;
      }
      // Shortages the lots could not cover were booked as far as they went: say which, then open the count.
      const list = $('cn-capped-list');
      list.replaceChildren();
      for (const c of answer.capped) {
        const li = document.createElement('li');
        li.textContent = `${c.item_code} ${c.item_name}: ${texts.requested} ${qtyText(c.requested)}, ${texts.taken} ${qtyText(c.capped)}`;
        list.append(li);
      }
      $('cn-capped-open').href = answer.redirect;
      $('cn-capped').classList.remove('d-none');
      $('cn-capped-open').focus();
      return true;
    });
  };

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    saveDraft();
  });
  $('cn-complete').addEventListener('click', complete);
  form.addEventListener('change', () => showError(''));
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      saveDraft();
    }
  });

  if (draft) {
    // A draft's warehouse may have been deactivated since.
    const wh = String(draft.warehouse_id);
    if (![...warehouse.options].some((o) => o.value === wh)) warehouse.add(new Option(`#${wh}`, wh));
    warehouse.value = wh;
    for (const line of draft.lines) {
      addLine({ id: line.item_id, code: line.code, name: line.name, uom: line.uom },
        { book: line.book_qty, counted: line.counted_qty, cost: line.unit_cost_tmt });
    }
  }
  totals();
  search.focus();
}
