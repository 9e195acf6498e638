// Helpers that every page script of the batch relies on. The prelude stands
// at the start of each script's function body, so every evaluation defines
// its own copies and nothing stays behind in the page.
/* exported clean, textOf, visible, scrollables, scanPage */

// Text for comparisons: lower case, without diacritics, "\u00df" as "ss",
// whitespace runs as one blank, trimmed.
//   clean('  Auswahl best\u00e4tigen ') === 'auswahl bestatigen'
function clean(value) {
  return String(value ?? '')
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/\u00df/g, 'ss')
    .replace(/\s+/g, ' ')
    .trim();
}

// The first non-empty of the rendered text, the text content, the value, the
// aria-label and the title, with whitespace runs as one blank; letter case kept.
function textOf(el) {
  if (!el) return '';
  const label = el.getAttribute ? el.getAttribute('aria-label') : '';
  const text = el.innerText || el.textContent || el.value || label || el.title || '';
  return String(text).replace(/\s+/g, ' ').trim();
}

// A box with area whose computed style is neither display:none nor
// visibility:hidden. Opacity, viewport position and covering are not tested.
function visible(el) {
  if (!el || !el.getBoundingClientRect) return false;
  const rect = el.getBoundingClientRect();
  if (!(rect.width > 0 && rect.height > 0)) return false;
  const style = window.getComputedStyle(el);
  return style.display !== 'none' && style.visibility !== 'hidden';
}

// The scroll containers to search: the document's scrolling element and
// every main, section, div, table and tbody whose content is more than 30 px
// taller than its box; the scrolling element alone when none is.
function scrollables() {
  const root = document.scrollingElement;
  const seen = new Set();
  const found = [];
  for (const el of [root, ...document.querySelectorAll('main,section,div,table,tbody')]) {
    if (!el || seen.has(el)) continue;
    seen.add(el);
    if (el.scrollHeight - el.clientHeight > 30) found.push(el);
  }
  if (found.length === 0 && root) return [root];
  return found;
}

// Scrolls through every container until `finder` returns an element; null
// when it never does. Each container is searched at steps + 1 evenly spaced
// positions, a step being at most max(240 px, 65 % of the window height),
// 1 to 16 steps, with 80 ms for the page to settle at each. The page stays
// scrolled where the search ended.
async function scanPage(finder) {
  let found = await finder();
  if (found) return found;
  const root = document.scrollingElement;
  for (const box of scrollables()) {
    const max = Math.max(0, box.scrollHeight - box.clientHeight);
    const stride = Math.max(240, window.innerHeight * 0.65);
    const steps = Math.min(16, Math.max(1, Math.ceil(max / stride)));
    for (let step = 0; step <= steps; step += 1) {
      const top = Math.round((max * step) / steps);
      box.scrollTop = top;
      if (box === root) window.scrollTo(0, top);
      await new Promise((resolve) => setTimeout(resolve, 80));
      found = await finder();
      if (found) return found;
    }
  }
  return null;
}
