// Collects the package list while scrolling through every container: the
// body text at each position and the package links (text and address), one
// entry per cleaned text and address, at the place of its first sighting.
// Each container is visited at steps + 1 positions, a step being at most
// max(300 px, 80 % of the window height), 1 to 12 steps, 120 ms each.
// Returns JSON {text, links: [{text, href}]}.
// keys: { linkPrefix, addressParts: [...] }
/* global clean, textOf, scrollables */
async (keys) => {
  const texts = [];
  const links = new Map();
  const collect = () => {
    texts.push(document.body ? document.body.innerText : '');
    for (const anchor of document.querySelectorAll('a')) {
      const entry = { text: textOf(anchor), href: anchor.href || '' };
      const cleaned = clean(entry.text);
      if (!cleaned.startsWith(keys.linkPrefix)) continue;
      if (!keys.addressParts.every((part) => entry.href.includes(part))) continue;
      // A repeated key keeps its place in the map.
      links.set(cleaned + '|' + entry.href, entry);
    }
  };
  const root = document.scrollingElement;
  const boxes = scrollables();
  collect();
  for (const box of boxes) {
    const max = Math.max(0, box.scrollHeight - box.clientHeight);
    const stride = Math.max(300, window.innerHeight * 0.8);
    const steps = Math.min(12, Math.max(1, Math.ceil(max / stride)));
    for (let step = 0; step <= steps; step += 1) {
      const top = Math.round((max * step) / steps);
      box.scrollTop = top;
      if (box === root) window.scrollTo(0, top);
      await new Promise((resolve) => setTimeout(resolve, 120));
      collect();
    }
  }
  return JSON.stringify({ text: texts.join('\n'), links: [...links.values()] });
}
