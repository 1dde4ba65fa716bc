// What the transfer and stock-count screens share: the item field that a barcode scanner types into
// (the code, then Enter), with a list to pick from by keyboard, and the way their refusals read.

// `search` is the text field, `results` the list under it. `warehouse()` names the warehouse whose
// stock the list shows; `pick(item)` receives the chosen item.
export function itemPicker({ search, results, noItems, warehouse, pick }) {
  let found = [];
  let highlighted = -1;
  let shownQuery = null;
  let searchSeq = 0;
  let timer = null;

  const hide = () => {
    results.classList.add('d-none');
    search.setAttribute('aria-expanded', 'false');
  };

  const render = () => {
    results.replaceChildren();
    if (!search.value.trim()) return hide();
    if (!found.length) {
      const empty = document.createElement('div');
      empty.className = 'list-group-item text-secondary small';
      empty.textContent = noItems;
      results.append(empty);
    }
    found.forEach((item, i) => {
      const el = document.createElement('button');
      el.type = 'button';
      el.tabIndex = -1;
      el.setAttribute('role', 'option');
      el.setAttribute('aria-selected', i === highlighted ? 'true' : 'false');
      el.className = `list-group-item list-group-item-action d-flex justify-content-between gap-2${i === highlighted ? ' active' : ''}`;
      const left = document.createElement('span');
      const code = document.createElement('span');
      code.className = 'font-monospace small me-2';
      code.textContent = item.code;
      left.append(code, document.createTextNode(item.name));
      const right = document.createElement('span');
      right.className = 'small font-monospace';
      right.textContent = `${item.qty ?? ''} ${item.uom || ''}`;
      el.append(left, right);
      el.addEventListener('mousedown', (event) => event.preventDefault());
      el.addEventListener('click', () => choose(item));
      results.append(el);
    });
    results.classList.remove('d-none');
    search.setAttribute('aria-expanded', 'true');
  };

  const lookup = async (params) => {
    const res = await fetch(`/api/items/search?${new URLSearchParams({ ...params, wh: warehouse() || 0 })}`, {
      headers: { Accept: 'application/json' },
    });
    if (!res.ok) throw new Error(`search ${res.status}`);
    // Services carry no stock: neither moved nor counted.
    return (await res.json()).filter((item) => !item.is_service);
  };

  const run = async (query) => {
    const mine = ++searchSeq;
    const items = await lookup({ q: query });
    if (mine !== searchSeq) return;
    found = items;
    highlighted = found.length ? 0 : -1;
    shownQuery = query;
    render();
  };

  const choose = (item) => {
    search.value = '';
    found = [];
    shownQuery = null;
    hide();
    pick(item);
  };

  search.addEventListener('input', () => {
    clearTimeout(timer);
    const query = search.value.trim();
    if (!query) {
      searchSeq++;
      found = [];
      shownQuery = null;
      hide();
      return;
    }
    timer = setTimeout(() => run(query).catch(() => {}), 120);
  });

  search.addEventListener('keydown', async (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (!found.length) return;
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      highlighted = (highlighted + step + found.length) % found.length;
      render();
    } else if (event.key === 'Escape') {
      search.value = '';
      hide();
    } else if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      const query = search.value.trim();
      if (!query) return;
      clearTimeout(timer);
      try {
        // A scanner is faster than the list: an exact barcode or code wins, else the highlighted match.
        let [item] = await lookup({ barcode: query });
        if (!item) {
          if (shownQuery !== query) await run(query);
          item = found[highlighted];
        }
        if (item && search.value.trim() === query) choose(item);
        else if (!item) render();
      } catch {
        // The field keeps what was typed; the user can try again.
      }
    }
  });
  search.addEventListener('blur', () => setTimeout(hide, 150));
  search.addEventListener('focus', () => { if (found.length && search.value.trim()) render(); });

  return { lookup };
}

export const numberOf = (input) => {
  const v = Number.parseFloat(input.value);
  return Number.isFinite(v) ? v : null;
};

// POST a JSON body; the answer, or an Error carrying the refusal's detail (text or structured).
export async function postJson(url, data) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: data === undefined ? undefined : JSON.stringify(data),
  });
  const answer = await res.json().catch(() => ({}));
  if (!res.ok) {
    const error = new Error(typeof answer.detail === 'string' ? answer.detail : `${res.status}`);
    error.detail = answer.detail;
    throw error;
  }
  return answer;
}

// A refusal as the reader reads it: a structured code through the page's texts (data-err-<code>),
// a text as it came.
export function refusalText(error, texts) {
  const detail = error.detail;
  if (detail && typeof detail === 'object' && detail.code) {
    const key = `err${detail.code.replace(/(^|_)([a-z])/g, (_, __, c) => c.toUpperCase())}`;
    return texts[key] || detail.code;
  }
  return error.message;
}
