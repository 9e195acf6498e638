// The activation rule of the scripts that open a found control. It follows
// the prelude in those scripts.
/* global textOf */
/* exported activate */

// Follows the element's link target, or clicks it when it has none or the
// target is only "#" (a control run by the page's own script). Returns the
// element's text, or its link target when it has no text.
function activate(el) {
  const attribute = el.getAttribute ? el.getAttribute('href') || '' : '';
  const target = (typeof el.href === 'string' && el.href) || attribute;
  if (target && target !== '#' && attribute.trim() !== '#') {
    window.location.href = target;
  } else {
    el.scrollIntoView({ block: 'center', inline: 'center' });
    el.click();
  }
  return textOf(el) || target;
}
