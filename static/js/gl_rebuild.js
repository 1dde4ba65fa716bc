// The ledger rebuild: the confirmed form posts in the background while the dialog shows how far
// the server has got; a success opens the ledger with the result, a refusal is shown on the page.
const form = document.getElementById('gl-rebuild-form');
const busy = document.getElementById('gl-rebuild-busy');
const bar = document.getElementById('gl-rebuild-progress');
const count = document.getElementById('gl-rebuild-count');

function showProgress(done, total) {
  const pct = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  bar.setAttribute('aria-valuenow', String(pct));
  bar.querySelector('.progress-bar').style.width = `${pct}%`;
  if (total > 0) count.textContent = count.dataset.template.replace('{done}', done).replace('{total}', total);
}

function showRefusal(text) {
  let alert = document.getElementById('form-error');
  if (!alert) {
    alert = document.createElement('div');
    alert.className = 'alert alert-danger d-flex align-items-center gap-2';
    alert.setAttribute('role', 'alert');
    alert.id = 'form-error';
    alert.innerHTML = '<i class="bi bi-exclamation-octagon-fill" aria-hidden="true"></i><span></span>';
    document.getElementById('gl-filter').before(alert);
  }
  alert.querySelector('span').textContent = text;
}

async function poll(state) {
  while (state.running) {
    await new Promise((resolve) => setTimeout(resolve, 400));
    if (!state.running) break;
    try {
      const res = await fetch('/reports/gl/rebuild/progress', { headers: { Accept: 'application/json' } });
      if (res.ok) {
        const p = await res.json();
        if (p.running && state.running) showProgress(p.done, p.total);
      }
    } catch {
      // The next tick tries again; the post's own answer is what counts.
    }
  }
}

form?.addEventListener('submit', async (event) => {
  event.preventDefault();
  for (const b of form.querySelectorAll('button')) b.disabled = true;
  busy.hidden = false;
  form.setAttribute('aria-busy', 'true');
  const state = { running: true };
  poll(state);
  let refusal = null;
  try {
    const res = await fetch(form.action, {
      method: 'POST',
      headers: { Accept: 'text/html', 'Content-Type': 'application/x-www-form-urlencoded' },
      body: '',
    });
    if (res.ok && res.redirected) {
      state.running = false;
      showProgress(1, 1);
      window.location.assign(res.url);
      return;
    }
    const page = new DOMParser().parseFromString(await res.text(), 'text/html');
    refusal = page.querySelector('#form-error span')?.textContent?.trim() || null;
  } catch {
    refusal = null;
  }
  state.running = false;
  showRefusal(refusal || document.getElementById('gl-rebuild-lost').content.textContent.trim());
  window.bootstrap?.Modal.getInstance(document.getElementById('gl-rebuild-modal'))?.hide();
  busy.hidden = true;
  form.removeAttribute('aria-busy');
  for (const b of form.querySelectorAll('button')) b.disabled = false;
});
