// Expense form: a salary or bonus code asks for the employee (and, for a salary, the advance to
// withhold), proposing what is left of this month's salary; any other code asks who was paid.
import { roundTo } from './money.js';

const coa = document.getElementById('exp-coa');
const payroll = document.getElementById('exp-payroll');
const settleBox = document.getElementById('exp-settle-box');
const employee = document.getElementById('exp-employee');
const amount = document.getElementById('exp-amount');
const settle = document.getElementById('exp-settle');
const partyBox = document.getElementById('exp-party-box');
const storeBox = document.getElementById('exp-store-box');

function payrollCode() {
  return coa.options[coa.selectedIndex]?.dataset.payroll || '';
}

function show() {
  const code = payrollCode();
  payroll.hidden = !code;
  settleBox.hidden = code !== '6100';
  partyBox.hidden = !!code;
  if (storeBox) storeBox.hidden = !!code;
  employee.required = !!code;
}

function propose() {
  const chosen = employee.options[employee.selectedIndex];
  if (!chosen?.value || payrollCode() !== '6100') return;
  const remaining = Number(chosen.dataset.remaining);
  const advance = Number(chosen.dataset.advance);
  if (!amount.value && remaining > 0) amount.value = chosen.dataset.remaining;
  if (!settle.value && advance > 0) settle.value = roundTo(Math.min(advance, Number(amount.value) || advance), 2).toFixed(2);
  settle.max = chosen.dataset.advance;
}

coa.addEventListener('change', () => { show(); propose(); });
employee.addEventListener('change', propose);
show();
