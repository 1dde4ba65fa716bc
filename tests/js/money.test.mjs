// The browser's rounding and amount texts against the shared table of hard cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { money, qty, round2, roundQty, amountInput } from '../../static/js/money.js';

const cases = JSON.parse(readFileSync(new URL('../fixtures/rounding_cases.json', import.meta.url), 'utf8'));
const product = (of) => of.reduce((acc, f) => acc * f);

test('money rounds to cents and reads as the server prints it', () => {
  for (const c of cases.money) {
    const v = product(c.of);
    assert.equal(round2(v), c.rounded, `round2 of ${c.of.join(' x ')}`);
    assert.ok(!Object.is(round2(v), -0), `no negative zero for ${c.of}`);
    assert.equal(money(v), c.text, `money of ${c.of.join(' x ')}`);
  }
});

test('quantities round to grams and drop trailing zeros', () => {
  for (const c of cases.qty) {
    const v = product(c.of);
    assert.equal(roundQty(v), c.rounded, `roundQty of ${c.of.join(' x ')}`);
    assert.equal(qty(v), c.text, `qty of ${c.of.join(' x ')}`);
  }
});

test('texts of what is not a number, and input boxes', () => {
  assert.equal(money(undefined), '0.00');
  assert.equal(money('abc'), '0.00');
  assert.equal(money('1234.5'), '1,234.50');
  assert.equal(qty(NaN), '0');
  assert.equal(amountInput(3 * 1.115), '3.35');
  assert.equal(amountInput(1234.5), '1234.50');
});
