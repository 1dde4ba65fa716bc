// Flash toasts fade out on their own; a click on the close button dismisses at once.
for (const el of document.querySelectorAll('.qb-toasts .toast')) {
  setTimeout(() => el.classList.remove('show'), 6000);
  el.querySelector('[data-bs-dismiss="toast"]')?.addEventListener('click', () => el.classList.remove('show'));
}
