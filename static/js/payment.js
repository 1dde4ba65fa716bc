// Payment forms: the method follows the account picked (a till takes cash, a bank account a
// transfer, a card terminal a card). Choosing a method by hand afterwards still counts.
for (const method of document.querySelectorAll('select[data-follows]')) {
  const account = document.getElementById(method.dataset.follows);
  if (!account) continue;
  account.addEventListener('change', () => {
    const follows = account.options[account.selectedIndex]?.dataset.method;
    if (follows && [...method.options].some((o) => o.value === follows)) method.value = follows;
  });
}
