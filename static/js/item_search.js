// The item search of the selling and receiving screens: a field whose typed text lists matching
// items under it (code and name on the left, what `describe` returns on the right), moved through
// with the arrows and picked by click. What Enter does stays with each screen.
//   input, results   the search field and the list element below it
//   params()         extra query parameters of /api/items/search (the warehouse)
//   noItems          text shown when nothing matches
//   describe(item, active) → the nodes of the right-hand side of a result
//   onPick(item)     a result was clicked
//   delay            ms after the last keystroke before the list is asked for
export function itemSearch({ input, results, params = () => ({}), noItems, describe, onPick, delay = 100 }) {
  const state = { found: [], highlighted: -1, moved: false, shownQuery: null };
  let seq = 0;
  let timer = null;

  const hide = () => {
    results.classList.add('d-none');
    input.setAttribute('aria-expanded', 'false');
  };
  const isOpen = () => !results.classList.contains('d-none');

  const render = () => {
    results.replaceChildren();
    if (!input.value.trim()) return hide();
    if (!state.found.length) {
      const empty = document.createElement('div');
      empty.className = 'list-group-item text-secondary small';
      empty.textContent = noItems;
      results.append(empty);
    }
    state.found.forEach((item, i) => {
      const active = i === state.highlighted;
      const el = document.createElement('button');
      el.type = 'button';
      el.tabIndex = -1;
      el.setAttribute('role', 'option');
      el.setAttribute('aria-selected', String(active));
      el.className = `list-group-item list-group-item-action d-flex justify-content-between align-items-center gap-2${active ? ' active' : ''}`;
      const left = document.createElement('span');
      const code = document.createElement('span');
      code.className = 'font-monospace small me-2';
      code.textContent = item.code;
      left.append(code, document.createTextNode(item.name));
      const right = document.createElement('span');
      right.className = 'd-flex gap-3 small font-monospace text-nowrap';
      right.append(...describe(item, active));
      el.append(left, right);
      el.addEventListener('mousedown', (event) => event.preventDefault());
      el.addEventListener('click', () => onPick(item));
      results.append(el);
    });
    results.classList.remove('d-none');
    input.setAttribute('aria-expanded', 'true');
    results.querySelector('.active')?.scrollIntoView({ block: 'nearest' });
    return undefined;
  };

  const lookup = async (query) => {
    const res = await fetch(`/api/items/search?${new URLSearchParams({ ...query, ...params() })}`,
      { headers: { Accept: 'application/json' } });
    if (!res.ok) throw new Error(`search ${res.status}`);
    return res.json();
  };

  // Lists the matches of `query`; false when a newer search or a clear overtook it.
  const run = async (query) => {
    const mine = ++seq;
    const items = await lookup({ q: query });
    if (mine !== seq) return false;
    state.found = items;
    state.highlighted = items.length ? 0 : -1;
    state.moved = false;
    state.shownQuery = query;
    render();
    return true;
  };

  const clear = () => {
    input.value = '';
    seq++;
    clearTimeout(timer);
    state.found = [];
    state.shownQuery = null;
    state.moved = false;
    hide();
  };

  // Moves the highlight when the list is open; false when there is no list to move in.
  const move = (step) => {
    if (!state.found.length || !isOpen()) return false;
    state.highlighted = (state.highlighted + step + state.found.length) % state.found.length;
    state.moved = true;
    render();
    return true;
  };

  // The highlighted match when the list shows exactly what is typed.
  const current = () => (state.shownQuery === input.value.trim() ? state.found[state.highlighted] ?? null : null);

  input.addEventListener('input', () => {
    clearTimeout(timer);
    const query = input.value.trim();
    if (!query) {
      clear();
      return;
    }
    timer = setTimeout(() => run(query).catch(() => {}), delay);
  });
  input.addEventListener('blur', () => setTimeout(hide, 150));
  input.addEventListener('focus', () => { if (state.found.length && input.value.trim()) render(); });

  return { state, clear, run, lookup, move, current, render, hide, stopTimer: () => clearTimeout(timer) };
}
