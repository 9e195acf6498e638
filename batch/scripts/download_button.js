// True when the download page's submit control is present (visibility not
// required); it is then scrolled into the middle of the window.
// keys: { control }
/* global clean, textOf, scanPage */
async (keys) => {
  const found = await scanPage(() =>
    [...document.querySelectorAll('input[type="submit"],button,a,input[type="button"]')].find(
      (el) => clean(textOf(el)).includes(keys.control)));
  if (!found) return false;
  found.scrollIntoView({ block: 'center', inline: 'center' });
  return true;
}
