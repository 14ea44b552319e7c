// SPDX-License-Identifier: BSD-2-Clause
// Opens a report in headless chromium and checks what a reader relies on:
// no console errors and nothing fetched, the folder's chart with a mark per
// file, a row per file of the summary, the table sorting on a click of its
// headers and filtering by name (names that hold "</script" and U+2028
// too), every chart with its series drawn across its width, the table
// whole on desktop screens, no page-wide horizontal scroll on a phone.
// Saves screenshots of a desktop and a phone view.
//   node check_report.mjs SUMMARY.jsonl REPORT.html OUT_DIR
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [summaryPath, reportPath, outDir] = process.argv.slice(2);
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
}

// What the page must show, read from the summary itself.
const files = fs.readFileSync(summaryPath, 'utf8').split('\n').filter((l) => l.trim())
  .map((l) => JSON.parse(l));
const measured = files.filter((f) => f.status !== 'failed');

const args = ['--disable-gpu', '--no-first-run', '--no-default-browser-check'];
// Chromium's sandbox refuses to start as root (CI containers).
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => { if (!r.url().startsWith('file:')) errors.push('fetched ' + r.url()); });
  await page.setViewport({ width: 1400, height: 1000 });
  await page.goto('file://' + path.resolve(reportPath), { waitUntil: 'load' });

  const rowNames = () => page.$$eval('#table tbody tr', (r) => r.map((x) => x.cells[0].querySelector('a').title));
  const rows = await rowNames();
  check(rows.length === files.length, `${rows.length} rows for ${files.length} files`);
  check(JSON.stringify(rows) === JSON.stringify(files.map((f) => f.file)), 'rows out of the summary order');
  check(files.some((f) => f.file.includes('</script') && f.file.includes('\u2028') && f.file.includes('\u2029')),
    'no file name holds </script, U+2028 and U+2029');

  // The table whole in the page's column on desktop screens.
  for (const width of [1400, 1920]) {
    await page.setViewport({ width, height: 1000 });
    const box = await page.$eval('.scroll', (e) => ({ scroll: e.scrollWidth, client: e.clientWidth,
      page: document.documentElement.scrollWidth - document.documentElement.clientWidth }));
    check(box.scroll <= box.client, `${width} px: the table is ${box.scroll} px wide in ${box.client} px`);
    check(box.page <= 0, `${width} px: the page is ${box.page} px wider than the window`);
  }

  // The folder at a glance: a series per plane measured, a dot per file
  // that has a median, a cross per failed file, a tooltip per file.
  const glance = await page.$eval('.glance svg.chart', (svg) => ({
    series: [...svg.querySelectorAll('g.series')].map((g) => ({ name: g.dataset.series,
      dots: ((g.querySelector('path.dots') || { getAttribute: () => '' }).getAttribute('d') || '').split('M').length - 1,
      crosses: ((g.querySelector('path.failmark') || { getAttribute: () => '' }).getAttribute('d') || '').split('M').length - 1 })),
    hits: [...svg.querySelectorAll('.hits title')].map((t) => t.textContent),
  })).catch(() => null);
  check(glance !== null, 'no chart of the folder');
  if (glance) {
    const failedFiles = files.filter((f) => f.status === 'failed');
    for (const plane of ['y', 'u', 'v']) {
      const withMedian = files.filter((f) => f.planes && f.planes[plane] && f.planes[plane].median !== null).length;
      const s = glance.series.find((x) => x.name === plane.toUpperCase());
      if (withMedian) check(s && s.dots === withMedian, `folder chart: ${s ? s.dots : 'no'} ${plane} dots for ${withMedian} files`);
    }
    const crosses = glance.series.filter((x) => x.name === 'failed').reduce((n, x) => n + x.crosses, 0);
    check(crosses === failedFiles.length, `folder chart: ${crosses} crosses for ${failedFiles.length} failed files`);
    check(glance.hits.length === files.length && files.every((f, i) => glance.hits[i].startsWith(f.file)),
      'folder chart: not a tooltip per file, named');
  }

  // Sorting: by a numeric column both ways (files without a value last),
  // then by name. Columns by their full titles, cells by the column's number.
  const heads = await page.$$eval('#table thead th[data-col]', (t) => t.map((x) => ({ title: x.title, col: +x.dataset.col })));
  const indexOf = (title) => { const h = heads.find((x) => x.title === title); return h ? h.col : -1; };
  const column = async (title) => {
    const i = indexOf(title);
    check(i >= 0, `no column ${title}`);
    return page.$$eval('#table tbody tr', (r, i) => r.map((x) => {
      const v = x.cells[i].getAttribute('data-v');
      return v === null ? x.cells[i].textContent : parseFloat(v);
    }), i);
  };
  const header = (title) => page.$(`#table thead th[data-col="${indexOf(title)}"]`);
  for (const plane of ['Y', 'U', 'V'])
    check(indexOf(`Settled ${plane}`) >= 0, `no column Settled ${plane}`);
  const ordered = (values, dir) => {
    const numbers = values.filter((v) => typeof v === 'number');
    const tailOk = values.slice(numbers.length).every((v) => typeof v !== 'number');
    return tailOk && numbers.every((v, i) => i === 0 || (v - numbers[i - 1]) * dir >= 0);
  };
  for (const title of ['σ Y median', 'Damaged']) {
    await (await header(title)).click();
    check(ordered(await column(title), 1), `${title}: not ascending after one click`);
    await (await header(title)).click();
    check(ordered(await column(title), -1), `${title}: not descending after two clicks`);
  }
  const unsorted = await column('σ Y median');
  check(new Set(unsorted.filter((v) => typeof v === 'number')).size > 1, 'σ Y median: one value only, sorting unproven');
  await (await header('File')).click();
  const names = await column('File');
  check(JSON.stringify(names) === JSON.stringify([...names].sort((a, b) => a.toLowerCase() < b.toLowerCase() ? -1 : 1)),
    'File: not sorted by name');

  // Every measured file has its section; every chart its series, drawn:
  // a line across at least half the chart's width, the bands over more
  // than a tenth of it (the brightness a clip holds).
  const sections = await page.$$eval('article.file', (a) => a.map((x) => ({
    file: x.querySelector('h3').textContent,
    charts: [...x.querySelectorAll('svg.chart')].map((svg) => {
      const axis = svg.querySelector('path.axis').getBBox();
      return [...svg.querySelectorAll('g.series')].map((g) => {
        const p = g.querySelector('path');
        return { name: g.dataset.series, dots: p.classList.contains('dots'),
          spread: p && p.getAttribute('d') ? p.getBBox().width / axis.width : 0 };
      });
    }),
  })));
  check(sections.length === measured.length, `${sections.length} sections for ${measured.length} measured files`);
  for (let i = 0; i < Math.min(sections.length, measured.length); i++) {
    const s = sections[i], f = measured[i];
    const planes = Object.keys(f.planes).map((p) => p.toUpperCase());
    const profiles = f.profile ? Object.keys(f.profile).length : 0;
    check(s.file === f.file, `section ${i} is ${s.file}, not ${f.file}`);
    check(s.charts.length === 1 + profiles, `${f.file}: ${s.charts.length} charts, not ${1 + profiles}`);
    if (!s.charts.length) continue;
    check(JSON.stringify(s.charts[0].map((x) => x.name)) === JSON.stringify(planes),
      `${f.file}: σ over time draws ${s.charts[0].map((x) => x.name)}, not ${planes}`);
    for (const chart of s.charts.slice(1))
      check(JSON.stringify(chart.map((x) => x.name)) === '["bands","fit"]', `${f.file}: profile chart without bands and fit`);
    for (const chart of s.charts)
      for (const series of chart) {
        const least = series.dots ? 0.1 : 0.5;
        check(series.spread >= least, `${f.file}: series ${series.name} spans ${series.spread.toFixed(2)} of the chart's width`);
      }
  }
  // The readings: per plane the fine and keyframe medians with the pairs
  // in a tooltip, the coding, a ring in the folder chart per keyframe
  // median of an inter-coded file (solid where it stands: the larger of
  // the two medians), and each inter-coded file's section saying which.
  const inter = files.filter((f) => f.coding === 'inter');
  check(inter.some((f) => Object.values(f.planes).some((p) => p.keyframes.median !== null)),
    'no inter-coded file with a keyframe reading');
  const fixed = (v) => (v === null || v === undefined ? '–' : v.toFixed(3));
  const cells = async (title) => page.$$eval('#table tbody tr', (r, i) => r.map((x) => ({
    text: x.cells[i].textContent, note: x.cells[i].title, bold: x.cells[i].classList.contains('stands') })),
  indexOf(title));
  // The rows as sorted now, by their place in the summary (their links).
  const order = await page.$$eval('#table tbody tr', (r) => r.map((x) => +x.cells[0].querySelector('a').getAttribute('href').slice(2)));
  const coding = await cells('Coding');
  files.forEach((f, n) => {
    const row = order.indexOf(n);
    check(coding[row] && coding[row].text === (f.coding || '–'), `${f.file}: coding ${coding[row] && coding[row].text}, not ${f.coding}`);
  });
  const stands = (f, p) => f.coding === 'inter' && p.keyframes.median !== null &&
    (p.median === null || p.keyframes.median >= p.median);
  for (const plane of ['y', 'u', 'v']) {
    const P = plane.toUpperCase();
    const fine = await cells(`σ ${P} fine median`), kf = await cells(`σ ${P} keyframe median`);
    const median = await cells(`σ ${P} median`);
    for (const [n, f] of files.entries()) {
      const p = f.planes && f.planes[plane];
      const row = order.indexOf(n);
      if (!p) continue;
      check(fine[row].text === fixed(p.fine && p.fine.median), `${f.file} ${P}: fine ${fine[row].text}`);
      check(kf[row].text === fixed(p.keyframes.median), `${f.file} ${P}: kf ${kf[row].text}`);
      if (f.coding === 'inter') check(kf[row].note.startsWith(`${p.keyframes.pairs} pair`), `${f.file} ${P}: kf tooltip "${kf[row].note}"`);
      check(kf[row].bold === stands(f, p), `${f.file} ${P}: kf bold ${kf[row].bold}`);
      check(median[row].bold === (f.coding === 'inter' && p.keyframes.median !== null && !stands(f, p)),
        `${f.file} ${P}: temporal median bold ${median[row].bold}`);
    }
    const rings = await page.$$eval(`.glance g.series[data-series="${P} keyframes"] circle.ring`,
      (c) => c.map((x) => !x.classList.contains('faint')));
    const want = files.filter((f) => f.coding === 'inter' && f.planes[plane] && f.planes[plane].keyframes.median !== null);
    check(rings.length === want.length, `folder chart: ${rings.length} ${P} rings for ${want.length} keyframe readings`);
    check(rings.every((solid, i) => want[i] && solid === stands(want[i], want[i].planes[plane])), `folder chart: ${P} rings solid where the keyframes do not stand`);
  }
  const facts = await page.$$eval('article.file', (a) => a.map((x) => Object.fromEntries(
    [...x.querySelectorAll('.facts > div')].map((d) => [d.querySelector('dt').textContent, d.querySelector('dd').textContent]))));
  measured.forEach((f, i) => {
    check(facts[i] && facts[i].Coding && facts[i].Coding.startsWith(f.coding || 'not known'), `${f.file}: section's coding "${facts[i] && facts[i].Coding}"`);
    for (const [plane, p] of Object.entries(f.planes)) {
      const said = facts[i] && facts[i][`σ keyframes ${plane.toUpperCase()}`];
      if (f.coding !== 'inter') check(said === undefined, `${f.file}: a keyframe reading for a file not inter-coded`);
      else if (p.keyframes.median === null) check(said && said.includes('no keyframe reading'), `${f.file} ${plane}: "${said}"`);
      else check(said && said.startsWith(fixed(p.keyframes.median) + ' median') &&
        said.endsWith(stands(f, p) ? 'this keyframe reading' : 'the temporal median, which is larger'), `${f.file} ${plane}: "${said}"`);
    }
  });

  const failedListed = await page.$$eval('.failures li', (l) => l.map((x) => x.textContent));
  for (const f of files.filter((x) => x.status === 'failed')) {
    const line = failedListed.find((t) => t.startsWith(f.file + ': '));
    check(line !== undefined, `${f.file}: failure not listed`);
    if (line) {
      check(f.error.includes(line.slice(f.file.length + 2)), `${f.file}: listed as "${line}", not with its error`);
      check(line.split(f.file).length === 2, `${f.file}: named more than once in "${line}"`);
    }
  }

  // Filtering by name: one file's name leaves its row and section alone,
  // the odd name as well as a plain one.
  for (const target of [measured[0].file, files.find((f) => f.file.includes('</script')).file]) {
    await page.$eval('#filter', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, target);
    const visible = await page.$$eval('#table tbody tr', (r) => r.filter((x) => !x.hidden).length);
    const visibleSections = await page.$$eval('article.file', (a) => a.filter((x) => !x.hidden).length);
    check(visible === files.filter((f) => f.file.includes(target)).length, `filter ${target}: ${visible} rows shown`);
    check(visibleSections === measured.filter((f) => f.file.includes(target)).length, `filter ${target}: ${visibleSections} sections shown`);
  }
  await page.$eval('#filter', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
  await page.setViewport({ width: 1400, height: 1000 });
  await (await header('σ Y median')).click();
  await page.screenshot({ path: path.join(outDir, 'report-desktop.png') });
  const profiled = (await page.$$('article.file')).find((_, i) => sections[i].charts.length > 1);
  if (profiled) await profiled.screenshot({ path: path.join(outDir, 'report-file.png') });

  // A phone: the page itself must not scroll sideways (the table may).
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth -
    document.documentElement.clientWidth);
  check(overflow <= 0, `phone: the page is ${overflow}px wider than the screen`);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(outDir, 'report-phone.png') });

  // Printed: the filter is not on paper, and the table fits the width of
  // A4 within its margins (186 mm, 703 CSS pixels).
  await page.setViewport({ width: 703, height: 1000 });
  await page.emulateMediaType('print');
  const filterShown = await page.$eval('.tools', (e) => getComputedStyle(e).display !== 'none');
  check(!filterShown, 'print: the filter is printed');
  const printed = await page.evaluate(() => document.getElementById('table').getBoundingClientRect().right -
    document.documentElement.clientWidth);
  check(printed <= 0, `print: the table is ${printed}px wider than the paper`);

  check(errors.length === 0, 'console: ' + errors.join(' | '));
} finally {
  await browser.close();
}
if (failures.length) {
  console.error('report in the browser:\n  ' + failures.join('\n  '));
  process.exit(1);
}
console.log(`report in the browser: ${files.length} rows, sorting, filtering and charts as expected`);
