// Import forms marked data-import-progress: while the form's post runs (the browser keeps this page
// until the answer arrives), the page asks GET /imports/progress?id=... how far the server has got
// and shows it — rows read, then rows checked, of the rows in the file — so a big file never looks
// hung. The id is a fresh random one sent in the form's progress_id field. The post itself is the
// plain form post: without this script nothing changes but the figures.
const box = document.getElementById('imp-progress');
const text = document.getElementById('imp-progress-text');
const bar = document.getElementById('imp-progress-bar');

function fill(template, values) {
  return template.replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m));
}

function show(kind, values, fraction) {
  box.classList.remove('d-none');
  const key = 'msg' + kind.charAt(0).toUpperCase() + kind.slice(1);
  text.textContent = fill(box.dataset[key] || box.dataset.msgWait, values);
  if (fraction == null) bar.removeAttribute('value');
  else bar.value = Math.round(fraction * 100);
}

function randomId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

for (const form of document.querySelectorAll('form[data-import-progress]')) {
  form.addEventListener('submit', () => {
    if (!box) return;
    const id = randomId();
    let field = form.querySelector('input[name=progress_id]');
    if (!field) {
      field = document.createElement('input');
      field.type = 'hidden';
      field.name = 'progress_id';
      form.appendChild(field);
    }
    field.value = id;
    // One press: the button goes quiet once the post has left.
    setTimeout(() => { for (const b of form.querySelectorAll('button[type=submit]')) b.disabled = true; }, 0);
    const fmt = new Intl.NumberFormat();
    show('wait', {}, null);
    const poll = async () => {
      try {
        const r = await fetch('/imports/progress?id=' + id, { headers: { Accept: 'application/json' } });
        if (!r.ok) return;
        const p = await r.json();
        show(p.phase, { done: fmt.format(p.done), total: fmt.format(p.total) }, p.total > 0 ? p.done / p.total : null);
      } catch (e) {
        // A missed answer only delays the next figure.
      }
    };
    setTimeout(poll, 150);
    setInterval(poll, 500);
  });
}
