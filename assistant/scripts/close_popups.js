// Closes a pop-up or consent dialog: clicks the first visible control, in
// document order, whose text is or contains one of the close words, and
// returns that text (trimmed, lower case); "" when no control qualifies.
// The order of the words does not rank the controls. A word may match inside
// a longer one ("ok" in "cookie-hinweis"), so such a control qualifies too.
// options: { closeWords: [...] }, lower case.
(options) => {
  const visible = (el) => {
    const style = window.getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') return false;
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  };
  // The first of rendered text, text content, aria-label and title that is
  // not empty, as it stands (trimmed afterwards).
  const textOf = (el) =>
    String(el.innerText || el.textContent || el.getAttribute('aria-label') || el.title || '');
  // SVG elements have no click(): send them the event a click would.
  const activate = (el) => {
    if (typeof el.click === 'function') el.click();
    else el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
  };

  for (const el of document.querySelectorAll('button,[role="button"],a,[aria-label]')) {
    if (!visible(el)) continue;
    const text = textOf(el).trim().toLowerCase();
    if (!text) continue;
    if (options.closeWords.some((word) => text.includes(word))) {
      activate(el);
      return text;
    }
  }
  return '';
}
