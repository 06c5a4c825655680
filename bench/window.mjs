// Benchmark of the real window under Xvfb, started by WebKitWebDriver as in the end-to-end tests:
//   node bench/window.mjs [runs]        (default 5; build first: tools/build.sh)
// Prints per run and as medians: exec -> first view rendered in the page (and how much of it is
// the page's own load), round trips of `query` from the page (SELECT 1, and 500 rows) beside
// the baseline of a host command that no application code answers, and the PSS of the process
// tree. Bars: first view <= 1.5 s; SELECT 1 median <= 3 ms.
import { readFileSync } from 'node:fs';

import { BINARY, processTree, startWindow } from '../ui/e2e/webdriver.mjs';
import { median, percentile } from './stats.mjs';

const runs = Number(process.argv[2] ?? 5);
if (!Number.isInteger(runs) || runs < 1) {
  console.error('usage: node bench/window.mjs [runs]');
  process.exit(2);
}
const ROUND_TRIPS = Number(process.env.ROUND_TRIPS ?? 200);
const SELECT_1 = { sql: 'SELECT 1', params: [] };
const ROWS_500 = {
  sql: "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) SELECT i AS id, 'כותרת של זרוולה ' || i AS title, 'ברכות' AS masechta, i * 2 AS daf_sort FROM n",
  params: [],
};

const clockTicks = 100; // USER_HZ on Linux
const bootMs = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

// When the process was started (exec), in ms since the epoch; 10 ms resolution.
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) * 1000) / clockTicks;
}

// CPU time (user + system) the processes have used so far, in ms: a figure that a busy machine
// does not stretch the way it stretches wall-clock time.
function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return (ticks * 1000) / clockTicks;
}

function pss(pids) {
  const byName = {};
  let total = 0;
  for (const pid of pids) {
    try {
      const kib = Number(/^Pss:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      byName[name] = (byName[name] ?? 0) + kib;
      total += kib;
    } catch {
      // gone meanwhile
    }
  }
  return { total, byName };
}

const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// Round trips of one command from the page, timed in the page.
async function roundTrips(win, cmd, args) {
  return win.execAsync(
    `const [cmd, args, count, done] = arguments;
     import(document.querySelector('script[type=module]').src).then(async (page) => {
       const times = [];
       let rows = null;
       const begin = performance.now();
       for (let i = 0; i < count; i++) {
         const start = performance.now();
         const value = await page.invoke(cmd, args);
         times.push(performance.now() - start);
         rows = Array.isArray(value) ? value.length : null;
       }
       done({ times, rows, mean: (performance.now() - begin) / count });
     }).catch((error) => done({ error: String(error) }));`,
    cmd,
    args,
    ROUND_TRIPS,
  );
}

const results = [];
for (let run = 1; run <= runs; run++) {
  const requested = Date.now();
  const win = await startWindow();
  try {
    const pid = win.programPid();
    const exec = startedAt(pid);
    const view = await win.waitFor(
      `const mark = performance.getEntriesByName('first-view')[0];
       if (mark) return { at: performance.timeOrigin + mark.startTime, origin: performance.timeOrigin, marked: true };
       return document.querySelector('#view')?.childElementCount ? { at: Date.now(), origin: performance.timeOrigin, marked: false } : null;`,
      20_000,
    );
    const cpuAtView = cpuMs(processTree(pid));
    const baseline = await roundTrips(win, 'host:app_version', {});
    const small = await roundTrips(win, 'query', SELECT_1);
    const large = await roundTrips(win, 'query', ROWS_500);
    for (const r of [baseline, small, large]) if (r.error) throw new Error(r.error);
    await new Promise((resolve) => setTimeout(resolve, 500)); // let the start settle before measuring memory
    const memory = pss(processTree(pid));
    results.push({
      firstView: view.at - exec,
      cpu: cpuAtView,
      pageLoad: view.at - view.origin,
      marked: view.marked,
      session: win.startedAt - requested,
      baseline: median(baseline.times),
      small: median(small.times),
      smallMean: small.mean,
      largeMean: large.mean,
      smallP90: percentile(small.times, 0.9),
      large: median(large.times),
      largeRows: large.rows,
      memory,
    });
    const r = results.at(-1);
    console.log(
      `run ${run}: exec->first view ${ms(r.firstView)}${r.marked ? '' : ' (polled: an upper bound)'} ` +
        `(page load ${ms(r.pageLoad)}; CPU time of the tree by then ${ms(r.cpu)}); query SELECT 1 ${ms(r.small)} (p90 ${ms(r.smallP90)}, mean ${ms(r.smallMean)}), ` +
        `500 rows ${ms(r.large)} (mean ${ms(r.largeMean)}) [${r.largeRows} rows]; baseline host:app_version ${ms(r.baseline)}; ` +
        `PSS ${mib(r.memory.total)} (${Object.entries(r.memory.byName).map(([n, k]) => `${n} ${mib(k)}`).join(', ')})`,
    );
    if (await win.close() !== 0) console.log('  the program did not end with code 0');
  } finally {
    await win.dispose();
  }
}

const of = (key) => median(results.map((r) => r[key]));
console.log(`\n${BINARY}, ${runs} runs, ${ROUND_TRIPS} round trips per command and run; medians:`);
console.log(`  exec -> first view   ${ms(of('firstView'))}   (bar 1500 ms; of it the page's own load ${ms(of('pageLoad'))})`);
console.log(`  CPU time by then     ${ms(of('cpu'))}   (user + system, all processes; load average now ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]})`);
// The page's clock counts whole milliseconds: the mean over a run's round trips shows the fraction.
console.log(`  query SELECT 1       ${ms(of('small'))}   (bar 3 ms; mean ${ms(of('smallMean'))}; baseline host:app_version ${ms(of('baseline'))})`);
console.log(`  query 500 rows       ${ms(of('large'))}   (mean ${ms(of('largeMean'))})`);
console.log(`  PSS of the tree      ${mib(median(results.map((r) => r.memory.total)))}`);
console.log(`  (session request -> session ready ${ms(of('session'))}, driver included)`);
