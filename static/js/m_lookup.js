// The phone's lookup page: the item found by scan, code or name with its prices, stock per warehouse
// and last purchase cost, and the way on to selling or receiving it.
import { money, qty } from './money.js';
import { itemFinder } from './m_find.js';

const box = document.getElementById('m-item');
const t = box.dataset;
const sellFrom = new Set(t.sellFrom.split(' ').filter(Boolean));
const $ = (id) => document.getElementById(id);

function show(item) {
  $('m-item-name').textContent = item.name;
  const facts = [item.code];
  if (item.barcode && item.barcode !== item.code) facts.push(item.barcode);
  for (const f of [item.uom, item.brand, item.category]) if (f) facts.push(f);
  $('m-item-codes').textContent = facts.join(' · ');
  $('m-item-retail').textContent = money(item.retail_tmt);
  $('m-item-wholesale').textContent = money(item.wholesale_tmt);
  $('m-item-cost').textContent = item.last_cost_tmt == null
    ? t.tNever : `${money(item.last_cost_tmt)} · ${item.last_cost_date || ''}`;

  const stocked = Array.isArray(item.stock_by_warehouse) && !item.is_service;
  $('m-item-stock-box').classList.toggle('d-none', !stocked);
  if (stocked) {
    $('m-item-stock').replaceChildren(...item.stock_by_warehouse.map((w) => {
      const tr = document.createElement('tr');
      if (sellFrom.has(w.warehouse_code)) tr.className = 'fw-semibold';
      const th = document.createElement('th');
      th.scope = 'row';
      th.className = 'fw-normal';
      th.textContent = w.warehouse_name;
      const td = document.createElement('td');
      td.className = `text-end font-monospace${w.qty < 0 ? ' text-danger' : ''}`;
      td.textContent = qty(w.qty);
      tr.append(th, td);
      return tr;
    }));
    $('m-item-total').textContent = qty(item.total_qty);
  }
  const to = `?${new URLSearchParams({ code: item.code })}`;
  $('m-item-sell')?.setAttribute('href', `/m/sell${to}`);
  $('m-item-buy')?.setAttribute('href', `/m/buy${to}`);
  box.classList.remove('d-none');
}

const finder = itemFinder({ onPick: show });
const asked = new URLSearchParams(window.location.search).get('q');
if (asked) finder.find(asked);
