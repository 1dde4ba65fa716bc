// The new-transfer screen, made for the keyboard and a barcode scanner: scan or type in the item
// field and press Enter; the same item again adds 1 to its line (one line per item). Tab reaches the
// quantities, Enter in a quantity goes back to the item field, Ctrl+Enter saves.
import { qty as qtyText } from './money.js';
import { itemPicker, numberOf, postJson, refusalText } from './stock_lines.js';

const form = document.getElementById('tn-form');
if (form) transferScreen(form);

function transferScreen(form) {
  const $ = (id) => document.getElementById(id);
  const body = form.querySelector('#tn-lines tbody');
  const lineTemplate = $('tn-line-tpl');
  const search = $('tn-search');
  const from = $('tn-from');
  const to = $('tn-to');
  const saveButton = $('tn-save');
  const errorBox = $('tn-error');
  const texts = form.dataset;

  // A sensible start: another warehouse than the source as the destination.
  if (to.options.length > 1 && to.value === from.value) to.selectedIndex = from.selectedIndex === 0 ? 1 : 0;

  const showError = (text) => {
    errorBox.replaceChildren();
    errorBox.classList.toggle('d-none', !text);
    if (!text) return;
    if (typeof text === 'string') errorBox.textContent = text;
    else errorBox.append(...text);
    errorBox.scrollIntoView({ block: 'nearest' });
  };

  const rows = () => [...body.querySelectorAll('.tn-line')];
  const totals = () => {
    let sum = 0;
    for (const row of rows()) sum += numberOf(row.querySelector('.tn-qty')) ?? 0;
    $('tn-count').textContent = String(rows().length);
    $('tn-total').textContent = qtyText(sum);
  };

  const backToSearch = () => { search.focus(); search.select(); };

  const addLine = (item) => {
    const row = lineTemplate.content.firstElementChild.cloneNode(true);
    row.dataset.itemId = String(item.id);
    row.dataset.code = item.code || '';
    row.querySelector('.tn-code').textContent = item.code || '';
    row.querySelector('.tn-name').textContent = item.name || '';
    row.querySelector('.tn-uom').textContent = item.uom || '';
    row.querySelector('.tn-have').textContent = qtyText(item.qty ?? 0);
    const input = row.querySelector('.tn-qty');
    input.value = '0';
    input.addEventListener('input', totals);
    input.addEventListener('focus', () => input.select());
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        backToSearch();
      }
    });
    row.querySelector('.tn-remove').addEventListener('click', () => {
      row.remove();
      totals();
      backToSearch();
    });
    body.append(row);
    return row;
  };

  // One line per item: a second scan adds 1 to the line it already has.
  const addItem = (item) => {
    const row = rows().find((r) => r.dataset.itemId === String(item.id)) ?? addLine(item);
    const input = row.querySelector('.tn-qty');
    input.value = String((numberOf(input) ?? 0) + 1);
    totals();
    showError('');
    search.focus();
  };

  const picker = itemPicker({
    search,
    results: $('tn-results'),
    noItems: texts.noItems,
    warehouse: () => from.value,
    pick: addItem,
  });

  // The stock column follows the source warehouse.
  from.addEventListener('change', async () => {
    for (const row of rows()) {
      try {
        const [item] = await picker.lookup({ barcode: row.dataset.code });
        row.querySelector('.tn-have').textContent = qtyText(item?.qty ?? 0);
      } catch {
        // The figure stays as it was.
      }
    }
  });

  const shortageList = (detail) => {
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
  };

  let saving = false;
  const save = async () => {
    if (saving) return;
    saving = true;
    saveButton.disabled = true;
    showError('');
    try {
      const answer = await postJson('/transfers/save', {
        from_wh_id: Number(from.value),
        to_wh_id: Number(to.value),
        notes: $('tn-notes').value,
        lines: rows().map((row) => ({
          item_id: Number(row.dataset.itemId),
          qty: numberOf(row.querySelector('.tn-qty')) ?? row.querySelector('.tn-qty').value,
        })),
      });
      window.location.assign(answer.redirect);
      return;
    } catch (e) {
      showError(e.detail?.code === 'stock_short' ? shortageList(e.detail) : refusalText(e, texts));
    }
    saving = false;
    saveButton.disabled = false;
  };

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
  totals();
  search.focus();
}
