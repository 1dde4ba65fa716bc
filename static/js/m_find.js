// The item field of every phone page: a barcode or code, typed or scanned with the camera, finds its
// item at once; a name lists the matches to pick from. The page gets the picked item with its prices,
// stock per warehouse and last purchase cost.
import { cameraAvailable, startScan } from './m_scan.js';

export async function lookup(q) {
  const res = await fetch(`/m/api/lookup?${new URLSearchParams({ q })}`, { headers: { Accept: 'application/json' } });
  if (!res.ok) throw new Error(String(res.status));
  return (await res.json()).items || [];
}

// The one item a code stands for (with its stock figures), or null.
export async function itemByCode(code) {
  const items = await lookup(code);
  return items.length === 1 && Array.isArray(items[0].stock_by_warehouse) ? items[0] : null;
}

export function itemFinder({ onPick }) {
  const form = document.getElementById('m-find');
  const input = document.getElementById('m-q');
  const results = document.getElementById('m-find-results');
  const status = document.getElementById('m-find-status');
  const scanner = document.getElementById('m-scanner');
  const video = document.getElementById('m-video');
  const scanButton = document.getElementById('m-scan');
  const t = form.dataset;
  let seq = 0;

  const say = (text) => { status.textContent = text || ''; };

  const list = (items) => {
    results.replaceChildren(...items.map((item) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'list-group-item list-group-item-action d-flex justify-content-between align-items-center gap-2';
      const name = document.createElement('span');
      name.className = 'text-break';
      name.textContent = item.name;
      const code = document.createElement('span');
      code.className = 'font-monospace small text-secondary text-nowrap';
      code.textContent = item.code;
      b.append(name, code);
      b.addEventListener('click', () => pick(item));
      return b;
    }));
  };

  const done = (item) => {
    list([]);
    say('');
    input.value = '';
    onPick(item);
  };

  // A match from the name list, read again by its code for the stock figures.
  const pick = async (item) => {
    const mine = ++seq;
    let full = null;
    try {
      full = await itemByCode(item.code);
    } catch {
      // the list entry alone still serves
    }
    if (mine !== seq) return;
    done(full && full.id === item.id ? full : item);
  };

  const find = async (text) => {
    const q = text.trim();
    if (!q) return;
    const mine = ++seq;
    say('');
    let items;
    try {
      items = await lookup(q);
    } catch (e) {
      if (mine === seq) say(e.message);
      return;
    }
    if (mine !== seq) return;
    if (items.length === 1 && Array.isArray(items[0].stock_by_warehouse)) {
      done(items[0]);
      return;
    }
    list(items);
    if (!items.length) say(t.tNone);
  };

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    find(input.value);
  });

  // ---- Camera ----------------------------------------------------------------------------------
  let scanning = false;
  let stopScan = null;
  const endScan = () => {
    scanning = false;
    stopScan?.();
    stopScan = null;
    scanner.classList.add('d-none');
  };
  scanButton.addEventListener('click', async () => {
    if (scanning) {
      endScan();
      say('');
      return;
    }
    if (!cameraAvailable()) {
      say(t.tNoCamera);
      return;
    }
    scanning = true;
    list([]);
    scanner.classList.remove('d-none');
    say(t.tScanning);
    try {
      const stop = await startScan(video, (code) => {
        endScan();
        navigator.vibrate?.(60);
        input.value = code;
        find(code);
      });
      if (scanning) stopScan = stop;
      else stop();
    } catch (e) {
      endScan();
      say(t.tCameraFailed.replace('{reason}', e.message || e.name || ''));
    }
  });
  document.getElementById('m-scan-stop').addEventListener('click', () => {
    endScan();
    say('');
  });

  return { find };
}
