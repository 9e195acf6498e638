// The statistics page's control that leads to the log files: an element
// linking to the log-file node or labelled "logfiles". Visibility is not
// required.
//   mode "probe":    true when one exists (the first of either kind).
//   mode "activate": activates the link, else the labelled control; returns
//                    its text, or "" when there is none.
// keys: { mode, link, label }
/* global clean, textOf, scanPage, activate */
async (keys) => {
  const controls = () => [...document.querySelectorAll('a,button,[role="button"]')];
  const linked = (el) => String(el.href || '').includes(keys.link);
  const labelled = (el) => clean(textOf(el)) === keys.label;
  if (keys.mode === 'probe') {
    const found = await scanPage(() => controls().find((el) => linked(el) || labelled(el)));
    return Boolean(found);
  }
  const found = await scanPage(() => {
    const all = controls();
    return all.find(linked) || all.find(labelled) || null;
  });
  return found ? activate(found) : '';
}
