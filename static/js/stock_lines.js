// What the transfer and stock-count screens share: the item field that a barcode scanner types into
// (the code, then Enter) over the shared item search, and the way their refusals read.
import { refusalText as answerText } from './answer.js';
import { qty as qtyText } from './money.js';
import { itemSearch } from './item_search.js';

// `search` is the text field, `results` the list under it. `warehouse()` names the warehouse whose
// stock the list shows; `pick(item)` receives the chosen item. Services carry no stock: neither moved
// nor counted, so they are not offered.
export function itemPicker({ search, results, noItems, warehouse, pick }) {
  const stocked = (items) => items.filter((item) => !item.is_service);
  const choose = (item) => {
    finder.clear();
    pick(item);
  };
  const finder = itemSearch({
    input: search,
    results,
    params: () => ({ wh: warehouse() || 0 }),
    noItems,
    delay: 120,
    onPick: choose,
    describe: (item) => {
      const stock = document.createElement('span');
      stock.textContent = `${qtyText(item.qty)} ${item.uom || ''}`;
      return [stock];
    },
  });
  const lookup = async (query) => stocked(await finder.lookup(query));

  search.addEventListener('keydown', async (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (finder.move(event.key === 'ArrowDown' ? 1 : -1)) event.preventDefault();
    } else if (event.key === 'Escape') {
      finder.clear();
    } else if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      const query = search.value.trim();
      if (!query) return;
      finder.stopTimer();
      try {
        // A scanner is faster than the list: an exact barcode or code wins, else the highlighted match.
        let [item] = await lookup({ barcode: query });
        if (!item) {
          if (finder.state.shownQuery !== query) await finder.run(query);
          item = finder.current();
          if (item?.is_service) item = null;
        }
        if (item && search.value.trim() === query) choose(item);
      } catch {
        // The field keeps what was typed; the user can try again.
      }
    }
  });
  return { lookup };
}

export const numberOf = (input) => {
  const v = Number.parseFloat(input.value);
  return Number.isFinite(v) ? v : null;
};

// POST a JSON body; the answer, or an Error carrying the refusal's detail (text or structured) and
// its text in the reader's language.
export async function postJson(url, data) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: data === undefined ? undefined : JSON.stringify(data),
  });
  const answer = await res.json().catch(() => ({}));
  if (!res.ok) {
    const error = new Error(answerText(answer, res.status));
    error.detail = answer.detail;
    throw error;
  }
  return answer;
}

// A refusal as the reader reads it: a structured code through the page's texts (data-err-<code>),
// anything else as the server said it.
export function refusalText(error, texts) {
  const detail = error.detail;
  if (detail && typeof detail === 'object' && detail.code) {
    const key = `err${detail.code.replace(/(^|_)([a-z])/g, (_, __, c) => c.toUpperCase())}`;
    return texts[key] || detail.code;
  }
  return error.message;
}
