// Reference: one page.evaluate after another on a connection that stays open,
// against the browser whose DevTools port is the first argument. Prints the
// mean wall time of one evaluation in milliseconds.
//   node evaluate.mjs PORT [SECONDS]
import { chromium } from "playwright-core";

const port = Number(process.argv[2]);
const seconds = Number(process.argv[3] ?? 2);
const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
const context = browser.contexts()[0];
const page = context.pages()[0] ?? (await context.newPage());

for (let i = 0; i < 50; i++) await page.evaluate("6 * 7"); // warm-up
let count = 0;
const start = process.hrtime.bigint();
const end = start + BigInt(Math.round(seconds * 1e9));
let now = start;
while (now < end) {
  if ((await page.evaluate("6 * 7")) !== 42) throw new Error("wrong result");
  count++;
  now = process.hrtime.bigint();
}
console.log((Number(now - start) / 1e6 / count).toFixed(4));
// Leaves the browser running: it belongs to the caller.
process.exit(0);
