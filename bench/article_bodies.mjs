// What guarding an article body costs in the real window, beside what showing it costs:
//   node bench/article_bodies.mjs [runs] [--before <binary>]   (default 5 runs; build first)
// The fake site serves the sample's 40 bodies, a body of 19,000 elements (the sample's bodies over again,
// just under the budget of elements), a plain body of 5 MB and a 30 KB body that the parser multiplies
// into 800,000 elements. For each: the scan that bounds what the parser can build of it; the engine's
// parse into an inert template alone (which the page skips for a body over the budget); the whole
// `parseBody` (the scan, then the parse, the cleaning and budget and the break points, or the plain text);
// and the article view from hash change to laid out. For the sample's bodies, also how far the bound
// stays from the elements the engine builds of them. With --before, the same views are timed in a second
// window of another build (the program before the guard, as the baseline).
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
const NEAR_BUDGET = 9503;
const BUDGET = 20_000;
const FILLER = 'בפסקה הזאת יש טקסט רגיל של מאמר ארוך מאוד, עם מילים שחוזרות על עצמן שוב ושוב לאורך כל הדרך. ';
const bigBody = () => {
  const paragraph = `<p>${FILLER.repeat(6)}<strong>חזקה</strong> ${FILLER}</p>\n`;
  return paragraph.repeat(Math.ceil(5_000_000 / Buffer.byteLength(paragraph)));
};
const multipliedBody = `<div>${Array.from({ length: 400 }, (_, i) => `<b data-k="${i}">`).join('')}</div>${'<div>x</div>'.repeat(2000)}`;

// The sample's bodies one after another, over again, until they hold `elements` start tags.
function repeatedBody(bodies, elements) {
  const pieces = [];
  let count = 0;
  for (let at = 0; count < elements; at = (at + 1) % bodies.length) {
    pieces.push(bodies[at]);
    count += bodies[at].match(/<[a-z]/gi).length;
  }
  return pieces.join('\n');
}

// In the page, each the median of `runs` in ms: the scan that bounds the parser's elements, the engine's
// parse alone, `parseBody` whole; and the bound beside the elements the engine builds.
const TIME_PARSE = `const [id, runs, budget, done] = arguments;
  import(document.querySelector('script[type=module]').src).then(async (page) => {
    const [row] = await page.invoke('query', { sql: 'SELECT body_html FROM articles WHERE id = ?', params: [id] });
    const html = row.body_html;
    const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
    const timed = (work) => {
      const times = [];
      for (let run = 0; run < runs; run++) {
        const start = performance.now();
        work();
        times.push(performance.now() - start);
      }
      return median(times);
    };
    const template = document.createElement('template');
    template.innerHTML = html;
    done({
      scan: timed(() => page.parserElementBound(html, budget)),
      parse: timed(() => { document.createElement('template').innerHTML = html; }),
      whole: timed(() => page.parseBody(html, document)),
      bound: page.parserElementBound(html),
      elements: template.content.querySelectorAll('*').length,
    });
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

const articles = readSources(path.join(ROOT, 'sample')).articles.map(({ article }) => article);
const sample = articles.map(({ id }) => id);
const site = await startFakeSite({
  extra: [
    { id: BIG, title: 'גוף של 5 MB', body_html: bigBody() },
    { id: MULTIPLIED, title: 'גוף שהמפענח מכפיל', body_html: multipliedBody },
    { id: NEAR_BUDGET, title: 'גוף של 19,000 רכיבים', body_html: repeatedBody(articles.map(({ body_html: body }) => body), 19_000) },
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
  const ids = [...sample, NEAR_BUDGET, BIG, MULTIPLIED];
  const win = await reader(undefined);
  const costs = new Map();
  for (const id of ids) costs.set(id, await win.execAsync(TIME_PARSE, id, runs, BUDGET));
  const views = await timeViews(win, ids);
  await win.execAsync(`location.hash = '#/zarvela/${BIG}'; setTimeout(arguments[0], 3000)`);
  const find = await win.execAsync(TIME_FIND, 'זרזיר');
  let beforeViews = null;
  if (before) beforeViews = await timeViews(await reader(before), ids);

  const ms = (value, width = 8) => value.toFixed(1).padStart(width);
  const row = (name, { scan, parse, whole }, view, old) =>
    console.log(
      `  ${name.padEnd(34)} scan ${ms(scan, 6)}   parse ${ms(parse)}   parseBody ${ms(whole)}   view ${ms(view)}` +
        `${old === undefined ? '' : `   view before ${ms(old, 9)}`} ms`,
    );
  console.log(`medians of ${runs} runs, in ms: the scan that bounds the parser, the engine's parse alone, parseBody whole, the view`);
  const sum = (pick) => sample.reduce((total, id) => total + pick(id), 0);
  const summed = (key) => sum((id) => costs.get(id)[key]);
  row(
    `the ${sample.length} sample bodies, summed`,
    { scan: summed('scan'), parse: summed('parse'), whole: summed('whole') },
    sum((id) => views.get(id)),
    beforeViews ? sum((id) => beforeViews.get(id)) : undefined,
  );
  const largest = sample.reduce((a, b) => (costs.get(b).whole > costs.get(a).whole ? b : a));
  row(`  the costliest (${largest})`, costs.get(largest), views.get(largest), beforeViews?.get(largest));
  const near = costs.get(NEAR_BUDGET);
  row(`${near.elements} elements, under budget`, near, views.get(NEAR_BUDGET), beforeViews?.get(NEAR_BUDGET));
  row('5 MB plain body', costs.get(BIG), views.get(BIG), beforeViews?.get(BIG));
  row('30 KB body the parser multiplies', costs.get(MULTIPLIED), views.get(MULTIPLIED), beforeViews?.get(MULTIPLIED));
  const ratios = sample.map((id) => costs.get(id).bound / costs.get(id).elements);
  const highest = Math.max(...sample.map((id) => costs.get(id).bound));
  console.log(
    `the bound on the parser's elements for the sample's bodies: ${sum((id) => costs.get(id).bound)} for the ` +
      `${sum((id) => costs.get(id).elements)} elements the engine builds (at most ${Math.max(...ratios).toFixed(2)} times ` +
      `a body's own); the highest ${highest}, ${(BUDGET / highest).toFixed(0)} times below the budget of ${BUDGET}`,
  );
  console.log(
    `the body of ${near.elements} elements: bound ${near.bound}; the 30 KB body: bound past ${BUDGET} ` +
      `(${costs.get(MULTIPLIED).elements} elements when the engine parses it)`,
  );
  console.log(`one search of the 5 MB article's page for an absent word (window.find): ${find.toFixed(1)} ms`);
} finally {
  for (const win of windows) await win.dispose();
  await site.close();
}
