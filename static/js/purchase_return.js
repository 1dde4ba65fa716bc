// The new purchase-return screen, made for the keyboard and a barcode scanner: pick the supplier,
// scan or type in the item field and press Enter; the same item again adds 1 to its line. Tab walks
// quantity and warehouse, Enter in a line goes back to the item field, Ctrl+Enter posts the return.
// The settlement is a reduction of what is owed to the supplier, or money received into an account.
import { qty as qtyText } from './money.js';
import { itemPicker, numberOf, postJson, refusalText } from './stock_lines.js';

const form = document.getElementById('pr-form');
if (form) purchaseReturnScreen(form);

function purchaseReturnScreen(form) {
  const $ = (id) => document.getElementById(id);
  const body = form.querySelector('#pr-lines tbody');
  const lineTemplate = $('pr-line-tpl');
  const supplier = $('pr-supplier');
  const defaultWh = $('pr-wh');
  const search = $('pr-search');
  const account = $('pr-account');
  const saveButton = $('pr-save');
  const errorBox = $('pr-error');
  const texts = form.dataset;

  const showError = (text) => {
    errorBox.textContent = text || '';
    errorBox.classList.toggle('d-none', !text);
    if (text) errorBox.scrollIntoView({ block: 'nearest' });
  };

  const method = () => form.querySelector('input[name="refund_method"]:checked')?.value || 'ap';
  // The account matters only when money comes back.
  const followMethod = () => {
    account.disabled = method() !== 'cash';
  };
  for (const radio of form.querySelectorAll('input[name="refund_method"]')) radio.addEventListener('change', followMethod);

  const rows = () => [...body.querySelectorAll('.pr-line')];
  const totals = () => {
    let sum = 0;
    for (const row of rows()) sum += numberOf(row.querySelector('.pr-qty')) ?? 0;
    $('pr-count').textContent = String(rows().length);
    $('pr-total').textContent = qtyText(sum);
  };

  const backToSearch = () => { search.focus(); search.select(); };

  const addLine = (item) => {
    const row = lineTemplate.content.firstElementChild.cloneNode(true);
    row.dataset.itemId = String(item.id);
    row.querySelector('.pr-code').textContent = item.code || '';
    row.querySelector('.pr-name').textContent = item.name || '';
    row.querySelector('.pr-uom').textContent = item.uom || '';
    row.querySelector('.pr-have').textContent = qtyText(item.qty ?? 0);
    row.querySelector('.pr-line-wh').value = defaultWh.value;
    const input = row.querySelector('.pr-qty');
    input.value = '0';
    input.addEventListener('input', totals);
    input.addEventListener('focus', () => input.select());
    for (const field of row.querySelectorAll('input, select')) {
      field.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
          event.preventDefault();
          backToSearch();
        }
      });
    }
    row.querySelector('.pr-remove').addEventListener('click', () => {
      row.remove();
      totals();
      backToSearch();
    });
    body.append(row);
    return row;
  };

  // One line per item and warehouse: a second scan adds 1 to the line it already has.
  const addItem = (item) => {
    const row = rows().find((r) => r.dataset.itemId === String(item.id)
      && r.querySelector('.pr-line-wh').value === defaultWh.value) ?? addLine(item);
    const input = row.querySelector('.pr-qty');
    input.value = String((numberOf(input) ?? 0) + 1);
    totals();
    showError('');
    input.focus();
  };

  itemPicker({
    search,
    results: $('pr-results'),
    noItems: texts.noItems,
    warehouse: () => defaultWh.value,
    pick: addItem,
  });

  let saving = false;
  const save = async () => {
    if (saving) return;
    if (method() === 'cash' && !account.value) {
      showError(texts.errAccount);
      account.focus();
      return;
    }
    saving = true;
    saveButton.disabled = true;
    showError('');
    try {
      const answer = await postJson('/returns/purchase/save', {
        supplier_id: supplier.value ? Number(supplier.value) : null,
        warehouse_id: defaultWh.value ? Number(defaultWh.value) : null,
        refund_method: method(),
        refund_account_id: method() === 'cash' && account.value ? Number(account.value) : null,
        notes: $('pr-notes').value,
        // What was typed goes as typed: the server names a field it cannot read.
        lines: rows().map((row) => ({
          item_id: Number(row.dataset.itemId),
          warehouse_id: Number(row.querySelector('.pr-line-wh').value),
          qty: numberOf(row.querySelector('.pr-qty')) ?? row.querySelector('.pr-qty').value,
        })),
      });
      window.location.assign(answer.detail_url);
      return;
    } catch (e) {
      showError(refusalText(e, texts));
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
  // Picking the supplier leads on to the items.
  supplier.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey && supplier.value) {
      event.preventDefault();
      backToSearch();
    }
  });

  followMethod();
  totals();
  supplier.focus();
}
