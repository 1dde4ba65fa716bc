// The item list's label sheet: the ticked rows go to the label page as one comma-separated list; the
// header's box ticks or clears every row shown.
const form = document.getElementById('labels-form');
form?.addEventListener('submit', () => {
  const ids = [...document.querySelectorAll('.qb-label-pick:checked')].map((box) => box.value);
  document.getElementById('labels-ids').value = ids.join(',');
});
document.getElementById('labels-all')?.addEventListener('change', (e) => {
  for (const box of document.querySelectorAll('.qb-label-pick')) box.checked = e.target.checked;
});
