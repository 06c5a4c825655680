// The real window under Xvfb, driven through WebKitWebDriver: the page, its channel to the
// native side, the security policy and the end of the program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, copyFile, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { startFakeSite } from './fake_site.mjs';
import { APP_URL, BINARY, ROOT, closedPort, startWindow, startXvfb } from './webdriver.mjs';
import { packFile, packJson, readSigningKey, readSources } from '../../tools/sample_pack.mjs';

// A pack signed with the development key: the sample's articles, `copies` times under new ids.
// Large enough that its import outlasts the page's start.
function largePack(copies) {
  const sources = readSources(path.join(ROOT, 'sample'));
  const articles = [];
  for (let copy = 0; copy < copies; copy++) {
    for (const { file, article } of sources.articles) articles.push({ file, article: { ...article, id: article.id + copy * 1_000_000 } });
  }
  return packFile(packJson({ meta: sources.meta, articles }), readSigningKey(path.join(ROOT, 'tests', 'fixtures', 'dev-pack-key')));
}

const REFUSED = (cmd) => `the window host does not allow the command ${cmd}`;

describe('the window', () => {
  let win;
  before(async () => {
    win = await startWindow();
  });
  after(async () => {
    await win?.dispose();
  });

  test('shows the page from app://localhost, right to left, with the version filled in through the bridge', async () => {
    assert.equal(await win.url(), APP_URL);
    const page = await win.exec(`return {
      dir: document.documentElement.dir, lang: document.documentElement.lang, title: document.title,
      view: !!document.querySelector('main#view'), search: !!document.querySelector('form.search[role=search]'),
      links: [...document.querySelectorAll('nav.links a')].map((a) => a.dataset.nav) }`);
    assert.deepEqual(page, {
      dir: 'rtl',
      lang: 'he',
      title: 'זרוולון',
      view: true,
      search: true,
      links: ['shas', 'topics', 'send', 'storage', 'import'],
    });
    assert.equal(await win.waitFor(`return document.querySelector('.app-version').textContent`), '0.1.2');
  });

  test('every font face of the page files loads, and digits are drawn in the Latin face of the body family', async () => {
    await win.waitFor(`return document.querySelector('.app-version').textContent !== ''`);
    const drawn = await win.execAsync(`const done = arguments[0];
      document.fonts.ready.then(() => {
        const version = document.querySelector('.app-version');
        const style = getComputedStyle(version);
        const context = document.createElement('canvas').getContext('2d');
        const measure = (family) => {
          context.font = style.fontWeight + ' ' + style.fontSize + ' ' + family;
          return context.measureText(version.textContent).width;
        };
        done({
          faces: [...document.fonts].map((f) => ({ family: f.family, weight: f.weight, range: f.unicodeRange, status: f.status })),
          shown: version.getBoundingClientRect().width,
          assistant: measure('Assistant'),
          fallback: measure(style.fontFamily.split(',').slice(1).join(',')),
        });
      });`);
    // The version "0.1.2" in the footer has brought in the Latin face of Assistant 400 by itself.
    const latin = drawn.faces.find((f) => f.family === 'Assistant' && f.weight === '400' && /^U\+0-FF,/i.test(f.range));
    assert.equal(latin?.status, 'loaded', JSON.stringify(drawn.faces));
    assert.ok(Math.abs(drawn.shown - drawn.assistant) < 0.5, JSON.stringify(drawn));
    assert.ok(Math.abs(drawn.shown - drawn.fallback) >= 0.5, JSON.stringify(drawn));

    // Asked to, every face loads: its files are page files and the policy lets them in.
    const statuses = await win.execAsync(`const done = arguments[0];
      Promise.all([...document.fonts].map((f) => f.load().then(() => f.family + ' ' + f.weight + ' ' + f.status, (e) => String(e)))).then(done);`);
    assert.equal(statuses.length, 12);
    for (const status of statuses) assert.match(status, / loaded$/);
  });

  test('a command goes to the application and its answer comes back', async () => {
    const answer = await win.invoke('query', { sql: 'SELECT 1', params: [] });
    assert.equal(answer.ok, true, answer.error);
    assert.ok(Array.isArray(answer.value));
    const several = await win.execAsync(`const done = arguments[0];
      import(document.querySelector('script[type=module]').src).then((page) =>
        Promise.all([1, 2, 3, 4, 5].map(() => page.invoke('query', { sql: 'SELECT 1', params: [] })))).then(
        (all) => done(all.length), (error) => done(String(error)));`);
    assert.equal(several, 5);
  });

  test('a long run of calls is answered to the last one', async () => {
    // WebKit replaces the page's channel object once it is collected: the wrapper must outlive that.
    const answered = await win.execAsync(`const done = arguments[0];
      import(document.querySelector('script[type=module]').src).then(async (page) => {
        let count = 0;
        for (let i = 0; i < 1500; i++) {
          await page.invoke('host:app_version');
          count++;
        }
        done(count);
      });`);
    assert.equal(answered, 1500);
  });

  test('a command that nobody knows is refused with its name', async () => {
    assert.deepEqual(await win.invoke('Query'), { ok: false, error: 'command Query not found' });
    assert.deepEqual(await win.invoke('query '), { ok: false, error: 'command query  not found' });
  });

  test('of the host commands only the version, events and the open-file dialog are answered', async () => {
    assert.deepEqual(await win.invoke('host:app_version'), { ok: true, value: '0.1.2' });
    for (const cmd of ['host:save_dialog', 'host:message_dialog', 'host:ask', 'host:confirm', 'host:emit', 'host:']) {
      assert.deepEqual(await win.invoke(cmd, {}), { ok: false, error: REFUSED(cmd) }, cmd);
    }
    // The open-file dialog is reachable: its arguments are read (a bad one is named) ...
    const bad = await win.invoke('host:open_dialog', { options: { multiple: 'yes' } });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /"multiple"/);
    const listen = await win.invoke('host:listen', { event: 'archive-changed', target: { kind: 'Any' }, handler: 7 });
    assert.equal(listen.ok, true);
    assert.deepEqual(await win.invoke('host:unlisten', { event: 'archive-changed', eventId: listen.value }), {
      ok: true,
      value: null,
    });
  });

  test('an inline script and an inline handler are blocked by the policy', async () => {
    const result = await win.execAsync(`const done = arguments[0];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.append(script);
      const button = document.createElement('button');
      button.setAttribute('onclick', 'window.__handlerRan = true');
      document.body.append(button);
      button.click();
      button.remove();
      script.remove();
      setTimeout(() => done({ script: window.__inlineRan === true, handler: window.__handlerRan === true, violations }), 100);`);
    assert.equal(result.script, false);
    assert.equal(result.handler, false);
    assert.ok(result.violations.length >= 2, JSON.stringify(result.violations));
    assert.ok(result.violations.every((d) => d.startsWith('script-src')), JSON.stringify(result.violations));
  });

  test('the page opens no connection of its own; data: images show, a missing page file is not found', async () => {
    const port = await closedPort();
    // Each probe settles by itself or reports 'no answer'.
    const probe = (expression) =>
      win.execAsync(`const done = arguments[0];
        const timer = setTimeout(() => done('no answer'), 5000);
        (${expression}).then((value) => { clearTimeout(timer); done(value); });`);
    const image = (src) =>
      probe(`new Promise((resolve) => { const img = new Image(); img.onload = () => resolve('loaded');
        img.onerror = () => resolve('error'); img.src = ${JSON.stringify(src)}; })`);
    const dot = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    assert.equal(await probe(`fetch('http://127.0.0.1:${port}/').then(() => 'fetched', () => 'blocked')`), 'blocked');
    assert.equal(await image(dot), 'loaded');
    assert.equal(await image(`http://127.0.0.1:${port}/x.png`), 'error');
    assert.equal(await image('/assets/not-built.png'), 'error');
    assert.equal(await image('/icons/32x32.png'), 'error');
  });

  test('only the top frame is heard: a frame showing the same page is not answered', async () => {
    const versions = await win.execAsync(`const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.src = '/index.html';
      frame.onload = () => setTimeout(() => {
        const inner = frame.contentDocument.querySelector('.app-version').textContent;
        frame.remove();
        done({ top: document.querySelector('.app-version').textContent, inner });
      }, 1500);
      document.body.append(frame);`);
    assert.deepEqual(versions, { top: '0.1.2', inner: '' });
  });

  test('navigation to another origin and new windows are refused', async () => {
    const port = await closedPort();
    await win.setTimeouts({ pageLoad: 1500 });
    await win.navigate(`http://127.0.0.1:${port}/`).catch(() => {}); // the refused load ends in the timeout
    assert.equal(await win.url(), APP_URL);
    const opened = await win.exec(`location.href = 'about:blank'; return window.open('https://example.invalid/') === null;`);
    assert.equal(opened, true);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await win.url(), APP_URL);
    assert.equal((await win.invoke('host:app_version')).ok, true, 'the page still answers');
  });

  test('closing the window ends the program with code 0', async () => {
    assert.equal(await win.close(), 0);
  });
});

