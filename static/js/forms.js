// Small form behaviours: data-confirm asks before submitting (deletes, resets, deactivations);
// data-autosubmit on a field submits its form as soon as it changes (list filters).
for (const form of document.querySelectorAll('form[data-confirm]')) {
  form.addEventListener('submit', (event) => {
    if (!window.confirm(form.dataset.confirm)) event.preventDefault();
  });
}
for (const field of document.querySelectorAll('[data-autosubmit]')) {
  field.addEventListener('change', () => field.form?.requestSubmit());
}
