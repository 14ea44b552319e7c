// SPDX-License-Identifier: BSD-2-Clause
// How long a report takes to open in headless chromium: from the start of
// navigation to the load event and to the first contentful paint, the
// median of RUNS fresh pages, and how long sorting its table by a column
// takes once open.
//   node open_report.mjs REPORT.html [RUNS]
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [report, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);
const args = ['--disable-gpu', '--no-first-run'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
});
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const load = [], paint = [], sort = [];
try {
  for (let i = 0; i < runs; i++) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto('file://' + path.resolve(report), { waitUntil: 'load' });
    const t = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return { load: nav.loadEventEnd, paint: fcp ? fcp.startTime : NaN };
    });
    load.push(t.load);
    paint.push(t.paint);
    sort.push(await page.evaluate(() => {
      const th = document.querySelector('#table thead th[data-col="4"]');
      const start = performance.now();
      th.click();
      return performance.now() - start;
    }));
    await page.close();
  }
} finally {
  await browser.close();
}
console.log(`open       ${median(load).toFixed(0)} ms to the load event (median of ${runs}; ` +
  `${Math.min(...load).toFixed(0)}..${Math.max(...load).toFixed(0)})`);
console.log(`paint      ${median(paint).toFixed(0)} ms to the first contentful paint`);
console.log(`sort       ${median(sort).toFixed(1)} ms to sort the table by a column`);
