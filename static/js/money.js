// Rounding and the text of amounts and quantities, exactly as the server does them:
// every screen shows the cents the server will store and print.

const POW10 = [1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000];

// Quantities are kept to this many decimals (grams of a kilogram).
export const QTY_PLACES = 3;

// Half away from zero at `places` decimals. A value within a few units in the last place of a half
// (3 x 1.115 is 3.3449999999999998 in binary) counts as that half.
export function roundTo(v, places) {
  const x = Number(v);
  if (!Number.isFinite(x)) return x;
  const scale = POW10[places];
  const a = Math.abs(x) * scale;
  let n = Math.floor(a);
  if (a - n >= 0.5 - Math.max(1e-9, a * 4e-15)) n += 1;
  const out = n / scale;
  return x < 0 && out !== 0 ? -out : out;
}

export const round2 = (v) => roundTo(v, 2);
export const roundQty = (v) => roundTo(v, QTY_PLACES);

// Whole cents of an amount (for sums that must not drift).
export const cents = (v) => Math.round(round2(v) * 100);

function finite(v) {
  const x = Number(v);
  return Number.isFinite(x) ? x : 0;
}

// 1234.5 -> "1,234.50"; anything that is not a number reads as 0.
export function money(v) {
  const r = round2(finite(v));
  const [whole, frac] = Math.abs(r).toFixed(2).split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${r < 0 ? '-' : ''}${grouped}.${frac}`;
}

// Up to QTY_PLACES decimals without trailing zeros: "2", "2.5", "0.125".
export function qty(v, places = QTY_PLACES) {
  const r = roundTo(finite(v), places);
  let s = r.toFixed(places);
  if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  return s === '-0' ? '0' : s;
}

// An amount for an input box: two decimals, no grouping ("1234.50").
export const amountInput = (v) => round2(finite(v)).toFixed(2);
