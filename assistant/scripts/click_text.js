// Finds the element that shows the target text and clicks it: scrolls
// through the page's scroll containers, looks at each position, and clicks
// the element (through its nearest clickable ancestor) once it is in view.
// Returns the clicked element's text with white space runs as one blank, or
// "" when no position of any container shows the target.
// options: { target: "..." }, the text to look for.
async (options) => {
  const normalize = (value) => String(value ?? '').replace(/\s+/g, ' ').trim();
  const target = normalize(options.target);
  if (!target) return '';
  const codePoints = (text) => [...text].length;
  const targetLength = codePoints(target);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 120));

  // Rendered, with a box, and at least partly within the viewport's height.
  const visible = (el) => {
    const style = window.getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') return false;
    const box = el.getBoundingClientRect();
    return (
      box.width > 0 && box.height > 0 && box.bottom >= 0 && box.top <= window.innerHeight
    );
  };
  // The rendered text, or the text content when the rendered text is empty.
  const textOf = (el) => normalize(el.innerText || el.textContent);
  // SVG elements have no click(): send them the event a click would.
  const activate = (el) => {
    if (typeof el.click === 'function') el.click();
    else el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
  };

  // The first visible element whose text is the target; else the first whose
  // text contains it with at most 80 further characters.
  const findTarget = () => {
    let containing = null;
    const candidates = 'a,button,[role="button"],[data-testid],[tabindex],td,div';
    for (const el of document.querySelectorAll(candidates)) {
      const text = textOf(el);
      if (text === target) {
        if (visible(el)) return el;
      } else if (
        containing === null &&
        text.includes(target) &&
        codePoints(text) - targetLength <= 80 &&
        visible(el)
      ) {
        containing = el;
      }
    }
    return containing;
  };

  // The document's scrolling element and every main, section, div, table and
  // tbody that can scroll by more than 30 px; the scrolling element alone when
  // none can.
  const root = document.scrollingElement;
  const containers = [];
  const seen = new Set();
  for (const el of [root, ...document.querySelectorAll('main,section,div,table,tbody')]) {
    if (!el || seen.has(el)) continue;
    seen.add(el);
    if (el.scrollHeight - el.clientHeight > 30) containers.push(el);
  }
  if (containers.length === 0 && root) containers.push(root);

  // Each container at N + 1 evenly spaced positions, top first.
  for (const box of containers) {
    const max = Math.max(0, box.scrollHeight - box.clientHeight);
    const stride = Math.max(300, 0.8 * window.innerHeight);
    const steps = Math.max(1, Math.min(12, Math.ceil(max / stride)));
    for (let step = 0; step <= steps; step += 1) {
      const top = Math.round((max * step) / steps);
      box.scrollTop = top;
      if (box === root) window.scrollTo(0, top);
      await settle();
      const found = findTarget();
      if (!found) continue;
      const control = found.closest('a,button,[role="button"],[tabindex]') || found;
      control.scrollIntoView({ block: 'center', inline: 'center' });
      await settle();
      activate(control);
      return textOf(control) || target;
    }
  }
  return '';
}
