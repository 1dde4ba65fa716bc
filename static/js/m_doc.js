// The lines of a phone document (a sale's cart, a purchase's items): one card per item with its
// quantity and price fields, a remove button, and the running total. Scanning an item again adds one.
import { amountInput, cents, money, qty as qtyText, round2 } from './money.js';

// "12,5" as typed on a phone keypad reads as 12.5; blank or anything else is NaN.
export function readNumber(text) {
  const s = String(text ?? '').trim().replace(',', '.');
  return /^-?\d*\.?\d+$|^-?\d+\.$/.test(s) ? Number(s) : NaN;
}

// Shows `message` in `el` (an alert), or hides it when empty; `link` adds an anchor after the text.
export function notice(el, message, link) {
  el.replaceChildren();
  el.classList.toggle('d-none', !message);
  if (!message) return;
  el.append(document.createTextNode(message));
  if (link) {
    const a = document.createElement('a');
    a.href = link.href;
    a.className = 'alert-link ms-1';
    a.textContent = link.text;
    el.append(a);
  }
}

export function docLines({ list, empty, totalEl, t, priceLabel, onChange = () => {} }) {
  const lines = [];
  let nextKey = 1;

  const lineTotal = (l) => round2((Number.isFinite(l.qty) ? l.qty : 0) * (Number.isFinite(l.price) ? l.price : 0));
  const total = () => lines.reduce((sum, l) => sum + cents(lineTotal(l)), 0) / 100;

  const refreshTotals = () => {
    totalEl.textContent = money(total());
    onChange(total());
  };

  const field = (id, label, value, onInput) => {
    const col = document.createElement('div');
    col.className = 'col';
    const lab = document.createElement('label');
    lab.className = 'form-label small text-secondary mb-0';
    lab.htmlFor = id;
    lab.textContent = label;
    const input = document.createElement('input');
    input.id = id;
    input.className = 'form-control text-end font-monospace';
    input.inputMode = 'decimal';
    input.autocomplete = 'off';
    input.value = value;
    input.addEventListener('input', () => onInput(readNumber(input.value), input));
    col.append(lab, input);
    return col;
  };

  const card = (l) => {
    const li = document.createElement('li');
    li.className = 'card qb-card';
    li.dataset.itemId = String(l.item.id);
    const body = document.createElement('div');
    body.className = 'card-body p-2';
    const top = document.createElement('div');
    top.className = 'd-flex align-items-start gap-2 mb-1';
    const title = document.createElement('div');
    title.className = 'flex-grow-1 text-break';
    const name = document.createElement('div');
    name.className = 'fw-semibold';
    name.textContent = l.item.name;
    const code = document.createElement('div');
    code.className = 'small text-secondary font-monospace';
    code.textContent = l.item.code;
    title.append(name, code);
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'btn btn-outline-danger btn-sm';
    remove.setAttribute('aria-label', `${t.tRemove}: ${l.item.name}`);
    remove.innerHTML = '<i class="bi bi-trash" aria-hidden="true"></i>';
    remove.addEventListener('click', () => {
      lines.splice(lines.indexOf(l), 1);
      render();
    });
    top.append(title, remove);

    const row = document.createElement('div');
    row.className = 'row g-2 align-items-end';
    const amount = document.createElement('div');
    amount.className = 'col-auto text-end font-monospace pb-2 qb-m-line-total';
    amount.textContent = money(lineTotal(l));
    const changed = (key) => (value, input) => {
      l[key] = value;
      input.classList.toggle('is-invalid', !Number.isFinite(value) || value < 0 || (key === 'qty' && value <= 0));
      amount.textContent = money(lineTotal(l));
      refreshTotals();
    };
    row.append(field(`m-qty-${l.key}`, t.tQty, qtyText(l.qty), changed('qty')),
      field(`m-price-${l.key}`, priceLabel, amountInput(l.price), changed('price')), amount);
    body.append(top, row);
    li.append(body);
    return li;
  };

  const render = () => {
    list.replaceChildren(...lines.map(card));
    empty.classList.toggle('d-none', lines.length > 0);
    refreshTotals();
  };

  return {
    lines,
    total,
    // Adds the item, or one more of it when it is already there.
    add(item, price) {
      const same = lines.find((l) => l.item.id === item.id);
      if (same && Number.isFinite(same.qty)) same.qty += 1;
      else if (!same) lines.push({ key: nextKey++, item, qty: 1, price: Number(price) || 0 });
      render();
    },
    clear() {
      lines.length = 0;
      render();
    },
    // The first line whose quantity or price cannot be sent: 'qty' or 'price', else null.
    invalid() {
      for (const l of lines) {
        if (!Number.isFinite(l.qty) || l.qty <= 0) return 'qty';
        if (!Number.isFinite(l.price) || l.price < 0) return 'price';
      }
      return null;
    },
    render,
  };
}
