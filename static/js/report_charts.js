// Draws the small charts of the report pages from the figures each page carries in its canvas's
// data-chart attribute. The table beside every chart holds the same figures, so a page without
// scripts (or a screen reader) loses nothing.
import { money } from './money.js';

function draw(canvas) {
  const figures = JSON.parse(canvas.dataset.chart || '{}');
  if (!window.Chart || !Array.isArray(figures.labels)) return;
  const css = getComputedStyle(document.documentElement);
  const colour = css.getPropertyValue('--bs-primary').trim() || '#0d6efd';
  new window.Chart(canvas, {
    type: figures.type || 'bar',
    data: { labels: figures.labels, datasets: [{ label: figures.label, data: figures.values, backgroundColor: colour, borderColor: colour }] },
    options: {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      plugins: {
        legend: { display: false },
        tooltip: { callbacks: { label: (c) => money(c.parsed.y) } },
      },
      scales: { y: { beginAtZero: true, ticks: { callback: (v) => money(v) } } },
    },
  });
  canvas.dataset.drawn = 'true';
}

for (const canvas of document.querySelectorAll('canvas[data-chart]')) draw(canvas);
