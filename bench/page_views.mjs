// How long the page takes to show its views in the real window over a large archive:
//   node bench/page_views.mjs [runs] [articles] [--no-map]   (default 15 runs, 20000 articles; build first)
// Makes a signed pack of synthetic articles (one with a 30 KB body), imports it with
// "zarvelon --import" into a data folder of its own, starts the window on it (no site), and times,
// in the page, from setting the hash on a settled page to the view's "view-rendered" event with the
// view laid out: home, a tractate, the article with the 30 KB body, a search for a common word (a
// long list is also timed until it is whole). Baseline in the same run: the same round for a view
// that reads nothing (the import view), which is the cost of routing and the bridge alone.
// Bars: every view at most 100 ms, median and p95; the search (whose reads of the full-text index vary
// most from run to run) on its median. Ends with 1 over a bar.
// With --no-map, a second window on the same archive follows, whose SQLite connections read every
// page with read() instead of the page connection's memory map (build/libzarvelon_bench_unmapped.so,
// preloaded); its figures are printed under the first's. The bars apply to the first, the program
// as built.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { packFile, packJson, readSigningKey } from '../tools/sample_pack.mjs';
import { MASECHTOT } from '../ui/src/talmudRefs.js';
import { startWindow } from '../ui/e2e/webdriver.mjs';
import { BINARY, ROOT } from '../ui/e2e/webdriver.mjs';
import { median, percentile } from './stats.mjs';

const args = process.argv.slice(2);
const withoutMap = args.includes('--no-map');
const [runsArg, countArg] = args.filter((arg) => arg !== '--no-map');
const runs = Number(runsArg ?? 15);
const count = Number(countArg ?? 20_000);
if (!Number.isInteger(runs) || runs < 1 || !Number.isInteger(count) || count < 100) {
  console.error('usage: node bench/page_views.mjs [runs] [articles] [--no-map]');
  process.exit(2);
}
const UNMAPPED_LIBRARY = path.join(path.dirname(BINARY), 'libzarvelon_bench_unmapped.so');
if (withoutMap && !existsSync(UNMAPPED_LIBRARY)) {
  console.error(`${UNMAPPED_LIBRARY} is not built`);
  process.exit(2);
}
const BAR_MS = 100;
const LONG_ID = 7;
const TRACTATE = 'ketubot';

// A deterministic stream of words: a small vocabulary in which "חזקה" is common.
const WORDS = (
  'חזקה ספק רוב מיגו שבועה טענה ברי שמא עדים ממון הלכה סברא קושיא תירוץ גמרא משנה ראיה דין אמר רבא אביי ' +
  'רבי יוחנן ריש לקיש פליגי מחלוקת טעמא דמילתא היינו כלומר אלא אמנם ולכאורה נראה שיטת הרמב״ם תוספות רש״י'
).split(' ');
function* wordStream(seed) {
  let state = seed >>> 0 || 1;
  for (;;) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    yield WORDS[(state >>> 0) % WORDS.length];
  }
}

function paragraphs(seed, bytes) {
  const words = wordStream(seed);
  const out = [];
  let size = 0;
  while (size < bytes) {
    const line = Array.from({ length: 60 }, () => words.next().value).join(' ');
    out.push(`<p>${line}.</p>`);
    size += Buffer.byteLength(out.at(-1));
  }
  return out;
}

function article(id, masechtot) {
  const masechta = masechtot[id % masechtot.length];
  const daf = 2 + (id % 60);
  const long = id === LONG_ID;
  const body = paragraphs(id, long ? 30_000 : 1_200);
  if (long) body.splice(2, 0, '<h2>פרק ראשון</h2>'), body.splice(8, 0, '<h3>סעיף</h3>'), body.splice(14, 0, '<h2>פרק שני</h2>');
  const stamp = `2025-${String(1 + (id % 12)).padStart(2, '0')}-${String(1 + (id % 28)).padStart(2, '0')} 10:00:00`;
  return {
    id,
    title: `זרוולה ${id}: ${paragraphs(id * 7, 1)[0].slice(3, 40)}`,
    type: 'zarvela',
    author: `הרב כותב ${id % 300}`,
    institution: null,
    main_source: `${masechta.he} ${daf}`,
    main_ref: `${masechta.en} ${daf}a`,
    masechta: masechta.slug,
    daf_sort: daf * 2,
    topics: [`נושא ${id % 40}`],
    summary: `סיכום של זרוולה ${id}`,
    version: 1,
    responds_to: null,
    date_hebrew: 'א׳ בניסן תשפ״ה',
    published_at: stamp,
    updated_at: stamp,
    views: id % 1000,
    body_in_pack: true,
    refs: [{ ref: `${masechta.en} ${daf}a`, source_text: `${masechta.he} ${daf} ע״א`, is_main: 1 }],
    body_html: body.join('\n'),
  };
}

const p95 = (values) => percentile(values, 0.95);

