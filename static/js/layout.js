// Flash toasts fade out on their own; a click on the close button dismisses at once.
for (const el of document.querySelectorAll('.qb-toasts .toast')) {
  setTimeout(() => el.classList.remove('show'), 6000);
  el.querySelector('[data-bs-dismiss="toast"]')?.addEventListener('click', () => el.classList.remove('show'));
}

// data-confirm on a form asks before submitting (deletes, resets, deactivations);
// data-autosubmit on a field submits its form as soon as it changes (list filters).
for (const form of document.querySelectorAll('form[data-confirm]')) {
  form.addEventListener('submit', (event) => {
    if (!window.confirm(form.dataset.confirm)) event.preventDefault();
  });
}
for (const field of document.querySelectorAll('[data-autosubmit]')) {
  field.addEventListener('change', () => field.form?.requestSubmit());
}

// data-print on a button prints the page (statements and other printable pages).
for (const button of document.querySelectorAll('button[data-print]')) {
  button.addEventListener('click', () => window.print());
}
