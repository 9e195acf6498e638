// Finds and activates the control that opens a package's statistics: a
// visible "show" control, else a visible "manage" control, else any control
// linking to the statistics node. Returns the activated control's text, or
// "" when there is none.
// keys: { show, manage, link }
/* global clean, textOf, visible, scanPage, activate */
async (keys) => {
  const finder = () => {
    const controls = [
      ...document.querySelectorAll(
        'a,button,[role="button"],input[type="button"],input[type="submit"]'),
    ];
    const labelled = (part) =>
      controls.find((el) => visible(el) && clean(textOf(el)).includes(part));
    return (
      labelled(keys.show) ||
      labelled(keys.manage) ||
      controls.find((el) => String(el.href || '').includes(keys.link)) ||
      null
    );
  };
  const found = await scanPage(finder);
  return found ? activate(found) : '';
}
