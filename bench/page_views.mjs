// How long the page takes to show its views in the real window over a large archive:
//   node bench/page_views.mjs [runs] [articles] [--no-map] [--no-lists | --lists-only]
//   (default 15 runs, 20000 articles; build first)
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
// Then long lists (unless --no-lists; --lists-only runs only these): an archive of its own with
// tractates of 646, 5,000 and 20,000 articles, each opened in a fresh window, measured in the page
// and from outside: the first screen, the last change of the view, the longest task of the page (the
// longest gap of a timer that beats every few ms), the longest wait of a trivial script call from
// the driver, and the web process's memory (RSS, and its peak). The same for going back to a place
// down the list, for scrolling to the end of the list, and for going back to the end.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { packFile, packJson, readSigningKey } from '../tools/sample_pack.mjs';
import { MASECHTOT } from '../ui/src/talmudRefs.js';
import { syntheticArticle } from '../ui/e2e/long_lists.mjs';
import { startWindow } from '../ui/e2e/webdriver.mjs';
import { BINARY, ROOT, processTree } from '../ui/e2e/webdriver.mjs';
import { median, percentile } from './stats.mjs';

const FLAGS = ['--no-map', '--no-lists', '--lists-only'];
const args = process.argv.slice(2);
const withoutMap = args.includes('--no-map');
const withLists = !args.includes('--no-lists');
const listsOnly = args.includes('--lists-only');
const [runsArg, countArg] = args.filter((arg) => !FLAGS.includes(arg));
const runs = Number(runsArg ?? 15);
const count = Number(countArg ?? 20_000);
if (!Number.isInteger(runs) || runs < 1 || !Number.isInteger(count) || count < 100 || (listsOnly && !withLists)) {
  console.error('usage: node bench/page_views.mjs [runs] [articles] [--no-map] [--no-lists | --lists-only]');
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

function article(id, masechta) {
  const daf = 2 + (id % 60);
  const long = id === LONG_ID;
  const body = paragraphs(id, long ? 30_000 : 1_200);
  if (long) body.splice(2, 0, '<h2>פרק ראשון</h2>'), body.splice(8, 0, '<h3>סעיף</h3>'), body.splice(14, 0, '<h2>פרק שני</h2>');
  return {
    ...syntheticArticle(id, masechta, daf),
    title: `זרוולה ${id}: ${paragraphs(id * 7, 1)[0].slice(3, 40)}`,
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
  // first rows first, and is whole once the marker of its rest has gone (as far as the list
  // is drawn without the reader scrolling).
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
         while (view.querySelector('[data-rest]') && performance.now() - start < 10000) await new Promise((resolve) => setTimeout(resolve, 1));
         void document.body.offsetHeight;
         done([shown, performance.now() - start]);
       });
       location.hash = hash;
     });`,
    hash,
  );
}

// A signed pack of `made` articles imported into a data folder of its own under `work`; the folder.
function makeArchive(name, made) {
  const started = Date.now();
  const articles = made.map((one) => ({ file: `${one.id}.json`, article: one }));
  const pack = packJson({ meta: { topics: [...new Set(made.map((one) => one.topics[0]))], abbreviations: [] }, articles });
  const packPath = path.join(work, `${name}.zarvelon`);
  writeFileSync(packPath, packFile(pack, readSigningKey(path.join(ROOT, 'tests', 'fixtures', 'dev-pack-key'))));
  const data = path.join(work, name);
  execFileSync(BINARY, ['--import', packPath, path.join(data, 'com.quendral.zarvelon')], { env: { ...process.env, XDG_DATA_HOME: data }, stdio: ['ignore', 'ignore', 'inherit'] });
  rmSync(packPath);
  console.log(`archive: ${made.length} articles made and imported in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return data;
}

const settledWindow = async (env) => {
  const win = await startWindow({ env });
  windows.push(win);
  await win.waitFor(`return document.querySelector('#status [data-action=sync]') !== null && !document.querySelector('#status button[disabled]')`, 30_000);
  return win;
};

