// Clicks the first visible control that closes a consent banner or notice.
// Returns its text (else its aria-label, else "closed"), or "" when there is
// none. The caller runs this up to five times in a row.
// texts: { contains: [...], equals: [...], ariaEquals: [...] }, all cleaned.
/* global clean, textOf, visible */
(texts) => {
  const selector =
    'button,a,[role="button"],input[type="button"],input[type="submit"],[aria-label]';
  for (const el of document.querySelectorAll(selector)) {
    if (!visible(el)) continue;
    const text = clean(textOf(el));
    const ariaLabel = clean(el.getAttribute('aria-label'));
    const closes =
      texts.contains.some((part) => text.includes(part)) ||
      texts.equals.includes(text) ||
      texts.ariaEquals.includes(ariaLabel);
    if (!closes) continue;
    el.click();
    return textOf(el) || el.getAttribute('aria-label') || 'closed';
  }
  return '';
}