describe('the open-file dialog', () => {
  test('stays open until the user chooses: the call is neither refused nor answered at once', async () => {
    const win = await startWindow();
    try {
      const state = await win.execAsync(`const done = arguments[0];
        import(document.querySelector('script[type=module]').src).then((page) => {
          let settled = 'pending';
          page.invoke('host:open_dialog', { options: { multiple: true, filters: [{ name: 'מאגר', extensions: ['zarvelon'] }] } })
            .then(() => (settled = 'answered'), (error) => (settled = 'refused: ' + error));
          setTimeout(() => done(settled), 700);
        });`);
      assert.equal(state, 'pending');
      assert.equal(await win.close(), 0);
    } finally {
      await win.dispose();
    }
  });
});

// A close request as a window manager sends it (WM_PROTOCOLS / WM_DELETE_WINDOW, through a small
// X client of the build), to the program started without the driver: the first one ends it.
describe('closing the window as a window manager does', () => {
  const WM_CLOSE = path.join(path.dirname(BINARY), 'zarvelon_wm_close');
  const xdotool = (display, ...args) =>
    execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] });

  // Starts the program, waits until its window is shown and `settle` ms more, asks once; the exit code.
  async function closeOnce(display, work, settle, ...how) {
    const program = spawn(BINARY, [], {
      env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: path.join(work, 'data'), ZARVELON_SITE: `http://127.0.0.1:${await closedPort()}` },
      stdio: 'ignore',
    });
    const exited = new Promise((resolve) => program.once('exit', resolve));
    try {
      const shown = Date.now() + 20_000;
      for (;;) {
        try {
          xdotool(display, 'search', '--onlyvisible', '--pid', String(program.pid));
          break;
        } catch {
          if (Date.now() > shown) throw new Error('the window was never shown');
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      }
      await new Promise((resolve) => setTimeout(resolve, settle));
      execFileSync(WM_CLOSE, [String(program.pid), ...how], { env: { ...process.env, DISPLAY: display } });
      const timeout = new Promise((resolve) => setTimeout(() => resolve('still running after one close request'), 10_000));
      return await Promise.race([exited, timeout]);
    } finally {
      program.kill('SIGKILL');
    }
  }

  test('the first request ends the program with code 0, at any moment after the window shows', async (t) => {
    if (!existsSync(WM_CLOSE)) return t.skip(`${WM_CLOSE} is not built`);
    const work = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-e2e-'));
    const { process: xvfb, display } = await startXvfb();
    try {
      for (const settle of [0, 500, 3000]) assert.equal(await closeOnce(display, work, settle), 0, `after ${settle} ms`);
      // A tool that asks the toolkit's hidden group leader, which takes the protocol too.
      assert.equal(await closeOnce(display, work, 500, '--hidden'), 0, 'asked through the hidden window');
    } finally {
      xvfb.kill();
      await rm(work, { recursive: true, force: true });
    }
  });
});

