// The payment voucher prints from the browser: the Print button, and once by itself when the page
// was opened right after saving (auto_print=1).
const voucher = document.getElementById('voucher');
document.getElementById('voucher-print')?.addEventListener('click', () => window.print());
if (voucher?.dataset.autoPrint === '1') {
  window.addEventListener('load', () => setTimeout(() => window.print(), 150), { once: true });
}
