// Reads the form around the download control as the browser would submit
// it: JSON {action, method, url, fields: [[name, value], ...]}, or "{}" when
// there is no control or it has no form.
// Fields: named, enabled elements in form order; checkboxes and radio
// buttons only when checked; buttons included. A named control is appended
// once more as the pressed button, with its value or else its text.
// keys: { control }
/* global clean, textOf, scanPage */
async (keys) => {
  const finder = () => {
    const controls = [
      ...document.querySelectorAll('input[type="submit"],button,a,input[type="button"]'),
    ];
    return (
      controls.find((el) => clean(textOf(el)) === keys.control) ||
      controls.find((el) => clean(textOf(el)).includes(keys.control)) ||
      null
    );
  };
  const control = await scanPage(finder);
  if (!control) return '{}';
  const form = control.closest('form');
  if (!form) return '{}';
  // The form's own properties, read through the prototype: a field named
  // "action", "method" or "elements" would otherwise shadow them.
  const formProperty = (name) =>
    Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get.call(form);
  const fields = [];
  for (const el of formProperty('elements')) {
    if (!el.name || el.disabled || el.matches(':disabled')) continue;
    const type = String(el.type || '').toLowerCase();
    if ((type === 'checkbox' || type === 'radio') && !el.checked) continue;
    fields.push([el.name, el.value ?? '']);
  }
  if (control.name) fields.push([control.name, control.value || textOf(control)]);
  return JSON.stringify({
    action: formProperty('action') || window.location.href,
    method: String(formProperty('method') || 'GET').toUpperCase(),
    url: window.location.href,
    fields,
  });
}