// What the archive of a window holds for its sendings, read once the program has ended.
function storedSendings(win) {
  const archive = path.join(win.env.XDG_DATA_HOME, 'com.quendral.zarvelon', 'archive.sqlite');
  const sql = `SELECT fields || coalesce(' ' || (SELECT group_concat(name || ':' || length(data)) FROM outbox_files
                 WHERE outbox_id = outbox.id), '') FROM outbox ORDER BY id`;
  return execFileSync('sqlite3', [archive, sql], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
}

// Starts a command of the page without waiting for its answer.
function startCommand(win, cmd, args) {
  return win.execAsync(
    `const [cmd, args, done] = arguments;
     import(document.querySelector('script[type=module]').src).then((page) => {
       page.invoke(cmd, args).catch(() => {});
       done(true);
     });`,
    cmd,
    args,
  );
}
const startSend = (win, files, name = 'kept') => startCommand(win, 'send', { kind: 'submit', fields: { name }, files });

// A sending the page has handed over outlives a close at any moment after its call: it is stored,
// and posted once, now or by the next sync.
describe('closing the window with a sending on its way', () => {
  let site;
  let work;
  before(async () => {
    site = await startFakeSite();
    work = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-e2e-files-'));
  });
  after(async () => {
    await site.close();
    await rm(work, { recursive: true, force: true });
  });

  test('closed while its file is still being read, the sending is stored', async () => {
    const file = path.join(work, 'large.pdf');
    await writeFile(file, Buffer.alloc(24 << 20, 'p'));
    site.offline = true;
    const win = await startWindow({ env: { ZARVELON_SITE: site.url } });
    try {
      await startSend(win, [file]);
      assert.equal(await win.close(), 0);
      assert.deepEqual(storedSendings(win), ['{"name":"kept"} large.pdf:25165824']);
    } finally {
      site.offline = false;
      await win.dispose();
    }
  });

  test('closed while it waits behind a download that trickles, the download gives way and the sending is stored', async () => {
    site.trickle('/api/sync/bodies', 2000);
    const win = await startWindow({ env: { ZARVELON_SITE: site.url } });
    try {
      await startCommand(win, 'download', { ids: [1] });
      const asked = Date.now() + 20_000;
      while (!site.requests.some((r) => r.path === '/api/sync/bodies')) {
        if (Date.now() > asked) throw new Error('the download never reached the site');
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await startSend(win, []);
      await new Promise((resolve) => setTimeout(resolve, 300));
      const closed = Date.now();
      assert.equal(await win.close(), 0);
      assert.ok(Date.now() - closed < 8000, `ended ${Date.now() - closed} ms after the close`);
      assert.deepEqual(storedSendings(win), ['{"name":"kept"}']);
      assert.equal(site.requests.filter((r) => r.path === '/send').length, 0, 'posted after the close');
    } finally {
      site.trickle('/api/sync/bodies', 0);
      await win.dispose();
    }
  });

  test('closed while the site holds the answer to its post, the program ends once the site has it and keeps nothing', async () => {
    const HOLD_MS = 3000;
    site.sendDelay = HOLD_MS;
    const win = await startWindow({ env: { ZARVELON_SITE: site.url } });
    try {
      const posts = () => site.requests.filter((r) => r.path === '/send' && r.fields?.name === 'held');
      await startSend(win, [], 'held');
      const asked = Date.now() + 20_000;
      while (posts().length === 0) {
        if (Date.now() > asked) throw new Error('the sending never reached the site');
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      const closed = Date.now();
      assert.equal(await win.close(), 0);
      assert.ok(Date.now() - closed >= HOLD_MS - 1000, `ended ${Date.now() - closed} ms after the close`);
      assert.deepEqual(storedSendings(win), []);
      assert.equal(posts().length, 1);
    } finally {
      site.sendDelay = 0;
      await win.dispose();
    }
  });
});

// The window is closed, or the program asked to end by a signal (a desktop session's logout sends
// SIGTERM), while a sync posts a waiting submission and the site holds its answer.
describe('ending the program during a post', () => {
  const WM_CLOSE = path.join(path.dirname(BINARY), 'zarvelon_wm_close');
  const HOLD_MS = 4000;
  const xdotool = (display, ...args) =>
    execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] });
  const shown = (display, pid) => {
    try {
      xdotool(display, 'search', '--onlyvisible', '--pid', String(pid));
      return true;
    } catch {
      return false;
    }
  };
  async function until(condition, what, ms = 20_000) {
    for (const end = Date.now() + ms; !condition(); await new Promise((resolve) => setTimeout(resolve, 20))) {
      if (Date.now() > end) throw new Error(what);
    }
  }
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // How the program is asked to end, and how it ends: with 0 once the site has answered and the post
  // is recorded, or at once by the signal, the post cut short and its submission still queued.
  const ways = [
    { name: 'the close button', ask: (program, display) => execFileSync(WM_CLOSE, [String(program.pid)], { env: { ...process.env, DISPLAY: display } }), recorded: true },
    { name: 'SIGTERM', ask: (program) => program.kill('SIGTERM'), recorded: true },
    {
      name: 'the close button, then SIGTERM while the post still waits',
      ask: async (program, display) => {
        execFileSync(WM_CLOSE, [String(program.pid)], { env: { ...process.env, DISPLAY: display } });
        await pause(1000);
        program.kill('SIGTERM');
      },
      recorded: true,
    },
    {
      name: 'SIGTERM twice',
      ask: async (program) => {
        program.kill('SIGTERM');
        await pause(300);
        program.kill('SIGTERM');
      },
      recorded: false,
    },
  ];

  for (const way of ways) {
    test(`asked by ${way.name}: the window goes at once; ${way.recorded ? 'the program ends once the site has answered, and the next sync sends nothing' : 'the program ends at once'}`, async (t) => {
      if (!existsSync(WM_CLOSE)) return t.skip(`${WM_CLOSE} is not built`);
      const work = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-e2e-'));
      const data = path.join(work, 'data');
      const archive = path.join(data, 'com.quendral.zarvelon');
      execFileSync(BINARY, ['--import', path.join(path.dirname(BINARY), 'archive.zarvelon'), archive], { stdio: 'ignore' });
      execFileSync('sqlite3', [path.join(archive, 'archive.sqlite'), `INSERT INTO outbox (kind, fields) VALUES ('submit', '{"name":"once"}')`]);
      const site = await startFakeSite();
      site.sendDelay = HOLD_MS;
      const posts = () => site.requests.filter((r) => r.path === '/send');
      const { process: xvfb, display } = await startXvfb();
      const program = spawn(BINARY, [], { env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: data, ZARVELON_SITE: site.url }, stdio: 'ignore' });
      let ended = null;
      const exited = new Promise((resolve) => program.once('exit', (code, signal) => resolve((ended = { code, signal }))));
      try {
        await until(() => posts().length === 1, 'the page\'s sync never posted the waiting submission');
        await pause(80);
        const asked = Date.now();
        await way.ask(program, display);
        await until(() => ended || !shown(display, program.pid), 'the window stayed on screen', 2000);
        const timeout = new Promise((resolve) => setTimeout(() => resolve('still running'), HOLD_MS + 15_000));
        if (way.recorded) {
          assert.equal(ended, null, 'the program ended while the site still held its answer');
          assert.deepEqual(await Promise.race([exited, timeout]), { code: 0, signal: null });
          assert.ok(Date.now() - asked >= HOLD_MS - 1000, `ended ${Date.now() - asked} ms after it was asked`);
        } else {
          assert.deepEqual(await Promise.race([exited, timeout]), { code: null, signal: 'SIGTERM' });
          assert.ok(Date.now() - asked < HOLD_MS - 1000, `ended ${Date.now() - asked} ms after it was asked`);
        }

        site.sendDelay = 0;
        // Not execFileSync: the site answers from this process.
        const synced = await promisify(execFile)(BINARY, ['--sync', archive], { env: { ...process.env, ZARVELON_SITE: site.url } });
        // Cut short, the post is made again: the site has no key to drop a repeat.
        assert.equal(JSON.parse(synced.stdout).sent, way.recorded ? 0 : 1);
        assert.equal(posts().length, way.recorded ? 1 : 2);
        assert.deepEqual(posts()[0].fields, { name: 'once' });
      } finally {
        program.kill('SIGKILL');
        xvfb.kill();
        await site.close();
        await rm(work, { recursive: true, force: true });
      }
    });
  }
});