async function viewTimes() {
  const masechtot = MASECHTOT.filter((m) => m.slug !== TRACTATE).slice(0, 30);
  masechtot.unshift(MASECHTOT.find((m) => m.slug === TRACTATE));
  const data = makeArchive('views', Array.from({ length: count }, (_, i) => article(i + 1, masechtot[(i + 1) % masechtot.length])));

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
    const win = await settledWindow(env);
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

  console.log(`\nhash change -> view shown (and whole, where a long list comes in slices), ${runs} runs each (after one warm-up round):`);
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
  return missed;
}

// ---------------------------------------------------------------------------------------------------------
// Long lists

const LIST_SIZES = [646, 5_000, 20_000];
const LIST_TRACTATES = ['berakhot', 'shabbat', 'eruvin'];
// The view counts as settled once it has not changed for this long.
const QUIET_MS = 1_500;
const LIST_TIMEOUT_MS = 180_000;
// Going back to a place down the list: the top of this row (or the list's last).
const PLACE_ROW = 300;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The web process of the window: its memory now and its peak, in KiB.
function webProcessMemory(win) {
  const pid = processTree(win.programPid()).find((one) => readFileSync(`/proc/${one}/comm`, 'utf8').startsWith('WebKitWebProces'));
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(status)[1]);
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

// In the page: starts a step (`act`) and watches it: when the view of `hash` is in place and laid out,
// the last change under the view, the longest gap between the beats of a 0 ms timer (the longest task,
// near enough), and, when `place` is given, when the window's scroll reached it.
const WATCH = `const [act, hash, place] = arguments;
  const view = document.getElementById('view');
  const watch = { start: performance.now(), shown: -1, placed: -1, lastChange: performance.now(), longest: 0, stopped: false };
  window.__watch = watch;
  let beat = performance.now();
  const tick = () => {
    const now = performance.now();
    watch.longest = Math.max(watch.longest, now - beat);
    beat = now;
    if (!watch.stopped) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const changes = new MutationObserver(() => { watch.lastChange = performance.now(); });
  changes.observe(view, { childList: true, subtree: true, attributes: true });
  const atPlace = () => {
    if (watch.placed < 0 && place !== null && watch.shown >= 0 && Math.abs(scrollY - place) < 2) watch.placed = performance.now() - watch.start;
  };
  addEventListener('scroll', atPlace);
  watch.stop = () => { watch.stopped = true; changes.disconnect(); removeEventListener('scroll', atPlace); };
  addEventListener('view-rendered', function seen(event) {
    if (event.detail.hash !== hash) return;
    removeEventListener('view-rendered', seen);
    void document.body.offsetHeight;
    watch.shown = performance.now() - watch.start;
    atPlace();
  });
  if (act === 'back') history.back();
  else if (act === 'end') {
    watch.shown = 0;
    const total = Number(arguments[3]);
    const down = () => {
      if (watch.stopped) return;
      scrollTo(0, document.documentElement.scrollHeight);
      if (view.querySelectorAll('li.item').length < total) requestAnimationFrame(down);
    };
    down();
  } else location.hash = hash;
  return true;`;

const WATCHED = `const watch = window.__watch;
  return { shown: watch.shown, placed: watch.placed, last: watch.lastChange - watch.start, quiet: performance.now() - watch.lastChange,
           longest: watch.longest, items: document.querySelectorAll('#view li.item').length, y: scrollY };`;

// One step, watched until the view has been quiet for a while (and, for a place, is there): the
// page's figures, the longest wait of a trivial script call from the driver meanwhile, the memory after.
async function watchStep(win, act, hash, place = null, total = 0) {
  await win.exec(WATCH, act, hash, place, total);
  const started = Date.now();
  let longestCall = 0;
  for (;;) {
    await sleep(50);
    const asked = performance.now();
    const state = await win.exec(WATCHED);
    longestCall = Math.max(longestCall, performance.now() - asked);
    const done = act === 'end' ? state.items >= total : state.shown >= 0;
    if (done && state.quiet > QUIET_MS && (place === null || state.placed >= 0 || state.quiet > 5_000)) {
      await win.exec('window.__watch.stop()');
      return { ...state, longestCall, memory: webProcessMemory(win) };
    }
    if (Date.now() - started > LIST_TIMEOUT_MS) throw new Error(`${act} ${hash}: not settled after ${LIST_TIMEOUT_MS} ms (${JSON.stringify(state)})`);
  }
}

