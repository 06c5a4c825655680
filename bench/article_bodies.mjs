// What cleaning and budgeting an article body costs in the real window, beside what showing it costs:
//   node bench/article_bodies.mjs [runs] [--before <binary>]   (default 5 runs; build first)
// The fake site serves the sample's 40 bodies, a plain body of 5 MB and a 30 KB body that the parser
// multiplies into 800,000 elements. For each: the body's parse into an inert template alone; the whole
// `parseBody` (that parse, the cleaning, the budget, the break points), whose difference is the cleaning's
// cost; and the article view from hash change to laid out. With --before, the same views are timed in a
// second window of another build (the program before the cleaning, as the baseline), which shows the
// multiplied body in full.
// Also the time of one search of the page's text for a word it lacks (window.find, the engine's own
// search, as the find bar's each letter costs), on the 5 MB body.
import path from 'node:path';

import { readSources } from '../tools/sample_pack.mjs';
import { startFakeSite } from '../ui/e2e/fake_site.mjs';
import { waitStatus } from '../ui/e2e/page_driver.mjs';
import { ROOT, startWindow } from '../ui/e2e/webdriver.mjs';
import { median } from './stats.mjs';

const args = process.argv.slice(2);
const beforeAt = args.indexOf('--before');
const before = beforeAt === -1 ? null : args[beforeAt + 1];
const runs = Number(args.find((arg, index) => /^\d+$/.test(arg) && (beforeAt === -1 || index !== beforeAt + 1)) ?? 5);
if (!Number.isInteger(runs) || runs < 1 || (beforeAt !== -1 && !before)) {
  console.error('usage: node bench/article_bodies.mjs [runs] [--before <binary>]');
  process.exit(2);
}

const BIG = 9501;
const MULTIPLIED = 9502;
const FILLER = 'בפסקה הזאת יש טקסט רגיל של מאמר ארוך מאוד, עם מילים שחוזרות על עצמן שוב ושוב לאורך כל הדרך. ';
const bigBody = () => {
  const paragraph = `<p>${FILLER.repeat(6)}<strong>חזקה</strong> ${FILLER}</p>\n`;
  return paragraph.repeat(Math.ceil(5_000_000 / Buffer.byteLength(paragraph)));
};
const multipliedBody = `<div>${Array.from({ length: 400 }, (_, i) => `<b data-k="${i}">`).join('')}</div>${'<div>x</div>'.repeat(2000)}`;

// In the page: the body's parse alone and `parseBody` whole, each the median of `runs`, in ms.
const TIME_PARSE = `const [id, runs, done] = arguments;
  import(document.querySelector('script[type=module]').src).then(async (page) => {
    const [row] = await page.invoke('query', { sql: 'SELECT body_html FROM articles WHERE id = ?', params: [id] });
    const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
    const parse = [];
    const whole = [];
    for (let run = 0; run < runs; run++) {
      let start = performance.now();
      document.createElement('template').innerHTML = row.body_html;
      parse.push(performance.now() - start);
      start = performance.now();
      page.parseBody(row.body_html, document);
      whole.push(performance.now() - start);
    }
    done({ parse: median(parse), whole: median(whole) });
  }, (error) => done(String(error)));`;

// From setting the hash on a settled page to the article laid out, in ms.
const TIME_VIEW = `const [hash, done] = arguments;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  frame().then(frame).then(() => new Promise((resolve) => setTimeout(resolve, 100))).then(() => {
    const start = performance.now();
    window.addEventListener('view-rendered', function seen(event) {
      if (event.detail.hash !== hash) return;
      window.removeEventListener('view-rendered', seen);
      void document.body.offsetHeight;
      done(performance.now() - start);
    });
    location.hash = hash;
  });`;

const TIME_FIND = `const [word, done] = arguments;
  const start = performance.now();
  window.find(word);
  done(performance.now() - start);`;

async function timeViews(win, ids) {
  const times = new Map(ids.map((id) => [id, []]));
  for (let run = 0; run <= runs; run++) {
    for (const id of ids) {
      await win.execAsync(`location.hash = '#/import'; arguments[0]()`);
      const ms = await win.execAsync(TIME_VIEW, `#/zarvela/${id}`);
      if (run > 0) times.get(id).push(ms);
    }
  }
  return new Map([...times].map(([id, values]) => [id, median(values)]));
}

const sample = readSources(path.join(ROOT, 'sample')).articles.map(({ article }) => article.id);
const site = await startFakeSite({
  extra: [
    { id: BIG, title: 'גוף של 5 MB', body_html: bigBody() },
    { id: MULTIPLIED, title: 'גוף שהמפענח מכפיל', body_html: multipliedBody },
  ],
});
const windows = [];
async function reader(binary) {
  const win = await startWindow({ binary, env: { ZARVELON_SITE: site.url } });
  windows.push(win);
  await waitStatus(win, /מחובר/, 120_000);
  return win;
}

try {
  const ids = [...sample, BIG, MULTIPLIED];
  const win = await reader(undefined);
  const costs = new Map();
  for (const id of ids) costs.set(id, await win.execAsync(TIME_PARSE, id, runs));
  const views = await timeViews(win, ids);
  await win.execAsync(`location.hash = '#/zarvela/${BIG}'; setTimeout(arguments[0], 3000)`);
  const find = await win.execAsync(TIME_FIND, 'זרזיר');
  let beforeViews = null;
  if (before) beforeViews = await timeViews(await reader(before), ids);

  const row = (name, parse, whole, view, old) =>
    console.log(
      `  ${name.padEnd(34)} parse ${parse.toFixed(1).padStart(8)}   cleaning ${(whole - parse).toFixed(1).padStart(8)}` +
        `   view ${view.toFixed(1).padStart(8)}${old === undefined ? '' : `   view before ${old.toFixed(1).padStart(9)}`} ms`,
    );
  console.log(`medians of ${runs} runs; "cleaning" is parseBody less the parse alone (cleaning, budget, break points)`);
  const sum = (pick) => sample.reduce((total, id) => total + pick(id), 0);
  row(
    `the ${sample.length} sample bodies, summed`,
    sum((id) => costs.get(id).parse),
    sum((id) => costs.get(id).whole),
    sum((id) => views.get(id)),
    beforeViews ? sum((id) => beforeViews.get(id)) : undefined,
  );
  const largest = sample.reduce((a, b) => (costs.get(b).whole > costs.get(a).whole ? b : a));
  row(`  the costliest (${largest})`, costs.get(largest).parse, costs.get(largest).whole, views.get(largest), beforeViews?.get(largest));
  row('5 MB plain body', costs.get(BIG).parse, costs.get(BIG).whole, views.get(BIG), beforeViews?.get(BIG));
  row('30 KB body the parser multiplies', costs.get(MULTIPLIED).parse, costs.get(MULTIPLIED).whole, views.get(MULTIPLIED), beforeViews?.get(MULTIPLIED));
  console.log(`one search of the 5 MB article's page for an absent word (window.find): ${find.toFixed(1)} ms`);
} finally {
  for (const win of windows) await win.dispose();
  await site.close();
}
