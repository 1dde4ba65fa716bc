// Transfer requests: the new-request screen, and the send and receive screens of a request's page.
// Both are made for the keyboard and a barcode scanner: scan or type in the item field and press
// Enter; the same item again adds 1 to its line. Ctrl+Enter submits.
import { qty as qtyText } from './money.js';
import { itemPicker, numberOf, postJson } from './stock_lines.js';

const newForm = document.getElementById('rn-form');
if (newForm) newRequestScreen(newForm);
const scanForm = document.getElementById('rs-form');
if (scanForm) scanScreen(scanForm);

function errorBoxOf(box) {
  return (content) => {
    box.replaceChildren();
    box.classList.toggle('d-none', !content);
    if (!content) return;
    if (typeof content === 'string') box.textContent = content;
    else box.append(...content);
    box.scrollIntoView({ block: 'nearest' });
  };
}

// The "stock_short" refusals of a transfer (shortages) and of a write-off count (capped lines).
function shortageList(detail, texts) {
  const intro = document.createElement('div');
  intro.textContent = texts.errStockShort;
  const list = document.createElement('ul');
  list.className = 'mb-0';
  for (const s of detail.shortages || []) {
    const li = document.createElement('li');
    li.textContent = `${s.item_code} ${s.item_name}: ${texts.need.replace('{need}', qtyText(s.need)).replace('{have}', qtyText(s.have))}`;
    list.append(li);
  }
  return [intro, list];
}

function onCtrlEnter(run) {
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    }
  });
}

function newRequestScreen(form) {
  const $ = (id) => document.getElementById(id);
  const body = form.querySelector('#rn-lines tbody');
  const lineTemplate = $('rn-line-tpl');
  const search = $('rn-search');
  const from = $('rn-from');
  const to = $('rn-to');
  const saveButton = $('rn-save');
  const showError = errorBoxOf($('rn-error'));
  const texts = form.dataset;
  const rows = () => [...body.querySelectorAll('.rn-line')];
  const backToSearch = () => { search.focus(); search.select(); };

  const addLine = (item) => {
    const row = lineTemplate.content.firstElementChild.cloneNode(true);
    row.dataset.itemId = String(item.id);
    row.querySelector('.rn-code').textContent = item.code || '';
    row.querySelector('.rn-name').textContent = item.name || '';
    row.querySelector('.rn-uom').textContent = item.uom || '';
    const input = row.querySelector('.rn-qty');
    input.value = '0';
    input.addEventListener('focus', () => input.select());
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        backToSearch();
      }
    });
    row.querySelector('.rn-remove').addEventListener('click', () => {
      row.remove();
      backToSearch();
    });
    body.append(row);
    return row;
  };

  // One line per item: a second scan adds to the line it already has.
  const addItem = (item, qty = 1) => {
    const row = rows().find((r) => r.dataset.itemId === String(item.id)) ?? addLine(item);
    const input = row.querySelector('.rn-qty');
    input.value = String((numberOf(input) ?? 0) + qty);
    showError('');
    search.focus();
  };

  itemPicker({
    search,
    results: $('rn-results'),
    noItems: texts.noItems,
    warehouse: () => from.selectedOptions[0]?.dataset.wh || 0,
    pick: (item) => addItem(item),
  });

  if (texts.prefill) {
    const item = JSON.parse(texts.prefill);
    addItem(item, Number(item.qty) || 1);
  }

  let saving = false;
  const save = async () => {
    if (saving) return;
    saving = true;
    saveButton.disabled = true;
    showError('');
    try {
      const answer = await postJson('/transfers/requests/save', {
        from_store_id: from.value ? Number(from.value) : null,
        to_store_id: to.value ? Number(to.value) : null,
        notes: $('rn-notes').value,
        lines: rows().map((row) => ({
          item_id: Number(row.dataset.itemId),
          qty_requested: numberOf(row.querySelector('.rn-qty')) ?? row.querySelector('.rn-qty').value,
        })),
      });
      window.location.assign(answer.redirect);
      return;
    } catch (e) {
      showError(e.message);
    }
    saving = false;
    saveButton.disabled = false;
  };

  form.addEventListener('change', () => showError(''));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    save();
  });
  onCtrlEnter(save);
}

function scanScreen(form) {
  const $ = (id) => document.getElementById(id);
  const search = $('rs-search');
  const submit = $('rs-submit');
  const showError = errorBoxOf($('rs-error'));
  const texts = form.dataset;
  const sending = texts.mode === 'send';
  const field = sending ? 'qty_sent' : 'qty_received';
  const rows = [...form.querySelectorAll('.rs-line')];
  const rowOf = (id) => rows.find((r) => r.dataset.itemId === String(id));

  const bump = (row) => {
    const input = row.querySelector('.rs-qty');
    input.value = String((numberOf(input) ?? 0) + 1);
    row.classList.add('table-success');
    showError('');
  };

  // The request's own codes and barcodes are known here; anything else is asked of the item search.
  itemPicker({
    search,
    results: $('rs-results'),
    noItems: texts.noItems,
    warehouse: () => texts.wh || 0,
    pick: (item) => {
      const row = rowOf(item.id);
      if (row) bump(row);
      else showError(texts.notOn);
      search.focus();
    },
  });
  search.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.ctrlKey || event.metaKey) return;
    const typed = search.value.trim().toLowerCase();
    const row = rows.find((r) => typed && (r.dataset.code.toLowerCase() === typed || r.dataset.barcode.toLowerCase() === typed));
    if (!row) return;
    event.stopImmediatePropagation();
    event.preventDefault();
    search.value = '';
    bump(row);
  }, { capture: true });

  let busy = false;
  const run = async () => {
    if (busy) return;
    const lines = rows.map((row) => ({
      item_id: Number(row.dataset.itemId),
      [field]: numberOf(row.querySelector('.rs-qty')) ?? row.querySelector('.rs-qty').value,
    }));
    const over = rows.some((row) => (numberOf(row.querySelector('.rs-qty')) ?? 0) > Number(row.dataset.expected) + 1e-9);
    if (sending && over && !window.confirm(texts.overSend)) return;
    busy = true;
    submit.disabled = true;
    showError('');
    try {
      const answer = await postJson(texts.url, { lines });
      window.location.assign(answer.redirect);
      return;
    } catch (e) {
      // Every other refusal comes with its reason in the reader's language.
      showError(e.detail?.code === 'stock_short' && e.detail.shortages ? shortageList(e.detail, texts) : e.message);
    }
    busy = false;
    submit.disabled = false;
  };
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    run();
  });
  onCtrlEnter(run);
}