// From setting the hash on a settled page to the view shown, and to the view whole: [shown, whole] ms.
async function timeView(win, hash) {
  // The user clicks on a page that has settled: the previous view painted, nothing pending.
  // The view counts as shown once its markup is in place and laid out; a long list shows its
  // first screens first, and is whole once the main area is no longer "arriving".
  return win.execAsync(
    `const [hash, done] = arguments;
     const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
     const settled = () => frame().then(frame).then(() => new Promise((resolve) => setTimeout(resolve, 100)));
     const view = document.getElementById('view');
     settled().then(() => {
       const start = performance.now();
       const timer = setTimeout(() => done([-1, -1]), 30000);
       window.addEventListener('view-rendered', async function seen(event) {
         if (event.detail.hash !== hash) return;
         window.removeEventListener('view-rendered', seen);
         clearTimeout(timer);
         void document.body.offsetHeight;
         const shown = performance.now() - start;
         while (view.classList.contains('arriving')) await new Promise((resolve) => setTimeout(resolve, 1));
         void document.body.offsetHeight;
         done([shown, performance.now() - start]);
       });
       location.hash = hash;
     });`,
    hash,
  );
}

const work = mkdtempSync(path.join(os.tmpdir(), 'zarvelon-bench-'));
const windows = [];
try {
  // The archive.
  let started = Date.now();
  const masechtot = MASECHTOT.filter((m) => m.slug !== TRACTATE).slice(0, 30);
  masechtot.unshift(MASECHTOT.find((m) => m.slug === TRACTATE));
  const articles = Array.from({ length: count }, (_, i) => ({ file: `${i + 1}.json`, article: article(i + 1, masechtot) }));
  const pack = packJson({ meta: { topics: [...new Set(articles.map((a) => a.article.topics[0]))], abbreviations: [] }, articles });
  const packPath = path.join(work, 'bench.zarvelon');
  writeFileSync(packPath, packFile(pack, readSigningKey(path.join(ROOT, 'tests', 'fixtures', 'dev-pack-key'))));
  const data = path.join(work, 'data');
  execFileSync(BINARY, ['--import', packPath, path.join(data, 'com.quendral.zarvelon')], { env: { ...process.env, XDG_DATA_HOME: data }, stdio: ['ignore', 'ignore', 'inherit'] });
  console.log(`archive: ${count} articles made and imported in ${((Date.now() - started) / 1000).toFixed(1)} s`);

  const views = [
    ['baseline: import view (reads nothing)', '#/import'],
    ['home', '#/'],
    [`tractate (${Math.ceil(count / masechtot.length)} articles)`, `#/shas/${TRACTATE}`],
    ['article, 30 KB body', `#/zarvela/${LONG_ID}`],
    ['search "חזקה" (common word)', `#/search?${new URLSearchParams({ q: 'חזקה' })}`],
  ];
  // The windows on the archive, one after the other: the program as built and, with --no-map, the
  // one that reads without the memory map. (Open at once, two windows on one archive slowed each
  // other's searches down several times over, map or no map.)
  const setups = [{ XDG_DATA_HOME: data }];
  if (withoutMap) setups.push({ XDG_DATA_HOME: data, LD_PRELOAD: UNMAPPED_LIBRARY, ZARVELON_BENCH_NO_MAP: '1' });
  const measured = [];
  for (const env of setups) {
    const win = await startWindow({ env });
    windows.push(win);
    await win.waitFor(`return document.querySelector('#status [data-action=sync]') !== null && !document.querySelector('#status button[disabled]')`, 30_000);
    const times = new Map(views.map(([name]) => [name, []]));
    const whole = new Map(views.map(([name]) => [name, []]));
    // Each round passes through every view, so no view is timed right after itself.
    for (let run = 0; run <= runs; run++) {
      for (const [name, hash] of views) {
        const ms = await timeView(win, hash);
        if (ms[0] < 0) throw new Error(`${name}: the view never rendered`);
        if (run > 0) {
          // the first round warms the caches
          times.get(name).push(ms[0]);
          whole.get(name).push(ms[1]);
        }
      }
    }
    await win.close();
    measured.push({ times, whole });
  }
  const [asBuilt, unmapped] = measured;

  console.log(`\nhash change -> view shown (and whole, where a long list comes in two steps), ${runs} runs each (after one warm-up round):`);
  if (unmapped) console.log('  the program as built; under each view, the same read without the memory map (no bar)');
  let missed = false;
  const figures = (values) => `median ${median(values).toFixed(1).padStart(7)} ms   p95 ${p95(values).toFixed(1).padStart(7)} ms`;
  for (const [name] of views) {
    const values = asBuilt.times.get(name);
    const barred = !name.startsWith('baseline');
    const medianOnly = name.startsWith('search');
    const over = barred && (median(values) > BAR_MS || (!medianOnly && p95(values) > BAR_MS));
    missed ||= over;
    console.log(`  ${name.padEnd(42)} ${figures(values)}` + (barred ? `   ${over ? 'OVER' : 'within'} the ${BAR_MS} ms bar${medianOnly ? ' (median)' : ''}` : ''));
    const wholeValues = asBuilt.whole.get(name);
    if (median(wholeValues) > median(values) + 1) console.log(`  ${'  whole list'.padEnd(42)} ${figures(wholeValues)}`);
    if (unmapped) {
      const unmappedValues = unmapped.times.get(name);
      console.log(`  ${'  no map'.padEnd(42)} ${figures(unmappedValues)}`);
      const unmappedWhole = unmapped.whole.get(name);
      if (median(unmappedWhole) > median(unmappedValues) + 1) console.log(`  ${'  no map, whole list'.padEnd(42)} ${figures(unmappedWhole)}`);
    }
  }
  process.exitCode = missed ? 1 : 0;
} finally {
  for (const win of windows) await win.dispose();
  rmSync(work, { recursive: true, force: true });
}