describe('the first start with an empty archive (needs the application side and its shipped pack)', () => {
  test('the shipped pack is imported, noted, and the page shows its articles', async (t) => {
    const pack = path.join(path.dirname(BINARY), 'archive.zarvelon');
    if (!existsSync(pack)) return t.skip(`no shipped pack at ${pack}`);
    const win = await startWindow();
    try {
      const query = async (sql) => {
        const answer = await win.invoke('query', { sql, params: [] });
        assert.equal(answer.ok, true, answer.error);
        return answer.value;
      };
      const deadline = Date.now() + 30_000;
      let noted = [];
      while (noted.length === 0 && Date.now() < deadline) {
        noted = await query("SELECT value FROM kv WHERE key = 'bundled_imported'");
        if (noted.length === 0) await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.equal(noted.length, 1, 'bundled_imported was never written');
      const [{ n }] = await query('SELECT count(*) AS n FROM articles');
      assert.ok(n > 0);
      // The page renders again on "archive-changed" (or after its first sync): its status line counts them.
      const status = await win.waitFor(
        `const text = document.getElementById('status')?.textContent ?? '';
         return new RegExp(arguments[0]).test(text) ? text : null;`,
        30_000,
        `מתוך ${n} זרוולות במחשב`,
      );
      assert.match(status, new RegExp(`מתוך ${n} זרוולות במחשב`));
      assert.equal(await win.close(), 0);
    } finally {
      await win.dispose();
    }
  });
});

describe('an event of the native side: the first start imports a large shipped pack', () => {
  let folder;
  let win;
  before(async () => {
    // A copy of the program in a folder of its own: its resource folder, with the large pack in it.
    folder = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-e2e-program-'));
    const binary = path.join(folder, 'zarvelon');
    await copyFile(BINARY, binary);
    await chmod(binary, 0o755);
    await writeFile(path.join(folder, 'archive.zarvelon'), largePack(300));
    win = await startWindow({ binary });
  });
  after(async () => {
    await win?.dispose();
    await rm(folder, { recursive: true, force: true });
  });

  test('"archive-changed" reaches every listener of the top page once; a frame neither listens nor drops them', async (t) => {
    const state = await win.execAsync(`const done = arguments[0];
      import(document.querySelector('script[type=module]').src).then(async (page) => {
        window.__seen = [];
        await page.onEvent('archive-changed', (event) => window.__seen.push(['a', event.payload]));
        await page.onEvent('archive-changed', (event) => window.__seen.push(['b', event.payload]));
        // A frame showing the same page: were its subscription obeyed, it would replace the top page's.
        const frame = document.createElement('iframe');
        frame.src = '/index.html';
        await new Promise((resolve) => { frame.onload = resolve; document.body.append(frame); });
        frame.contentWindow.webkit.messageHandlers.ipc.postMessage({ cmd: 'host:listen', id: 1, args: { event: 'archive-changed', handler: 1 } });
        frame.remove();
        // Asked after the subscriptions: the import notes itself before it emits.
        const noted = await page.invoke('query', { sql: "SELECT value FROM kv WHERE key = 'bundled_imported'", params: [] });
        done({ early: noted.length > 0 });
      }).catch((error) => done({ error: String(error) }));`);
    assert.equal(state.error, undefined, state.error);
    if (state.early) return t.skip('the import ended before the listeners were in place');
    await win.waitFor('return window.__seen.length >= 2', 180_000);
    await new Promise((resolve) => setTimeout(resolve, 500)); // a second event would be here by now
    assert.deepEqual(await win.exec('return window.__seen'), [
      ['a', null],
      ['b', null],
    ]);
    const articles = await win.invoke('query', { sql: 'SELECT count(*) AS n FROM articles', params: [] });
    assert.ok(articles.value[0].n > 1000, JSON.stringify(articles));
    assert.equal(await win.close(), 0);
  });
});
