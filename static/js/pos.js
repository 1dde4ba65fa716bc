// The cashier's screen, made for the keyboard and a barcode scanner. The search field holds the
// focus: a scanner types the code and Enter, which adds the item; typing a name lists matches
// (arrows pick, Enter adds); "3*" before a scan sells three. With the search field empty, + and −
// change the selected line, Delete removes it and the arrows move between lines. F12 or
// Ctrl+Enter completes the sale: one request at a time, the button locked until the answer, and a
// posted cart can never be posted again. The cart is mirrored to the customer display.
import { amountInput, money, qty as qtyText, round2, roundQty } from './money.js';
import { refusalText } from './answer.js';
import { itemSearch } from './item_search.js';

const form = document.getElementById('pos-form');
if (form) till(form);
const paymentForm = document.getElementById('pcp-form');
if (paymentForm) customerPayment(paymentForm);

// The till's customer payment: what the customer owes, and what the amount typed will do to it.
function customerPayment(form) {
  const $ = (id) => document.getElementById(id);
  const customer = $('pcp-customer');
  const amount = $('pcp-amount');
  const account = $('pcp-account');
  const method = $('pcp-method');
  const update = () => {
    const opt = customer.options[customer.selectedIndex];
    const chosen = Boolean(customer.value);
    const balance = Number.parseFloat(opt?.dataset.balance) || 0;
    $('pcp-owes').classList.toggle('d-none', !(chosen && balance > 0.005));
    $('pcp-advance').classList.toggle('d-none', !(chosen && balance < -0.005));
    $('pcp-none').classList.toggle('d-none', !chosen || Math.abs(balance) > 0.005);
    $('pcp-owes-amount').textContent = money(balance);
    $('pcp-advance-amount').textContent = money(-balance);
    const paid = Number.parseFloat(amount.value);
    const paying = chosen && Number.isFinite(paid) && paid > 0;
    const clears = paying && balance > 0.005 && paid >= balance - 0.005;
    const extra = paying ? paid - Math.max(0, balance) : 0;
    $('pcp-effect').classList.toggle('d-none', !paying);
    $('pcp-will-clear').classList.toggle('d-none', !clears);
    $('pcp-will-advance').classList.toggle('d-none', !(paying && extra > 0.005));
    $('pcp-extra').textContent = money(Math.max(0, extra));
  };
  // The method follows the kind of account picked: a bank account takes a transfer, a card terminal a card.
  const syncMethod = () => {
    const kind = account.options[account.selectedIndex]?.dataset.kind;
    if (kind === 'cash' || kind === 'bank' || kind === 'card') method.value = kind;
  };
  customer.addEventListener('change', () => { update(); if (customer.value) amount.focus(); });
  amount.addEventListener('input', update);
  account.addEventListener('change', syncMethod);
  let sent = false;
  form.addEventListener('submit', (event) => {
    // One payment per press, however often Enter is hit.
    if (sent) event.preventDefault();
    sent = true;
    $('pcp-save').disabled = true;
  });
  // Coming back from a refusal page must leave the form usable again.
  window.addEventListener('pageshow', () => { sent = false; $('pcp-save').disabled = false; });
  syncMethod();
  update();
  if (customer.value) amount.focus();
}

