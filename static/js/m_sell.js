// The phone's sell page: a cart built by scan, code or name, posted to the till's own sale route.
import { refusalText } from './answer.js';
import { qty as qtyText } from './money.js';
import { docLines, notice } from './m_doc.js';
import { itemByCode, itemFinder } from './m_find.js';

const form = document.getElementById('m-sell');
const t = form.dataset;
const $ = (id) => document.getElementById(id);
const customer = $('m-customer');
const pay = $('m-pay');
const warehouse = $('m-wh');
const post = $('m-post');
const error = $('m-error');
const done = $('m-done');

const cart = docLines({ list: $('m-lines'), empty: $('m-empty'), totalEl: $('m-total'), t, priceLabel: t.tPrice });
const add = (item) => {
  notice(done, '');
  notice(error, '');
  cart.add(item, item.retail_tmt);
};
itemFinder({ onPick: add });

const getJson = async (url) => {
  const res = await fetch(url, { headers: { Accept: 'application/json' } });
  if (!res.ok) throw new Error(refusalText(await res.json().catch(() => ({})), res.status));
  return res.json();
};
const option = (value, text, data = {}) => {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  Object.assign(o.dataset, data);
  return o;
};

let walkIn = '';
async function loadPickers() {
  const [{ parties }, { accounts }] = await Promise.all([getJson('/m/api/parties?type=C'), getJson('/m/api/accounts')]);
  customer.replaceChildren(...parties.map((p) => option(p.id, p.name, { code: p.code })));
  const walk = parties.find((p) => p.code === 'WALK-IN');
  walkIn = walk ? String(walk.id) : '';
  if (walkIn) customer.value = walkIn;
  pay.replaceChildren(...accounts.map((a) => option(a.id, a.name, { kind: a.kind })), option('credit', t.tOnAccount));
  const till = accounts.find((a) => a.kind === 'cash');
  if (till) pay.value = String(till.id);
}

const METHODS = new Set(['cash', 'bank', 'card']);
function payload() {
  const total = cart.total();
  const chosen = pay.options[pay.selectedIndex];
  const payments = pay.value === 'credit' || !chosen ? [] : [{
    method: METHODS.has(chosen.dataset.kind) ? chosen.dataset.kind : 'bank',
    amount: total,
    account_id: Number(pay.value),
  }];
  return {
    customer_id: Number(customer.value),
    warehouse_id: Number(warehouse.value),
    lines: cart.lines.map((l) => ({ item_id: l.item.id, qty: l.qty, unit_price: l.price })),
    payments,
    discount_total: 0,
    notes: '',
  };
}

function problem() {
  if (!cart.lines.length) return t.tEmpty;
  const bad = cart.invalid();
  if (bad === 'qty') return t.tErrQty;
  if (bad === 'price') return t.tErrPrice;
  if (pay.value === 'credit' && (!customer.value || customer.value === walkIn)) return t.tNeedsCustomer;
  return null;
}

const shortages = (detail) => (detail.shortages || []).map((s) => t.tShortLine
  .replace('{code}', s.item_code ?? '').replace('{name}', s.item_name ?? '')
  .replace('{need}', qtyText(s.need)).replace('{have}', qtyText(s.have)));

let posting = false;
form.addEventListener('submit', async (event) => {
  event.preventDefault();
  if (posting) return;
  notice(done, '');
  const why = problem();
  if (why) {
    notice(error, why);
    return;
  }
  notice(error, '');
  posting = true;
  post.disabled = true;
  try {
    const res = await fetch('/pos/sale', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(payload()),
    });
    const answer = await res.json().catch(() => ({}));
    if (res.ok && answer.sale_id) {
      cart.clear();
      notice(done, t.tDone.replace('{doc_no}', answer.doc_no), { href: answer.receipt_url, text: t.tOpen });
      done.scrollIntoView({ block: 'nearest' });
      return;
    }
    const detail = answer.detail;
    if (detail && typeof detail === 'object' && detail.code === 'stock_short') {
      notice(error, `${t.tShort}: ${shortages(detail).join('; ')}`);
    } else {
      notice(error, `${t.tFailed}: ${refusalText(answer, res.status)}`);
    }
  } catch (e) {
    notice(error, `${t.tFailed}: ${e.message}`);
  } finally {
    posting = false;
    post.disabled = false;
  }
});

// Opened from the lookup with an item: it starts the cart.
const start = new URLSearchParams(window.location.search).get('code');
loadPickers()
  .then(async () => {
    if (!start) return;
    const item = await itemByCode(start);
    if (item) add(item);
  })
  .catch((e) => notice(error, `${t.tFailed}: ${e.message}`));
