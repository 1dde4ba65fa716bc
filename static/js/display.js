// The customer display: asks the server for anything newer than what it shows and draws the cart
// the till pushed. An unchanged cart costs one tiny answer per poll.
import { money, qty } from './money.js';

const root = document.getElementById('disp');
if (root) display(root);

function display(root) {
  const $ = (id) => document.getElementById(id);
  const channel = root.dataset.channel || 'shop';
  const secondary = root.dataset.secondary;

  const show = (which) => {
    $('disp-idle').classList.toggle('d-none', which !== 'idle');
    $('disp-done').classList.toggle('d-none', which !== 'done');
    $('disp-cart').classList.toggle('d-none', which !== 'cart');
    $('disp-foot').classList.toggle('d-none', which !== 'cart');
  };

  const cell = (text, cls = '') => {
    const td = document.createElement('td');
    td.className = cls;
    td.textContent = text;
    return td;
  };

  const render = (state) => {
    if (!state || typeof state !== 'object' || state.status === 'idle' || (state.status === 'cart' && !state.lines?.length)) {
      show('idle');
      return;
    }
    if (state.status === 'done') {
      $('disp-done-total').textContent = `${money(state.total)} ${state.currency || root.dataset.primary}`;
      $('disp-done-paid').textContent = money(state.paid);
      $('disp-done-change').textContent = money(state.change);
      $('disp-done-change-wrap').classList.toggle('d-none', !(Number(state.change) > 0.004));
      show('done');
      return;
    }
    const tbody = $('disp-lines').querySelector('tbody');
    tbody.replaceChildren();
    for (const line of state.lines) {
      const tr = document.createElement('tr');
      const name = cell(line.name || '');
      const sub = document.createElement('div');
      sub.className = 'disp-qty';
      sub.textContent = `${qty(line.qty)} ${line.uom || ''} × ${money(line.price)}${Number(line.discount) > 0 ? ` − ${money(line.discount)}` : ''}`;
      name.append(sub);
      tr.append(name, cell(money(line.total), 'disp-num'));
      tbody.append(tr);
    }
    const discount = Number(state.discount) || 0;
    $('disp-sub-wrap').classList.toggle('d-none', !(discount > 0));
    $('disp-disc-wrap').classList.toggle('d-none', !(discount > 0));
    $('disp-subtotal').textContent = money(state.subtotal);
    $('disp-discount').textContent = `− ${money(discount)}`;
    $('disp-total').textContent = money(state.total);
    const fx = Number(state.fx) || 0;
    const second = secondary && fx > 0 && fx !== 1;
    $('disp-second-wrap').classList.toggle('d-none', !second);
    if (second) $('disp-second').textContent = money(Number(state.total) / fx);
    show('cart');
    $('disp-lines').scrollTop = $('disp-lines').scrollHeight;
  };

  let version = 0;
  const poll = async () => {
    let wait = 500;
    try {
      const res = await fetch(`/pos/display/state?${new URLSearchParams({ ch: channel, v: String(version) })}`,
        { headers: { Accept: 'application/json' }, cache: 'no-store' });
      if (res.ok) {
        const answer = await res.json();
        if (answer.state !== null && answer.state !== undefined) {
          version = answer.v;
          render(answer.state);
        } else if (answer.v < version) {
          // The server restarted: start again from its first version.
          version = 0;
          wait = 0;
        }
      } else {
        wait = 3000;
      }
    } catch {
      wait = 3000;
    }
    setTimeout(poll, wait);
  };
  show('idle');
  poll();
}
