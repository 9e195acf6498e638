// Finds the login form's identity and password fields, fills them when
// `fill` holds {identity, password}, leaves the focus on the password field
// and returns the form state as a JSON object text:
//   {identity_present, identity_filled, password_present, password_filled}
(fill) => {
  const skipped = ['hidden', 'button', 'submit', 'reset', 'checkbox', 'radio', 'image'];
  const inputs = Array.from(document.querySelectorAll('input')).filter(
    (el) => visible(el) && !skipped.includes(clean(el.getAttribute('type') ?? 'text')));
  const password = inputs.find((el) => clean(el.getAttribute('type') ?? 'text') === 'password') || null;
  const others = inputs.filter((el) => el !== password);
  const hints = ['benutzer', 'kunde', 'user', 'login', 'email'];
  const described = (el) => clean(['name', 'id', 'autocomplete', 'placeholder', 'aria-label']
    .map((name) => el.getAttribute(name) ?? '').join(' '));
  const identity = others.find((el) => hints.some((hint) => described(el).includes(hint))) ||
    others[0] || null;

  // Sets the value through the element type's own setter, so pages that
  // track their inputs see the change.
  const setValue = (el, value) => {
    el.focus();
    const prototype = el.tagName === 'TEXTAREA' ? window.HTMLTextAreaElement.prototype
      : window.HTMLInputElement.prototype;
    const descriptor = Object.getOwnPropertyDescriptor(prototype, 'value');
    if (descriptor && descriptor.set) {
      descriptor.set.call(el, value);
    } else {
      el.value = value;
    }
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };

  if (fill) {
    if (identity) setValue(identity, fill.identity);
    if (password) setValue(password, fill.password);
  } else if (identity) {
    identity.focus();
  }
  if (password) password.focus();

  return JSON.stringify({
    identity_present: Boolean(identity),
    identity_filled: Boolean(identity && String(identity.value ?? '').trim()),
    password_present: Boolean(password),
    password_filled: Boolean(password && String(password.value ?? '')),
  });
}
