// The phone's receive page: goods from a supplier, found by scan, code or name, saved through the
// purchase screen's own route.
import { refusalText } from './answer.js';
import { amountInput, round2 } from './money.js';
import { docLines, notice, readNumber } from './m_doc.js';
import { itemByCode, itemFinder } from './m_find.js';

const form = document.getElementById('m-buy');
const t = form.dataset;
const $ = (id) => document.getElementById(id);
const supplier = $('m-supplier');
const account = $('m-pay-account');
const paid = $('m-paid');
const warehouse = $('m-wh');
const post = $('m-post');
const error = $('m-error');
const done = $('m-done');
const mayPost = !post.disabled;

// The amount paid follows the total until the user types one.
let paidTyped = false;
const followTotal = (total) => {
  if (account.value && !paidTyped) paid.value = amountInput(total);
};
const lines = docLines({
  list: $('m-lines'), empty: $('m-empty'), totalEl: $('m-total'), t, priceLabel: t.tCost, onChange: followTotal,
});
const add = (item) => {
  notice(done, '');
  notice(error, '');
  lines.add(item, item.last_cost_tmt ?? 0);
};
itemFinder({ onPick: add });

paid.addEventListener('input', () => { paidTyped = true; });
account.addEventListener('change', () => {
  paid.disabled = !account.value;
  paidTyped = false;
  paid.value = amountInput(account.value ? lines.total() : 0);
});

const getJson = async (url) => {
  const res = await fetch(url, { headers: { Accept: 'application/json' } });
  if (!res.ok) throw new Error(refusalText(await res.json().catch(() => ({})), res.status));
  return res.json();
};
const option = (value, text) => {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  return o;
};

async function loadPickers() {
  const [{ parties }, { accounts }] = await Promise.all([getJson('/m/api/parties?type=S'), getJson('/m/api/accounts')]);
  supplier.replaceChildren(option('', t.tChoose), ...parties.map((p) => option(p.id, p.name)));
  account.replaceChildren(option('', t.tDontPay), ...accounts.map((a) => option(a.id, a.name)));
}

function problem(paidNow) {
  if (!lines.lines.length) return t.tEmpty;
  const bad = lines.invalid();
  if (bad === 'qty') return t.tErrQty;
  if (bad === 'price') return t.tErrCost;
  if (!Number.isFinite(paidNow) || paidNow < 0) return t.tErrPaid;
  if (!supplier.value) return t.tNeedsSupplier;
  return null;
}

let posting = false;
form.addEventListener('submit', async (event) => {
  event.preventDefault();
  if (posting || !mayPost) return;
  notice(done, '');
  const paidNow = account.value ? readNumber(paid.value) : 0;
  const why = problem(paidNow);
  if (why) {
    notice(error, why);
    return;
  }
  notice(error, '');
  posting = true;
  post.disabled = true;
  try {
    const res = await fetch('/purchases/save', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify({
        supplier_id: Number(supplier.value),
        currency: 'TMT',
        fx_rate: 1,
        paid_tmt: round2(paidNow),
        pay_account_id: account.value ? Number(account.value) : null,
        notes: '',
        lines: lines.lines.map((l) => ({
          item_id: l.item.id, warehouse_id: Number(warehouse.value), qty: l.qty, unit_cost: l.price,
        })),
      }),
    });
    const answer = await res.json().catch(() => ({}));
    if (res.ok && answer.purchase_id) {
      lines.clear();
      paidTyped = false;
      paid.value = amountInput(0);
      notice(done, t.tDone.replace('{doc_no}', answer.doc_no), { href: `/purchases/${answer.purchase_id}`, text: t.tOpen });
      done.scrollIntoView({ block: 'nearest' });
      return;
    }
    notice(error, `${t.tFailed}: ${refusalText(answer, res.status)}`);
  } catch (e) {
    notice(error, `${t.tFailed}: ${e.message}`);
  } finally {
    posting = false;
    post.disabled = !mayPost;
  }
});

const start = new URLSearchParams(window.location.search).get('code');
loadPickers()
  .then(async () => {
    if (!start) return;
    const item = await itemByCode(start);
    if (item) add(item);
  })
  .catch((e) => notice(error, `${t.tFailed}: ${e.message}`));