function till(form) {
  const $ = (id) => document.getElementById(id);
  const body = $('pos-lines').querySelector('tbody');
  const lineTemplate = $('pos-line-tpl');
  const search = $('pos-search');
  const results = $('pos-results');
  const warehouse = $('pos-wh');
  const customer = $('pos-customer');
  const discountInput = $('pos-discount');
  const notes = $('pos-notes');
  const completeButton = $('pos-complete');
  const errorBox = $('pos-error');
  const multBadge = $('pos-mult');
  const t = form.dataset;
  const walkInId = form.dataset.walkIn;
  const fx = Number.parseFloat(form.dataset.fx) || 0;
  const editing = form.dataset.edit ? JSON.parse(form.dataset.edit) : null;
  const tenders = [...form.querySelectorAll('.pos-tender')].map((el) => ({
    el,
    method: el.dataset.method,
    account: el.querySelector('.pos-tender-account'),
    amount: el.querySelector('.pos-tender-amount'),
  }));
  const cashTender = tenders.find((x) => x.method === 'cash');
  // What the sale being edited left on the customer's account.
  const editDebt = (() => {
    if (!editing || editing.status === 'reversed') return 0;
    const sum = (editing.lines || []).reduce((acc, l) => acc + l.qty * l.unit_price - (l.discount || 0), 0);
    const paid = (editing.payments || []).reduce((acc, p) => acc + (p.method === 'credit' ? 0 : Number(p.amount) || 0), 0);
    return Math.max(0, sum - (editing.discount_total || 0) - paid);
  })();

  // A price in cents reads "12.50"; a finer one (1.115) is shown whole, never cut to cents.
  const priceText = (v) => (round2(v) === v ? amountInput(v) : String(v));
  // null for an empty field, NaN for something that is not a number.
  const fieldNumber = (input) => {
    const text = input.value.trim().replace(',', '.');
    if (text === '') return null;
    const v = Number(text);
    return Number.isFinite(v) ? v : Number.NaN;
  };

  // ---- Cart state ------------------------------------------------------------------------------
  const lines = [];  // {item, qty, price, priceEdited, discount, warehouseId, row}
  let selected = -1;
  let priceMode = 'retail';
  let multiplier = null;
  let posting = false;
  let posted = false;

  const priceOf = (item) => {
    const wholesale = Number(item.wholesale_tmt) || 0;
    const retail = Number(item.retail_tmt) || 0;
    return priceMode === 'wholesale' && wholesale > 0 ? wholesale : retail;
  };

  const warehouseLabel = (id) => {
    const opt = [...warehouse.options].find((o) => o.value === String(id));
    return opt ? opt.dataset.code || opt.textContent : `#${id}`;
  };

  const showError = (text) => {
    errorBox.textContent = text || '';
    errorBox.classList.toggle('d-none', !text);
  };

  // ---- Totals and tenders ------------------------------------------------------------------------
  let figures = { subtotal: 0, discount: 0, total: 0, payments: [], change: 0, unpaid: 0, invalid: null };

  const computeFigures = () => {
    let subtotal = 0;
    // The first thing that stops the sale, as the screen's own words (a data-t-* key of the form).
    let invalid = null;
    const refuse = (why) => { invalid = invalid || why; };
    for (const line of lines) {
      // in cents, line by line, as the server posts it
      const total = round2(line.qty * line.price - line.discount);
      if (!(line.qty > 0)) refuse('tErrQty');
      else if (!(line.price >= 0)) refuse('tErrPrice');
      else if (!(line.discount >= 0) || total < -1e-9) refuse('tErrLineDiscount');
      subtotal = round2(subtotal + total);
    }
    const docDiscount = fieldNumber(discountInput);
    if (docDiscount !== null && !(docDiscount >= 0)) refuse('tErrDiscount');
    const discount = docDiscount > 0 ? round2(docDiscount) : 0;
    const total = round2(subtotal - discount);
    if (total < -1e-9) refuse('tErrDiscount');

    let noncash = 0;
    const payments = [];
    for (const tender of tenders) {
      if (tender === cashTender) continue;
      const typedTender = fieldNumber(tender.amount);
      const v = typedTender > 0 ? round2(typedTender) : typedTender;
      tender.amount.classList.toggle('is-invalid', v !== null && !(v >= 0));
      if (v !== null && !(v >= 0)) refuse('tErrTender');
      if (v > 0) {
        noncash = round2(noncash + v);
        payments.push({ method: tender.method, account_id: Number(tender.account.value), amount: v });
      }
    }
    // For the walk-in customer an empty cash field means the rest is paid in cash, exactly; a named
    // customer who hands nothing over takes the goods on account.
    const typed = fieldNumber(cashTender.amount);
    cashTender.amount.classList.toggle('is-invalid', typed !== null && !(typed >= 0));
    if (typed !== null && !(typed >= 0)) refuse('tErrTender');
    const exactCash = typed === null && isWalkIn();
    const cashGiven = round2(typed === null ? (exactCash ? Math.max(0, total - noncash) : 0) : Math.max(0, typed));
    let cashKept;
    let change;
    if (round2(cashGiven + noncash) >= round2(total)) {
      // Paid in full: the till keeps exactly what is due, in cents, and gives the rest back.
      cashKept = round2(Math.min(cashGiven, Math.max(0, total - noncash)));
      if (cashGiven > 0 && cashKept < total - noncash) cashKept = round2(total - noncash);
      change = round2(Math.max(0, cashGiven - cashKept));
    } else {
      cashKept = cashGiven;
      change = 0;
    }
    if (cashKept > 1e-9) payments.unshift({ method: 'cash', account_id: Number(cashTender.account.value), amount: cashKept });
    const paid = round2(cashKept + noncash);
    const unpaid = round2(total - paid);
    figures = { subtotal, discount, total, payments, cashGiven, change, paid, unpaid, invalid, exactCash };
    return figures;
  };

  const selectedCustomer = () => customer.options[customer.selectedIndex];
  function isWalkIn() { return walkInId !== '' && walkInId !== undefined && customer.value === walkInId; }
  // "Cash (Main till)", as the receipt will name the tender.
  const tenderLabel = (p) => {
    const tender = tenders.find((x) => x.method === p.method);
    const opt = tender ? [...tender.account.options].find((o) => o.value === String(p.account_id)) : null;
    return `${tender?.el.dataset.label || p.method}${opt ? ` (${opt.textContent})` : ''}`;
  };

  const renderTotals = () => {
    const f = computeFigures();
    $('pos-subtotal').textContent = money(f.subtotal);
    $('pos-total').textContent = money(f.total);
    const total2 = $('pos-total2');
    if (total2 && fx > 0 && fx !== 1) {
      total2.textContent = money(f.total / fx);
      $('pos-total2-wrap').classList.remove('d-none');
    }
    $('pos-change').textContent = money(f.change);
    const owes = f.unpaid > 0.005;
    const advance = f.unpaid < -0.005;
    // Exactly what F12 sends: each tender with its account, then what goes on the customer's account.
    $('pos-post-rows').replaceChildren(...f.payments.map((p) => {
      const row = document.createElement('div');
      row.className = 'd-flex justify-content-between gap-2 pos-post-tender';
      row.dataset.method = p.method;
      const label = document.createElement('span');
      label.className = 'text-truncate';
      label.textContent = tenderLabel(p);
      const amount = document.createElement('span');
      amount.className = 'font-monospace';
      amount.textContent = money(p.amount);
      row.append(label, amount);
      return row;
    }));
    $('pos-short-wrap').classList.toggle('d-none', !owes);
    $('pos-short').textContent = money(f.unpaid);
    $('pos-change-wrap').classList.toggle('d-none', owes);
    $('pos-advance-wrap').classList.toggle('d-none', !advance);
    $('pos-advance').textContent = money(-f.unpaid);
    $('pos-post-none').classList.toggle('d-none', f.payments.length > 0 || owes || advance);
    $('pos-post').classList.toggle('d-none', !lines.length);
    discountInput.classList.toggle('is-invalid', f.invalid === 'tErrDiscount');

    const opt = selectedCustomer();
    let balance = Number.parseFloat(opt?.dataset.balance) || 0;
    // The sale being replaced gives its own debt back when the edit is posted.
    if (editing && String(editing.customer_id) === customer.value) balance -= editDebt;
    const limit = Number.parseFloat(opt?.dataset.limit) || 0;
    $('pos-balance').textContent = money(Number.parseFloat(opt?.dataset.balance) || 0);
    $('pos-limit').textContent = money(limit);
    $('pos-limit-wrap').classList.toggle('d-none', !(limit > 0));
    const newDebt = balance + Math.max(0, f.unpaid);
    const over = owes && limit > 0 && newDebt > limit + 0.005;
    $('pos-newdebt-wrap').classList.toggle('d-none', !over);
    $('pos-newdebt').textContent = money(newDebt);
    $('pos-newdebt-limit').textContent = money(limit);
    $('pos-count').textContent = String(lines.length);
    $('pos-empty').classList.toggle('d-none', lines.length > 0);
    scheduleDisplay();
    saveCart();
  };

  // ---- Lines -------------------------------------------------------------------------------------
  const selectLine = (index) => {
    selected = lines.length ? Math.max(0, Math.min(index, lines.length - 1)) : -1;
    lines.forEach((line, i) => line.row.classList.toggle('pos-selected', i === selected));
    if (selected >= 0) lines[selected].row.scrollIntoView({ block: 'nearest' });
  };

  const refreshLine = (line) => {
    const row = line.row;
    const total = round2(line.qty * line.price - line.discount);
    row.querySelector('.pos-line-total').textContent = money(total);
    row.querySelector('.pos-qty').classList.toggle('is-invalid', !(line.qty > 0));
    row.querySelector('.pos-price').classList.toggle('is-invalid', !(line.price >= 0));
    row.querySelector('.pos-line-discount').classList.toggle('is-invalid', !(line.discount >= 0) || total < -1e-9);
    const wh = row.querySelector('.pos-line-wh');
    const differs = String(line.warehouseId) !== warehouse.value;
    wh.textContent = warehouseLabel(line.warehouseId);
    wh.classList.toggle('d-none', !differs);
  };

  const numberLines = () => lines.forEach((line, i) => { line.row.querySelector('.pos-no').textContent = String(i + 1); });

  const backToSearch = () => { search.focus(); search.select(); };

  const setQty = (line, qty) => {
    line.qty = qty;
    line.row.querySelector('.pos-qty').value = String(roundQty(qty));
    refreshLine(line);
    renderTotals();
  };

  const removeLine = (line) => {
    const index = lines.indexOf(line);
    if (index < 0) return;
    lines.splice(index, 1);
    line.row.remove();
    numberLines();
    selectLine(Math.min(index, lines.length - 1));
    renderTotals();
  };

  const addLine = (item, { qty = 1, price = null, discount = 0, warehouseId = warehouse.value } = {}) => {
    const row = lineTemplate.content.firstElementChild.cloneNode(true);
    const line = {
      item,
      qty,
      price: price ?? priceOf(item),
      priceEdited: price !== null,
      discount,
      warehouseId: String(warehouseId || warehouse.value),
      row,
    };
    row.querySelector('.pos-name').textContent = item.name || '';
    row.querySelector('.pos-name').title = item.name || '';
    row.querySelector('.pos-code').textContent = item.code || '';
    row.querySelector('.pos-uom').textContent = item.uom || '';
    const qtyInput = row.querySelector('.pos-qty');
    const priceInput = row.querySelector('.pos-price');
    const discInput = row.querySelector('.pos-line-discount');
    qtyInput.value = String(qty);
    priceInput.value = priceText(line.price);
    discInput.value = discount ? String(discount) : '';
    qtyInput.addEventListener('input', () => { line.qty = fieldNumber(qtyInput) ?? 0; refreshLine(line); renderTotals(); });
    priceInput.addEventListener('input', () => {
      line.price = fieldNumber(priceInput) ?? 0;
      line.priceEdited = true;
      refreshLine(line);
      renderTotals();
    });
    discInput.addEventListener('input', () => { line.discount = fieldNumber(discInput) ?? 0; refreshLine(line); renderTotals(); });
    for (const input of [qtyInput, priceInput, discInput]) {
      // Typing replaces what a field holds, as on a till.
      input.addEventListener('focus', () => { input.select(); selectLine(lines.indexOf(line)); });
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
          event.preventDefault();
          backToSearch();
        }
      });
    }
    row.querySelector('.pos-minus').addEventListener('click', () => { if (line.qty > 1) setQty(line, line.qty - 1); });
    row.querySelector('.pos-plus').addEventListener('click', () => setQty(line, line.qty + 1));
    row.querySelector('.pos-remove').addEventListener('click', () => { removeLine(line); backToSearch(); });
    row.addEventListener('click', () => selectLine(lines.indexOf(line)));
    lines.push(line);
    body.append(row);
    numberLines();
    refreshLine(line);
    selectLine(lines.length - 1);
    renderTotals();
    return line;
  };

  // A second scan of the same item adds to its line.
  const addItem = (item) => {
    const qty = multiplier ?? 1;
    setMultiplier(null);
    showError('');
    const same = lines.find((l) => l.item.id === item.id && l.warehouseId === warehouse.value && !l.discount);
    if (same) {
      setQty(same, same.qty + qty);
      selectLine(lines.indexOf(same));
    } else {
      addLine(item, { qty });
    }
  };

  const setMultiplier = (value) => {
    multiplier = value;
    multBadge.textContent = value === null ? '' : `${qtyText(value)} ×`;
    multBadge.classList.toggle('d-none', value === null);
  };

  // ---- Item search -------------------------------------------------------------------------------
  const pick = (item) => {
    finder.clear();
    addItem(item);
    search.focus();
  };
  const finder = itemSearch({
    input: search,
    results,
    params: () => ({ wh: warehouse.value }),
    noItems: t.tNoItems,
    delay: 90,
    onPick: pick,
    describe: (item, active) => {
      const stock = document.createElement('span');
      const qty = Number(item.qty) || 0;
      stock.textContent = Number(item.is_service) ? '∞' : `${qtyText(qty)} ${item.uom || ''}`;
      if (!Number(item.is_service) && qty <= 0 && !active) stock.className = 'text-danger';
      const price = document.createElement('span');
      price.className = 'fw-semibold';
      price.textContent = money(priceOf(item));
      return [stock, price];
    },
  });
  const clearSearch = finder.clear;

  // Enter: the line the cashier chose with the arrows; otherwise an exact barcode or code first (a
  // scanner), then the highlighted match of the typed text. The field clears at once so the next
  // scan can start while this one is looked up; items join the cart in the order they were scanned.
  let queue = Promise.resolve();
  const enter = () => {
    const query = search.value.trim();
    if (!query) return;
    finder.stopTimer();
    const fromList = finder.current();
    if (finder.state.moved && fromList) {
      pick(fromList);
      return;
    }
    clearSearch();
    const exact = finder.lookup({ barcode: query });
    exact.catch(() => {});
    queue = queue.then(async () => {
      try {
        const items = await exact;
        if (items.length) return addItem(items[0]);
        if (fromList) return addItem(fromList);
        // Typed faster than the list appeared: show the matches and let the cashier choose.
        if (!search.value) {
          search.value = query;
          if (await finder.run(query) && !finder.state.found.length) showError(`${t.tNoItems}: ${query}`);
        }
      } catch {
        showError(`${t.tNoItems}: ${query}`);
      }
      return undefined;
    });
  };

  search.addEventListener('keydown', (event) => {
    const empty = search.value.trim() === '';
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      if (!finder.move(step) && empty && lines.length) selectLine(selected < 0 ? lines.length - 1 : selected + step);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      clearSearch();
      setMultiplier(null);
    } else if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      enter();
    } else if (event.key === '*' && /^\d+([.,]\d+)?$/.test(search.value.trim())) {
      event.preventDefault();
      const n = Number(search.value.trim().replace(',', '.'));
      clearSearch();
      setMultiplier(n > 0 ? n : null);
    } else if (empty && selected >= 0 && (event.key === '+' || event.key === '-')) {
      event.preventDefault();
      const line = lines[selected];
      if (event.key === '+') setQty(line, line.qty + 1);
      else if (line.qty > 1) setQty(line, line.qty - 1);
    } else if (empty && selected >= 0 && event.key === 'Delete') {
      event.preventDefault();
      removeLine(lines[selected]);
    }
  });

  // ---- Price mode, warehouse, customer -----------------------------------------------------------
  const setPriceMode = (mode) => {
    priceMode = mode;
    $(`pos-mode-${mode}`).checked = true;
    for (const line of lines) {
      if (line.priceEdited) continue;
      line.price = priceOf(line.item);
      line.row.querySelector('.pos-price').value = priceText(line.price);
      refreshLine(line);
    }
    if (finder.state.found.length) finder.render();
    renderTotals();
  };
  for (const radio of form.querySelectorAll('input[name="pos-mode"]')) {
    radio.addEventListener('change', () => { setPriceMode(radio.value); backToSearch(); });
  }

  // "Sell from" moves the whole cart: the cashier picks the warehouse the goods leave.
  warehouse.addEventListener('change', () => {
    for (const line of lines) {
      line.warehouseId = warehouse.value;
      refreshLine(line);
    }
    clearSearch();
    renderTotals();
  });
  customer.addEventListener('change', renderTotals);
  discountInput.addEventListener('input', renderTotals);
  for (const tender of tenders) {
    tender.amount.addEventListener('input', renderTotals);
    tender.amount.addEventListener('focus', () => tender.amount.select());
    tender.account.addEventListener('change', renderTotals);
    // The account that matches the tender's kind is the natural default.
    const kinds = tender.method === 'cash' ? ['cash'] : tender.method === 'card' ? ['card', 'bank'] : ['bank', 'card'];
    const match = kinds.map((k) => [...tender.account.options].find((o) => o.dataset.kind === k)).find(Boolean);
    if (match) tender.account.value = match.value;
    if (!tender.account.options.length) tender.el.classList.add('d-none');
  }
  for (const input of [discountInput, notes, ...tenders.map((x) => x.amount)]) {
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        backToSearch();
      }
    });
  }

  // ---- Customer quick-add ------------------------------------------------------------------------
  const customerModal = $('pos-customer-modal');
  customerModal.addEventListener('shown.bs.modal', () => $('pos-cust-name').focus());
  customerModal.addEventListener('hidden.bs.modal', backToSearch);
  $('pos-customer-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const errorEl = $('pos-cust-error');
    errorEl.classList.add('d-none');
    try {
      const res = await fetch('/api/parties/create', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify({ type: 'C', name: $('pos-cust-name').value, phone: $('pos-cust-phone').value }),
      });
      const answer = await res.json().catch(() => ({}));
      if (!res.ok) throw new Error(refusalText(answer, res.status));
      const opt = new Option(`${answer.name} (${answer.code})`, String(answer.id), true, true);
      opt.dataset.balance = '0';
      opt.dataset.limit = '0';
      customer.add(opt);
      customer.value = String(answer.id);
      $('pos-cust-name').value = '';
      $('pos-cust-phone').value = '';
      renderTotals();
      window.bootstrap?.Modal.getOrCreateInstance(customerModal).hide();
    } catch (e) {
      errorEl.textContent = e.message;
      errorEl.classList.remove('d-none');
    }
  });

  const displayUrl = $('pos-display-url');
  displayUrl.value = new URL(displayUrl.dataset.path, window.location.origin).href;
  displayUrl.addEventListener('focus', () => displayUrl.select());

  // ---- Customer display --------------------------------------------------------------------------
  // The display gets what the customer should see, no more; each push replaces the last one.
  let displayTimer = null;
  let displayBusy = false;
  let displayAgain = false;
  let lastPushed = null;
  let displayOverride = null;

  const displayState = () => {
    if (displayOverride) return displayOverride;
    const f = figures;
    if (!lines.length) return { status: 'idle', currency: t.primary };
    return {
      status: 'cart',
      currency: t.primary,
      secondary: t.secondary || null,
      fx,
      lines: lines.map((l) => ({
        name: l.item.name, code: l.item.code, uom: l.item.uom || '', qty: l.qty, price: l.price,
        discount: l.discount, total: l.qty * l.price - l.discount,
      })),
      subtotal: f.subtotal,
      discount: f.discount,
      total: f.total,
    };
  };

  const pushDisplay = async () => {
    if (displayBusy) { displayAgain = true; return; }
    const text = JSON.stringify(displayState());
    if (text === lastPushed) return;
    displayBusy = true;
    try {
      const res = await fetch('/pos/display/push', {
        method: 'POST', headers: { 'Content-Type': 'application/json', Accept: 'application/json' }, body: text,
      });
      if (res.ok) lastPushed = text;
    } catch {
      // The display is a nicety: the till never waits for it.
    } finally {
      displayBusy = false;
      if (displayAgain) { displayAgain = false; pushDisplay(); }
    }
  };
  function scheduleDisplay() {
    clearTimeout(displayTimer);
    displayTimer = setTimeout(pushDisplay, 120);
  }

  // ---- Completing the sale -----------------------------------------------------------------------
  const shortModal = $('pos-short-modal');
  shortModal.addEventListener('hidden.bs.modal', backToSearch);
  const showShortage = (detail) => {
    const rows = $('pos-short-rows');
    rows.replaceChildren();
    for (const s of detail.shortages || []) {
      const tr = document.createElement('tr');
      for (const [value, cls] of [[s.item_code, 'font-monospace'], [s.item_name, ''], [s.warehouse, ''],
        [qtyText(Number(s.need)), 'text-end font-monospace'], [qtyText(Number(s.have)), 'text-end font-monospace text-danger']]) {
        const td = document.createElement('td');
        td.className = cls;
        td.textContent = value ?? '';
        tr.append(td);
      }
      rows.append(tr);
    }
    window.bootstrap?.Modal.getOrCreateInstance(shortModal).show();
  };
  // The cart goes on as a customer order: the order screen picks it up once from sessionStorage.
  $('pos-short-order')?.addEventListener('click', () => {
    const draft = {
      customer_id: Number(customer.value) || null,
      lines: lines.map((l) => ({
        item_id: l.item.id,
        item_label: `${l.item.code} — ${l.item.name}`,
        warehouse_id: Number(l.warehouseId) || Number(warehouse.value),
        qty: l.qty,
        agreed_price: l.qty > 0 ? round2(l.price - (l.discount || 0) / l.qty) : l.price,
      })),
    };
    sessionStorage.setItem('qb.order_draft', JSON.stringify(draft));
    window.location.assign('/orders/new');
  });

  const payload = () => {
    const out = {
      customer_id: Number(customer.value),
      warehouse_id: Number(warehouse.value),
      lines: lines.map((l) => ({
        item_id: l.item.id, qty: l.qty, unit_price: l.price, discount: l.discount, warehouse_id: Number(l.warehouseId),
      })),
      payments: figures.payments,
      discount_total: figures.discount,
      notes: notes.value,
    };
    if (editing) out.replace_sale_id = editing.id;
    return out;
  };

  const setBusy = (busy) => {
    completeButton.disabled = busy;
    $('pos-spinner').classList.toggle('d-none', !busy);
  };

  // When an answer is lost on the way back, the sale may have been written all the same: the newest
  // sale of this cashier tells, before the cart may be sent again.
  let unsure = false;
  const lastSaleAtLoad = Number(form.dataset.lastSale || 0);
  const postedMeanwhile = async () => {
    const res = await fetch('/pos/last-sale', { headers: { Accept: 'application/json' } });
    if (!res.ok) throw new Error(`last-sale ${res.status}`);
    const last = await res.json();
    const same = last.sale_id > lastSaleAtLoad && Math.abs(Number(last.total) - figures.total) < 0.01;
    return same ? last : null;
  };

  let leaving = false;
  const leave = (url) => {
    if (leaving) return;
    leaving = true;
    // The receipt page opens the print window itself when asked to.
    const printAfter = document.getElementById('pos-print-after')?.checked;
    window.location.assign(printAfter ? `${url}${url.includes('?') ? '&' : '?'}auto_print=1` : url);
  };
  // What the receipt shows beside the tenders: the cash handed over and the change given back.
  const receiptUrl = (url) => {
    if (!(figures.cashGiven > 0.005)) return url;
    const q = new URLSearchParams({ tendered: amountInput(figures.cashGiven), change: amountInput(figures.change) });
    return `${url}${url.includes('?') ? '&' : '?'}${q}`;
  };
  const finish = (answer) => {
    posted = true;
    forgetCart();
    displayOverride = {
      status: 'done', currency: t.primary, total: figures.total, paid: figures.paid + figures.change,
      change: figures.change,
    };
    lastPushed = null;
    const url = receiptUrl(answer.receipt_url);
    pushDisplay().finally(() => leave(url));
    // The receipt opens even if the display push hangs.
    setTimeout(() => leave(url), 1500);
  };

  const post = async () => {
    if (posting || posted) return;
    posting = true;
    setBusy(true);
    try {
      if (unsure) {
        const already = await postedMeanwhile();
        if (already) { finish(already); return; }
        unsure = false;
      }
      let res;
      try {
        res = await fetch('/pos/sale', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
          body: JSON.stringify(payload()),
        });
      } catch (e) {
        unsure = true;
        throw e;
      }
      const answer = await res.json().catch(() => ({}));
      if (res.ok && answer.receipt_url) { finish(answer); return; }
      const detail = answer.detail;
      if (detail && typeof detail === 'object' && detail.code === 'stock_short') {
        showError(t.tSaleFailed);
        showShortage(detail);
      } else {
        showError(`${t.tSaleFailed}: ${refusalText(answer, res.status)}`);
      }
    } catch (e) {
      showError(`${t.tSaleFailed}: ${e.message}`);
    } finally {
      if (!posted) {
        posting = false;
        setBusy(false);
      }
    }
  };

  // ---- Confirmation when the customer's account changes -----------------------------------------
  const confirmModal = $('pos-confirm-modal');
  let confirming = false;
  const confirmRow = (label, value, cls = '') => {
    const row = document.createElement('div');
    row.className = `d-flex justify-content-between gap-3 py-1 border-bottom ${cls}`;
    const l = document.createElement('span');
    l.textContent = label;
    const v = document.createElement('span');
    v.className = 'font-monospace text-nowrap';
    v.textContent = value;
    row.append(l, v);
    return row;
  };
  const askConfirm = (f) => {
    const opt = selectedCustomer();
    const rows = [confirmRow(t.tCustomer, opt?.textContent || '')];
    rows.push(confirmRow(t.tTotal, `${money(f.total)} ${t.primary}`, 'fw-semibold'));
    for (const p of f.payments) rows.push(confirmRow(tenderLabel(p), money(p.amount), 'pos-confirm-tender'));
    if (f.unpaid > 0.005) rows.push(confirmRow(t.tOnAccount, money(f.unpaid), 'fw-semibold text-danger pos-confirm-debt'));
    if (f.unpaid < -0.005) rows.push(confirmRow(t.tAdvance, money(-f.unpaid), 'fw-semibold pos-confirm-advance'));
    let balance = Number.parseFloat(opt?.dataset.balance) || 0;
    if (editing && String(editing.customer_id) === customer.value) balance -= editDebt;
    rows.push(confirmRow(t.tNewBalance, money(balance + f.unpaid), 'pos-confirm-balance'));
    $('pos-confirm-rows').replaceChildren(...rows);
    const limit = Number.parseFloat(opt?.dataset.limit) || 0;
    $('pos-confirm-limit').classList.toggle('d-none', !(limit > 0 && balance + f.unpaid > limit + 0.005));
    $('pos-confirm-debt-text').classList.toggle('d-none', !(f.unpaid > 0.005));
    confirming = true;
    window.bootstrap.Modal.getOrCreateInstance(confirmModal).show();
  };
  confirmModal.addEventListener('shown.bs.modal', () => $('pos-confirm-ok').focus());
  confirmModal.addEventListener('hidden.bs.modal', () => {
    if (!confirming) return;
    // Cancelled: the cashier usually wants to take some money after all.
    confirming = false;
    if (!posting && !posted) cashTender.amount.focus();
  });
  $('pos-confirm-ok').addEventListener('click', () => {
    confirming = false;
    window.bootstrap.Modal.getOrCreateInstance(confirmModal).hide();
    post();
  });
  confirmModal.addEventListener('keydown', (event) => {
    if (event.key === 'F12') {
      event.preventDefault();
      $('pos-confirm-ok').click();
    }
  });

  const complete = async () => {
    if (posting || posted) return;
    posting = true;
    // Scans still being looked up belong in this cart.
    await queue;
    posting = false;
    showError('');
    const f = computeFigures();
    if (!lines.length) { showError(t.tEmptyCart); backToSearch(); return; }
    if (f.invalid) { showError(`${t.tSaleFailed}: ${t[f.invalid]}`); return; }
    if (f.unpaid > 0.005 && isWalkIn()) {
      showError(t.tDebtNeedsCustomer);
      customer.focus();
      return;
    }
    // Anything that changes what the customer owes is shown and confirmed before it is posted.
    if (Math.abs(f.unpaid) > 0.005) {
      askConfirm(f);
      return;
    }
    post();
  };

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    complete();
  });

  $('pos-clear').addEventListener('click', () => {
    if (!lines.length || !window.confirm(t.tClearConfirm)) return;
    forgetCart();
    while (lines.length) removeLine(lines[lines.length - 1]);
    discountInput.value = '';
    notes.value = '';
    customer.value = startCustomer;
    for (const tender of tenders) tender.amount.value = '';
    renderTotals();
    backToSearch();
  });

  // ---- Keys anywhere on the page -----------------------------------------------------------------
  document.addEventListener('keydown', (event) => {
    if (document.querySelector('.modal.show')) return;
    const key = event.key;
    if (key === 'F12' || (key === 'Enter' && (event.ctrlKey || event.metaKey))) {
      event.preventDefault();
      complete();
    } else if (key === 'F2') {
      event.preventDefault();
      backToSearch();
    } else if (key === 'F3') {
      event.preventDefault();
      setPriceMode(priceMode === 'retail' ? 'wholesale' : 'retail');
    } else if (key === 'F4') {
      event.preventDefault();
      customer.focus();
    } else if (key === 'F7') {
      event.preventDefault();
      discountInput.focus();
    } else if (key === 'F8') {
      event.preventDefault();
      cashTender.amount.focus();
    } else if (key === 'F9') {
      event.preventDefault();
      window.bootstrap?.Modal.getOrCreateInstance(customerModal).show();
    } else if (key === 'Escape' && document.activeElement !== search) {
      backToSearch();
    }
  });
  customer.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      backToSearch();
    }
  });

  // ---- The open cart survives a reload, a language switch or a trip to another page ----------------
  // Kept in this browser per company (the display channel names it) and cashier, until the sale is
  // posted or the cart cleared. A sale being edited keeps its own copy.
  const cartKey = `qb.pos.cart.${form.dataset.channel || 'shop'}.${form.dataset.user || '0'}${editing ? `.edit.${editing.id}` : ''}`;
  const startCustomer = customer.value;
  let keeping = false;  // nothing is stored until the screen has been set up
  function saveCart() {
    if (!keeping || posted) return;
    try {
      const untouched = !lines.length && !discountInput.value && !notes.value.trim()
        && tenders.every((x) => !x.amount.value) && customer.value === startCustomer;
      if (untouched && !editing) {
        localStorage.removeItem(cartKey);
        return;
      }
      localStorage.setItem(cartKey, JSON.stringify({
        lines: lines.map((l) => ({
          item: l.item, qty: l.qty, price: l.price, priceEdited: l.priceEdited, discount: l.discount, warehouseId: l.warehouseId,
        })),
        priceMode,
        warehouse: warehouse.value,
        customer: customer.value,
        discount: discountInput.value,
        notes: notes.value,
        tenders: tenders.map((x) => ({ method: x.method, account: x.account.value, amount: x.amount.value })),
      }));
    } catch {
      // Storage full or switched off: the cart just is not kept.
    }
  }
  function forgetCart() {
    try { localStorage.removeItem(cartKey); } catch { /* nothing kept */ }
  }
  const hasOption = (select, value) => [...select.options].some((o) => o.value === String(value));
  const restoreCart = () => {
    let saved;
    try { saved = JSON.parse(localStorage.getItem(cartKey) || 'null'); } catch { saved = null; }
    if (!saved || typeof saved !== 'object' || !Array.isArray(saved.lines)) return false;
    if (saved.priceMode === 'wholesale') setPriceMode('wholesale');
    if (hasOption(warehouse, saved.warehouse)) warehouse.value = String(saved.warehouse);
    if (hasOption(customer, saved.customer)) customer.value = String(saved.customer);
    for (const l of saved.lines) {
      if (!l || typeof l.item !== 'object' || !l.item) continue;
      const line = addLine(l.item, {
        qty: Number(l.qty) || 0,
        price: Number(l.price) || 0,
        discount: Number(l.discount) || 0,
        warehouseId: editing || hasOption(warehouse, l.warehouseId) ? l.warehouseId : warehouse.value,
      });
      line.priceEdited = Boolean(l.priceEdited);
    }
    discountInput.value = typeof saved.discount === 'string' ? saved.discount : '';
    notes.value = typeof saved.notes === 'string' ? saved.notes : '';
    for (const x of Array.isArray(saved.tenders) ? saved.tenders : []) {
      const tender = tenders.find((y) => y.method === x?.method);
      if (!tender) continue;
      if (hasOption(tender.account, x.account)) tender.account.value = String(x.account);
      tender.amount.value = typeof x.amount === 'string' ? x.amount : '';
    }
    return true;
  };
  notes.addEventListener('input', saveCart);

  // ---- A sale reopened for editing ---------------------------------------------------------------
  if (restoreCart()) {
    // The copy kept in this browser is newer than the stored sale.
  } else if (editing) {
    if (editing.warehouse_id && ![...warehouse.options].some((o) => o.value === String(editing.warehouse_id))) {
      warehouse.add(new Option(`#${editing.warehouse_id}`, String(editing.warehouse_id)));
    }
    if (editing.warehouse_id) warehouse.value = String(editing.warehouse_id);
    for (const l of editing.lines || []) {
      if (l.warehouse_id && ![...warehouse.options].some((o) => o.value === String(l.warehouse_id))) {
        const opt = new Option(`${l.warehouse_name} (${l.warehouse_code})`, String(l.warehouse_id));
        opt.dataset.code = l.warehouse_code;
        warehouse.add(opt);
      }
      addLine({ id: l.item_id, code: l.code, name: l.name, uom: l.uom, retail_tmt: l.retail_tmt,
        wholesale_tmt: l.wholesale_tmt, is_service: l.is_service },
      { qty: l.qty, price: l.unit_price, discount: l.discount, warehouseId: l.warehouse_id || editing.warehouse_id });
    }
    discountInput.value = editing.discount_total ? String(editing.discount_total) : '';
    notes.value = editing.notes || '';
    const byMethod = new Map();
    for (const p of editing.payments || []) {
      const entry = byMethod.get(p.method) || { account_id: p.account_id, amount: 0 };
      entry.amount += Number(p.amount) || 0;
      byMethod.set(p.method, entry);
    }
    for (const tender of tenders) {
      const entry = byMethod.get(tender.method);
      if (entry) {
        if (entry.account_id) tender.account.value = String(entry.account_id);
        tender.amount.value = String(round2(entry.amount));
      } else if (tender === cashTender) {
        tender.amount.value = '0';
      }
    }
  }

  keeping = true;
  renderTotals();
  search.focus();
}

// "Print after sale" is the cashier's own habit: remembered by this browser.
{
  const box = document.getElementById('pos-print-after');
  if (box) {
    box.checked = localStorage.getItem('qb.pos.printAfter') === '1';
    box.addEventListener('change', () => localStorage.setItem('qb.pos.printAfter', box.checked ? '1' : '0'));
  }
}