// Scrolls until row `index` of the list is drawn and at the top of the window; its link and the scroll.
async function scrollToRow(win, index) {
  return win.waitFor(
    `const [index] = arguments;
     const rows = document.querySelectorAll('#view li.item');
     if (rows.length <= index) { scrollTo(0, document.documentElement.scrollHeight); return null; }
     rows[index].scrollIntoView({ block: 'start' });
     return { href: rows[index].querySelector('a.t').getAttribute('href'), y: scrollY };`,
    LIST_TIMEOUT_MS,
    index,
  );
}

// Opens the article of a row (as a click on its link does) and goes back to the list.
async function backFromRow(win, hash, index) {
  const row = await scrollToRow(win, index);
  await sleep(300); // the place is noted as the reader scrolls
  await win.exec('location.hash = arguments[0]', row.href);
  await win.waitFor(`return location.hash === arguments[0] && document.querySelector('#view article h1') !== null`, 30_000, row.href);
  await sleep(500);
  return watchStep(win, 'back', hash, row.y);
}

async function longLists() {
  const made = [];
  LIST_SIZES.forEach((size, which) => {
    const masechta = MASECHTOT.find((m) => m.slug === LIST_TRACTATES[which]);
    for (let i = 0; i < size; i++) made.push(article(made.length + 1, masechta));
  });
  const data = makeArchive('lists', made);
  const results = [];
  for (const [which, size] of LIST_SIZES.entries()) {
    const hash = `#/shas/${LIST_TRACTATES[which]}`;
    const win = await settledWindow({ XDG_DATA_HOME: data });
    await sleep(1_000);
    const before = webProcessMemory(win);
    const open = await watchStep(win, 'open', hash);
    const near = await backFromRow(win, hash, Math.min(PLACE_ROW, size - 1));
    const end = await watchStep(win, 'end', hash, null, size);
    const backToEnd = await backFromRow(win, hash, size - 1);
    results.push({ size, before, open, near, end, backToEnd });
    await win.close();
  }

  const ms = (value) => (value < 0 ? '     -' : `${value.toFixed(0).padStart(6)}`);
  const mib = (kib) => `${(kib / 1024).toFixed(0).padStart(5)}`;
  console.log(`\nlong lists: a tractate opened in a fresh window (web process at the start: ${results.map((r) => `${mib(r.before.rss).trim()} MiB`).join(', ')}).`);
  console.log('  shown = first screen in place and laid out; last = last change of the view; task = longest task of the page;');
  console.log('  call = longest wait of a trivial script call; rows = rows drawn then; RSS and peak of the web process; ms and MiB');
  console.log(`  ${'articles  step'.padEnd(32)}${'shown'.padStart(7)}${'placed'.padStart(7)}${'last'.padStart(7)}${'task'.padStart(7)}${'call'.padStart(7)}${'rows'.padStart(7)}${'RSS'.padStart(6)}${'peak'.padStart(6)}`);
  for (const r of results) {
    const steps = [
      ['open', r.open],
      [`back to row ${Math.min(PLACE_ROW, r.size - 1) + 1}`, r.near],
      ['scroll to the end', r.end],
      ['back to the end', r.backToEnd],
    ];
    for (const [name, step] of steps) {
      console.log(
        `  ${`${String(r.size).padStart(8)}  ${name}`.padEnd(32)}${ms(step.shown)} ${ms(step.placed)} ${ms(step.last)} ${ms(step.longest)} ${ms(step.longestCall)} ${String(step.items).padStart(6)}${mib(step.memory.rss)} ${mib(step.memory.peak)}`,
      );
    }
  }
}

const work = mkdtempSync(path.join(os.tmpdir(), 'zarvelon-bench-'));
const windows = [];
try {
  const missed = listsOnly ? false : await viewTimes();
  if (withLists) await longLists();
  process.exitCode = missed ? 1 : 0;
} finally {
  for (const win of windows) await win.dispose();
  rmSync(work, { recursive: true, force: true });
}
