// The clickable texts of the page, as a JSON list: every visible link,
// button, role=button and button-like input in document order, by its text,
// or by its address when it has no text; each cleaned value once, at most
// `limit` entries.
(limit) => {
  const selector = 'a,button,[role="button"],input[type="button"],input[type="submit"]';
  const seen = new Set();
  const entries = [];
  for (const el of document.querySelectorAll(selector)) {
    if (entries.length >= limit) break;
    if (!visible(el)) continue;
    const label = textOf(el);
    const address = el.href || (el.getAttribute && el.getAttribute('href')) || '';
    const value = label || String(address);
    if (!value) continue;
    const key = clean(value);
    if (seen.has(key)) continue;
    seen.add(key);
    entries.push(label || String(address));
  }
  return JSON.stringify(entries);
}
