// The walk of a batch run as a user would script it with Playwright:
// log in (the page fills the form, as a browser profile with a saved
// password does), read the package list, and for each package open its page,
// its statistics and the "Logfiles" page and download the log.
//
//   node walk.mjs LOGIN_URL OUT_DIR
// Prints one line per package and, last, "maxrss_kb N": the peak resident
// memory of this node process alone (the browser is a process of its own).
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

const [loginUrl, outDir] = process.argv.slice(2);
if (!loginUrl || !outDir) {
  console.error('usage: node walk.mjs LOGIN_URL OUT_DIR');
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: !process.env.DISPLAY,
  // What tests/browser/chromium-wrapper adds for the batch: root, no desktop services.
  args: ['--no-sandbox', '--test-type', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--disable-extensions'],
});
const context = await browser.newContext({ acceptDownloads: true });
const page = await context.newPage();

// The consent overlay of the portal blocks clicks until it is answered.
async function consent() {
  const accept = page.locator('button[data-consent="alle"]');
  if (await accept.isVisible()) await accept.click();
}

await page.goto(loginUrl);
await consent();
await page.waitForFunction(() => {
  const user = document.querySelector('#username');
  const password = document.querySelector('#password');
  return user && password && user.value && password.value;
}, null, { timeout: 30000 });
await Promise.all([page.waitForURL(/kds_CustomerEntryPage/), page.click('button[name="login"]')]);
await page.waitForSelector('.pkg-name a');
const packages = await page.$$eval('.pkg-name a', (links) =>
  links.map((a) => ({ name: a.innerText.replace(/\s+/g, ' ').trim(), href: a.href })));

for (const pkg of packages) {
  await page.goto(pkg.href);
  await consent();
  const statistics = page.locator('a.button', { hasText: 'Statistik anzeigen' });
  if (!(await statistics.count())) {
    console.log(`no_statistics: ${pkg.name}`);
    continue;
  }
  await Promise.all([page.waitForURL(/kds_Statistic/), statistics.click()]);
  await Promise.all([page.waitForURL(/LogfileDownload2/),
                     page.locator('.tabs a', { hasText: 'Logfiles' }).click()]);
  const [download] = await Promise.all([page.waitForEvent('download'),
                                        page.click('input[name="download"]')]);
  const folder = path.join(outDir, pkg.name.replace(/[\\/:*?"<>|]/g, '_'));
  mkdirSync(folder, { recursive: true });
  await download.saveAs(path.join(folder, download.suggestedFilename()));
  console.log(`downloaded: ${pkg.name}`);
}
await browser.close();
console.log(`maxrss_kb ${process.resourceUsage().maxRSS}`);
