// Clicks the login button: the first visible button, submit or button
// input, link or role=button whose text holds "einloggen", "login" or
// "anmelden", or whose name holds "login". Returns its text, else its name,
// else "login"; "" when there is none.
() => {
  const passwordField = document.querySelector('input[type="password"]');
  if (passwordField) passwordField.focus();
  const candidates = document.querySelectorAll(
    'button, input[type="submit"], input[type="button"], a, [role="button"]');
  const words = ['einloggen', 'login', 'anmelden'];
  for (const el of candidates) {
    if (!visible(el)) continue;
    const text = clean(textOf(el));
    const name = clean(el.getAttribute('name') ?? '');
    if (!words.some((word) => text.includes(word)) && !name.includes('login')) continue;
    el.scrollIntoView({ block: 'center', inline: 'center' });
    el.click();
    return textOf(el) || el.getAttribute('name') || 'login';
  }
  return '';
}
