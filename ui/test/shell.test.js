import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  NO_CONNECTION,
  STATUS_SQL,
  SYNC_INTERVAL,
  TAKEN_DOWN_AT_ONCE,
  createShell,
  headingText,
  namesView,
  relativeTime,
  resolveRoute,
  splitHash,
  statusMarkup,
  syncBroughtChanges,
} from '../src/shell.js';
import { setInvoke } from '../src/bridge.js';
import { fieldHoldsInput } from '../src/formInput.js';
import { LONGEST_UNBROKEN } from '../src/longWords.js';
import { FTS_HITS_SQL } from '../src/localSearch.js';
import { ARTICLE, DOWNLOAD_MODE_SQL, TITLE_SHOWN_CHARS, TITLE_TOOLTIP_CHARS } from '../src/queries.js';
import { DRAWN_UNASKED, FIRST_SLICE, SLICE, SLICE_MS } from '../src/slices.js';
import { BY_IDS, COUNTED } from '../src/views/browse.js';
import { FakeElement, event, fakeDocument, parse } from './support/dom.js';
import { fakeNative } from './support/native.js';

const PRODUCT = 'זרוולון';
const NOW = Date.parse('2026-03-01T12:00:00Z');
const EMPTY_STATUS = { n: 0, d: 0, synced: null, cursor: null, waiting: 0 };
// The window the tests lay the view out in: a screen of 900 px, each list item 100 px high.
const SCREEN_PX = 900;
const ITEM_PX = 100;

let native;
let db;
let env;
let log;

function makeEnv(hash) {
  const links = parse(
    ['shas', 'topics', 'send', 'storage', 'import'].map((nav) => `<a href="#/${nav}" data-nav="${nav}">${nav}</a>`).join(''),
  ).children;
  const listeners = () => {
    const map = new Map();
    return { map, addEventListener: (name, fn) => map.set(name, fn) };
  };
  const main = new FakeElement('main', { id: 'view' });
  const location = { hash };
  return {
    document: { ...listeners(), ...fakeDocument(main) },
    window: listeners(),
    location,
    history: fakeHistory(location),
    main,
    status: new FakeElement('span', { id: 'status' }),
    searchForm: listeners(),
    searchInput: new FakeElement('input', { id: 'q', name: 'q', type: 'search' }),
    navLinks: links,
    versionElement: new FakeElement('span', { class: 'app-version' }),
    productName: PRODUCT,
    focused: false,
    searchInputFocused() {
      return this.focused;
    },
    title: PRODUCT,
    setTitle(title) {
      log.push('title');
      this.title = title;
    },
    y: 0,
    scrollY() {
      return this.y;
    },
    scrollTo(y) {
      log.push('scroll');
      this.y = Math.max(0, Math.min(y, this.maxScrollY()));
    },
    maxScrollY() {
      return Math.max(0, this.main.querySelectorAll('li.item').length * ITEM_PX - SCREEN_PX);
    },
    // The reader scrolls to `y`; the page hears of it.
    scrollBy(y) {
      this.y = Math.max(0, Math.min(y, this.maxScrollY()));
      for (const fn of this.scrollListeners) fn();
    },
    scrollListeners: [],
    onScroll(fn) {
      this.scrollListeners.push(fn);
    },
    readerInput: [],
    onReaderInput(fn) {
      this.readerInput.push(fn);
    },
    hidden: false,
    hideView(on) {
      this.hidden = on;
    },
    frames: [],
    nextFrame() {
      return new Promise((resolve) => this.frames.push(resolve));
    },
    nextTask() {
      return this.nextFrame();
    },
    nearEnd: () => () => {},
    // Each slice of a list takes as long to lay out as a slice should.
    ms: 0,
    clock() {
      return this.ms;
    },
    layOut() {
      this.ms += SLICE_MS;
    },
    rendered: (hash) => log.push(`rendered ${hash}`),
    printed: 0,
    print() {
      this.printed++;
    },
    alerts: [],
    alert(text) {
      this.alerts.push(text);
    },
    timers: [],
    setInterval(fn, ms) {
      this.timers.push({ fn, ms });
    },
    online: [],
    onOnline(fn) {
      this.online.push(fn);
    },
    now: () => NOW,
  };
}

// The window's history as the engine keeps it: entries with their hash and state; a new step drops the
// entries ahead. What the page hears of a step (hashchange) the test passes on to the shell.
function fakeHistory(location) {
  const entries = [{ hash: location.hash, state: null }];
  let at = 0;
  return {
    get state() {
      return entries[at].state;
    },
    replaceState(state) {
      entries[at].state = structuredClone(state);
    },
    // The entry being left keeps the hash it has now (tests set the first one directly).
    push(hash) {
      entries[at].hash = location.hash;
      entries.splice(at + 1, entries.length, { hash, state: null });
      at++;
      location.hash = hash;
    },
    go(delta) {
      at += delta;
      location.hash = entries[at].hash;
    },
  };
}

beforeEach(() => {
  log = [];
  native = fakeNative();
  db = native.archive;
  env = makeEnv('');
  // A refresh of the status line is its markup written again (its counts may come from an earlier read).
  const markup = Object.getOwnPropertyDescriptor(FakeElement.prototype, 'innerHTML');
  Object.defineProperty(env.status, 'innerHTML', {
    get: () => markup.get.call(env.status),
    set: (value) => {
      log.push('status');
      markup.set.call(env.status, value);
    },
  });
});

afterEach(() => native.restore());

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Paints the frames the page has asked for, and lets what follows them run. A scroll past the end of what
// is laid out now is pulled back, and the page hears of it, as the engine does.
async function paint() {
  for (const resolve of env.frames.splice(0)) resolve();
  await settle();
  if (env.y > env.maxScrollY()) env.scrollBy(env.maxScrollY());
}

// A step of the history, frames painted until the page has shown where it leads.
async function step(shell, move) {
  move();
  let done = false;
  const stepping = shell.stepped().then(() => {
    done = true;
  });
  for (let round = 0; round < 30 && !done; round++) await paint();
  await stepping;
}

// Settles until `done` () holds; what the page does after a render (a body's download) is not waited for.
async function until(done) {
  for (let round = 0; round < 100 && !done(); round++) await settle();
  assert.ok(done(), String(done));
}

// A promise the test resolves by hand, to hold a command open.
function gate() {
  let open;
  const promise = new Promise((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

test('the hash splits into route name, argument and query part', () => {
  const cases = [
    ['', { name: '', arg: null, query: '' }],
    ['#/', { name: '', arg: null, query: '' }],
    ['#/shas/', { name: 'shas', arg: null, query: '' }],
    ['#/shas/ketubot/extra', { name: 'shas', arg: 'ketubot', query: '' }],
    ['#/search?q=a+b&m=x', { name: 'search', arg: null, query: 'q=a+b&m=x' }],
    ['#/send?re=5?ignored', { name: 'send', arg: null, query: 're=5' }],
  ];
  for (const [hash, expected] of cases) assert.deepEqual(splitHash(hash), expected, hash);
});

test('the route table names a view and its arguments for every hash', () => {
  const cases = [
    ['', 'homeView', []],
    ['#/', 'homeView', []],
    ['#/shas', 'shasView', []],
    ['#/shas/', 'shasView', []],
    ['#/shas/ketubot', 'masechtaView', ['ketubot']],
    ['#/topics', 'topicsView', []],
    ['#/topics/', 'topicsView', []],
    ['#/topics/%D7%90%2F', 'topicView', ['%D7%90%2F']],
    ['#/zarvela/42', 'articleView', [42]],
    ['#/import', 'importView', []],
    ['#/storage', 'storageView', []],
    ['#/selftest', 'selftestView', []],
  ];
  for (const [hash, view, args] of cases) assert.deepEqual(resolveRoute(hash), { view, args }, hash);
  assert.ok(Number.isNaN(resolveRoute('#/zarvela/abc').args[0]));
  assert.equal(resolveRoute('#/search?q=%D7%90+b').args[0].get('q'), 'א b');
  assert.equal(resolveRoute('#/send?re=7').args[0].get('re'), '7');
  assert.equal(resolveRoute('#/nothing-here'), null);
});

test('the document title is the trimmed text of the first h1, entities decoded', () => {
  assert.equal(headingText(parse('<p>x</p><h1 class="a"> חיפוש: <b>a</b> &amp; &quot;b&quot; </h1><h1>second</h1>')), 'חיפוש: a & "b"');
  assert.equal(headingText(parse('<section><h2>no h1</h2></section>')), '');
});

test('render: an unknown or malformed route shows the not-found page, with the home link', async () => {
  const shell = createShell(env);
  for (const hash of ['#/nowhere', '#/topics/%E0%A4%A', '#/topics/%', '#/shas/%E0%A4%A', '#/zarvela/%E0']) {
    env.location.hash = hash;
    env.main.innerHTML = '';
    await shell.render();
    assert.equal(env.main.innerHTML, '<h1>לא נמצא</h1><p><a href="#/">לדף הבית</a></p>', hash);
    assert.equal(env.title, 'לא נמצא');
  }
});

test('render: a view without a heading gets the product name as title', async () => {
  env.title = 'old';
  const shell = createShell(env);
  await shell.render();
  assert.match(env.main.innerHTML, /ברוכים הבאים/);
  assert.equal(env.title, 'ברוכים הבאים');

  db.article();
  await shell.render();
  assert.equal(env.title, PRODUCT);
});

test('render: a title of 100,000 letters is shown cut; every long word of the view and of its body can break', async () => {
  const word = 'ש'.repeat(100_000);
  db.article({ id: 7, title: word, author_name: word, summary: `סיכום ${word}`, body_html: `<p>א <b>${word}</b> ב</p>` });
  env.location.hash = '#/zarvela/7';
  await createShell(env).render();
  const heading = env.main.querySelector('h1');
  assert.equal(heading.textContent, `${'ש'.repeat(TITLE_SHOWN_CHARS)}…`);
  assert.equal(heading.getAttribute('title'), `${'ש'.repeat(TITLE_TOOLTIP_CHARS)}…`);
  assert.equal(env.title, heading.textContent);
  const breaks = Math.ceil(word.length / LONGEST_UNBROKEN) - 1;
  for (const [selector, text] of [
    ['.meta-list li', word],
    ['p.summary', `סיכום ${word}`],
    ['.prose b', word],
  ]) {
    const element = env.main.querySelector(selector);
    assert.equal(element.textContent, text, selector);
    assert.equal(element.querySelectorAll('wbr').length, breaks, selector);
  }
  assert.equal(env.main.querySelector('.prose p').textContent, `א ${word} ב`);
});

test('render: a failing view shows its text in a notice, "<" escaped; the status line still refreshes', async () => {
  env.location.hash = '#/storage';
  native.fail(DOWNLOAD_MODE_SQL, 'no such table: <kv>');
  const shell = createShell(env);
  await shell.render();
  assert.equal(env.main.innerHTML, '<p class="notice">שגיאה: no such table: &lt;kv></p>');
  assert.ok(log.includes('status'));
});

test('the status line counts again only once the archive has been written', async () => {
  env.location.hash = '#/import';
  db.article({ id: 1 });
  db.article({ id: 2, body_html: null });
  const shell = createShell(env);
  await shell.render();
  assert.match(env.status.innerHTML, /^1 מתוך 2 זרוולות במחשב/);
  await shell.refreshStatus();
  assert.equal(native.sqls().filter((sql) => sql === STATUS_SQL).length, 1);

  db.write("UPDATE articles SET body_html = '<p>x</p>' WHERE id = 2");
  await shell.refreshStatus();
  assert.match(env.status.innerHTML, /^2 מתוך 2 זרוולות במחשב/);
  assert.equal(native.sqls().filter((sql) => sql === STATUS_SQL).length, 2);
});

test('the status line counts a body that an article downloaded, once it is stored, also after the user left', async () => {
  const shell = createShell(env);
  for (const leave of [false, true]) {
    db.write('DELETE FROM articles');
    db.article({ id: 1 });
    db.article({ id: 2, body_html: null });
    const download = gate();
    native.on('download', () =>
      download.promise.then(() => {
        db.write("UPDATE articles SET body_html = '<p>הגיע</p>' WHERE id = 2");
        return null;
      }),
    );
    env.location.hash = '#/zarvela/2';
    await shell.render();
    assert.match(env.status.innerHTML, /^1 מתוך 2 זרוולות במחשב/);
    if (leave) {
      env.location.hash = '#/import';
      await shell.render();
    }
    download.open();
    await until(() => /^2 מתוך 2 זרוולות במחשב/.test(env.status.innerHTML));
  }
});

test('render: an in-page anchor renders nothing and does not refresh the status line', async () => {
  env.location.hash = '#s-2';
  env.main.innerHTML = '<p>kept</p>';
  const shell = createShell(env);
  await shell.render();
  assert.equal(env.main.innerHTML, '<p>kept</p>');
  assert.deepEqual(log, []);
  assert.deepEqual(native.calls, []);
});

test('render: the header input takes q unless focused; the matching link gets aria-current', async () => {
  env.location.hash = '#/import';
  env.navLinks[4].setAttribute('aria-current', 'page');
  env.searchInput.value = 'typed';
  const shell = createShell(env);
  await shell.render();
  assert.equal(env.searchInput.value, '');
  assert.deepEqual(
    env.navLinks.map((link) => link.getAttribute('aria-current')),
    [null, null, null, null, 'page'],
  );

  env.location.hash = '#/shas';
  env.focused = true;
  env.searchInput.value = 'still typing';
  await shell.render();
  assert.equal(env.searchInput.value, 'still typing');
  assert.deepEqual(
    env.navLinks.map((link) => link.getAttribute('aria-current')),
    ['page', null, null, null, null],
  );
});

test('render runs its steps in order: aria-current before the view, then view, title, scroll, site count, status', async () => {
  env.location.hash = '#/search?q=%D7%97%D7%96%D7%A7%D7%94';
  native.watch((sql) => {
    if (!sql.startsWith(FTS_HITS_SQL)) return;
    log.push('view query');
    assert.equal(env.navLinks.some((link) => link.hasAttribute('aria-current')), false);
    assert.equal(env.searchInput.value, 'חזקה');
  });
  native.on('site_search', () => {
    log.push('site-more');
    return { hits: [] };
  });
  const shell = createShell(env);
  await shell.render();
  assert.deepEqual(log, ['view query', 'title', 'scroll', `rendered ${env.location.hash}`, 'site-more', 'status']);
  assert.equal(env.title, 'חיפוש: חזקה');
});

test('a hash names a view unless it is an in-page anchor', () => {
  for (const hash of ['', '#/', '#/shas/ketubot', '#/search?q=x']) assert.equal(namesView(hash), true, hash);
  for (const hash of ['#s-2', '#', '#top']) assert.equal(namesView(hash), false, hash);
});

// Tractate Ketubot with `count` articles, one per amud.
function tractateOf(count) {
  db.write("DELETE FROM articles WHERE masechta = 'ketubot'");
  for (let index = 0; index < count; index++) db.article({ id: index + 1, masechta: 'ketubot', daf_sort: 4 + index });
}

const itemCount = () => env.main.querySelectorAll('li.item').length;
const restShown = () => env.main.querySelector('[data-rest]') !== null;
const readsById = () => native.sqls().filter((sql) => sql.startsWith(ARTICLE + BY_IDS)).length;

test('a long list is shown with its first rows, and the rest follows a slice at a time, a frame painted between', async () => {
  env.location.hash = '#/shas/ketubot';
  tractateOf(FIRST_SLICE + SLICE + 20);
  const shell = createShell(env);
  await shell.render();
  await until(() => env.frames.length === 1);
  // The view's first rows and one slice; the next slice waits for the frame.
  assert.equal(itemCount(), FIRST_SLICE + SLICE);
  assert.equal(readsById(), 1);
  assert.equal(restShown(), true);
  await paint();
  await until(() => !restShown());
  assert.equal(itemCount(), FIRST_SLICE + SLICE + 20);
  assert.equal(readsById(), 2);

  // A short list is whole in the view's own markup.
  tractateOf(FIRST_SLICE);
  await shell.render();
  assert.equal(itemCount(), FIRST_SLICE);
  assert.equal(restShown(), false);
});

test('a slice read for a view that another render has replaced writes nothing', async () => {
  env.location.hash = '#/shas/ketubot';
  tractateOf(FIRST_SLICE + 2 * SLICE);
  const held = gate();
  let reads = 0;
  native.watch(async (sql) => {
    if (sql.startsWith(ARTICLE + BY_IDS) && ++reads === 1) await held.promise;
  });
  const shell = createShell(env);
  await shell.render();
  await until(() => reads === 1);
  env.location.hash = '#/import';
  await shell.render();
  held.open();
  await settle();
  await paint();
  assert.match(env.main.innerHTML, /ייבוא קובץ מאגר/);
  assert.equal(itemCount(), 0);
  assert.equal(reads, 1);
});

test('a view holding thousands of drawn rows is hidden and taken down a while at a time before the next is written', async () => {
  const rows = 2000;
  env.main.innerHTML = `<ul class="list">${'<li class="item">x</li>'.repeat(rows)}</ul>`;
  // Each row takes a millisecond to take down: a slice's worth of them goes in each task.
  const remove = FakeElement.prototype.remove;
  FakeElement.prototype.remove = function () {
    env.ms += 1;
    remove.call(this);
  };
  try {
    env.location.hash = '#/import';
    const shell = createShell(env);
    const rendering = shell.render();
    await until(() => env.frames.length === 1);
    assert.equal(env.hidden, true);
    assert.equal(itemCount(), rows - SLICE_MS);
    await paint();
    assert.equal(itemCount(), rows - 2 * SLICE_MS);
    // A newer render meanwhile goes on from where the older one is.
    env.location.hash = '#/selftest';
    native.on('selftest', () => []);
    const newer = shell.render();
    for (let round = 0; round < 40 && env.frames.length > 0; round++) await paint();
    await Promise.all([rendering, newer]);
    assert.equal(env.hidden, false);
    assert.equal(itemCount(), 0);
    assert.match(env.main.querySelector('h1').textContent, /בדיקה עצמית/);

    // A view of a few hundred rows more than go at once is taken down in the same task.
    env.main.innerHTML = `<ul class="list">${'<li class="item">x</li>'.repeat(TAKEN_DOWN_AT_ONCE + SLICE_MS / 2)}</ul>`;
    await shell.render();
    assert.equal(env.frames.length, 0);
    assert.equal(env.hidden, false);
    assert.match(env.main.querySelector('h1').textContent, /בדיקה עצמית/);
  } finally {
    FakeElement.prototype.remove = remove;
  }
});

test('back and forward show each view where the reader left it; a new step starts at the top', async () => {
  tractateOf(30);
  db.article({ id: 500, title: 'ארוכה' });
  env.location.hash = '#/shas/ketubot';
  const history = env.history;
  const shell = createShell(env);
  await shell.render();
  env.scrollBy(1500);

  history.push('#/zarvela/500');
  await shell.stepped();
  assert.match(env.main.querySelector('h1').textContent, /ארוכה/);
  assert.equal(env.y, 0);

  // The engine moves the view being left before the page hears of a step (to where it last saw the entry
  // stepped to, as far as the view being left goes): the place noted as the reader scrolled holds.
  const engineStep = (delta, y) => {
    history.go(delta);
    env.y = Math.min(y, env.maxScrollY());
  };
  engineStep(-1, 98);
  await shell.stepped();
  assert.equal(itemCount(), 30);
  assert.equal(env.y, 1500);
  env.scrollBy(700);

  engineStep(1, 0);
  await shell.stepped();
  assert.equal(env.y, 0);
  engineStep(-1, 98);
  await shell.stepped();
  assert.equal(env.y, 700);

  // The same view again as a new step: from the top. Renders that follow actions do the same.
  history.push('#/shas/ketubot');
  await shell.stepped();
  assert.equal(env.y, 0);
  env.scrollBy(400);
  await shell.render();
  assert.equal(env.y, 0);
});

test('an in-page anchor keeps the view; back from it goes where the reader was before the jump', async () => {
  tractateOf(30);
  env.location.hash = '#/shas/ketubot';
  const history = env.history;
  const shell = createShell(env);
  await shell.render();
  env.scrollBy(200);
  // The engine scrolls to the anchor before the page hears of the step.
  history.push('#s-2');
  env.y = 1200;
  await shell.stepped();
  env.scrollBy(1200);
  const renders = () => native.sqls().filter((sql) => sql.startsWith(COUNTED)).length;
  assert.equal(renders(), 1);

  history.go(-1);
  await shell.stepped();
  assert.equal(env.y, 200);
  history.go(1);
  await shell.stepped();
  assert.equal(env.y, 1200);
  // Stepping onto the anchor rendered nothing; back from it rendered the view again.
  assert.equal(renders(), 2);
});

test('back to a place past the first slice: the view shows its top until the slices that hold the place are drawn, then goes there', async () => {
  const count = DRAWN_UNASKED + 5 * SLICE;
  tractateOf(count);
  db.article({ id: 9000, title: 'ארוכה' });
  env.location.hash = '#/shas/ketubot';
  const history = env.history;
  const shell = createShell(env);
  await shell.render();
  // The reader goes down past what is drawn unasked.
  env.nearEnd = (element, onChange) => {
    onChange(true);
    return () => {};
  };
  await shell.render();
  for (let round = 0; round < 30 && restShown(); round++) await paint();
  assert.equal(itemCount(), count);
  const place = (DRAWN_UNASKED + SLICE + 20) * ITEM_PX;
  env.scrollBy(place);
  await step(shell, () => history.push('#/zarvela/9000'));

  env.nearEnd = () => () => {};
  history.go(-1);
  await shell.stepped();
  assert.equal(env.y, 0);
  let frames = 0;
  while (env.y === 0 && frames < 30) {
    await paint();
    frames++;
  }
  assert.equal(env.y, place);
  assert.ok(itemCount() * ITEM_PX - SCREEN_PX >= place);
  assert.ok(itemCount() < count, 'drawn no further than the place needs');

  // The same, but the reader scrolls before the place is reached: the reader's scroll holds.
  await step(shell, () => history.go(1));
  history.go(-1);
  await shell.stepped();
  await paint();
  for (const fn of env.readerInput) fn();
  env.scrollBy(300);
  for (let round = 0; round < 30; round++) await paint();
  assert.equal(env.y, 300);

  // A place within the first slice is gone to at once.
  env.scrollBy(1000);
  await step(shell, () => history.go(1));
  history.go(-1);
  await shell.stepped();
  assert.equal(env.y, 1000);
});

test('a place the list no longer reaches: the view goes as far as the list goes', async () => {
  tractateOf(FIRST_SLICE + SLICE);
  db.article({ id: 9000, title: 'ארוכה' });
  env.location.hash = '#/shas/ketubot';
  const history = env.history;
  const shell = createShell(env);
  await shell.render();
  await until(() => !restShown());
  env.scrollBy((FIRST_SLICE + SLICE) * ITEM_PX - SCREEN_PX);
  history.push('#/zarvela/9000');
  await shell.stepped();
  tractateOf(FIRST_SLICE + 10);

  history.go(-1);
  await shell.stepped();
  for (let round = 0; round < 5; round++) await paint();
  assert.equal(itemCount(), FIRST_SLICE + 10);
  assert.equal(env.y, (FIRST_SLICE + 10) * ITEM_PX - SCREEN_PX);
});

test('only the newest render writes the view: a slow article left behind writes nothing', async () => {
  const download = gate();
  db.article({ id: 7, title: 'ישן', body_html: null });
  native.on('download', () => download.promise);
  const shell = createShell(env);

  env.location.hash = '#/zarvela/7';
  const slow = shell.render();
  await settle();
  env.location.hash = '#/import';
  await shell.render();
  assert.match(env.main.innerHTML, /ייבוא קובץ מאגר/);
  const titleAfterImport = env.title;
  const logged = log.length;

  download.open(null);
  await slow;
  assert.match(env.main.innerHTML, /ייבוא קובץ מאגר/);
  assert.equal(env.title, titleAfterImport);
  assert.equal(log.length, logged);
});

test('relativeTime: minutes, hours and dates, rounded halves up', () => {
  const ago = (ms) => new Date(NOW - ms).toISOString().replace('T', ' ').slice(0, 19);
  const minute = 60_000;
  const cases = [
    [0, 'לפני רגע'],
    [29_000, 'לפני רגע'],
    [-5 * minute, 'לפני רגע'],
    [30_000, 'לפני דקה'],
    [5 * minute, 'לפני 5 דקות'],
    [59 * minute, 'לפני 59 דקות'],
    [59 * minute + 30_000, 'לפני שעה'],
    [90 * minute, 'לפני שעתיים'],
    [3 * 60 * minute, 'לפני 3 שעות'],
    [1409 * minute, 'לפני 23 שעות'],
  ];
  for (const [ms, text] of cases) assert.equal(relativeTime(ago(ms), NOW), text, `${ms} ms`);
  const date = ago(1410 * minute);
  assert.equal(relativeTime(date, NOW), new Date(`${date.replace(' ', 'T')}Z`).toLocaleDateString('he-IL'));
});

test('the status line joins its parts and ends with the sync button', () => {
  const idle = { pending: false, connected: null, lastError: '' };
  const button = '<button type="button" class="ghost link-button" data-action="sync">סנכרן עכשיו</button>';
  assert.equal(statusMarkup(EMPTY_STATUS, idle, NOW), `אין זרוולות במחשב ${button}`);
  assert.equal(
    statusMarkup({ n: 10, d: 4, synced: null, cursor: '2026-02-28T10:00:00Z', waiting: 1 }, { ...idle, connected: true }, NOW),
    `4 מתוך 10 זרוולות במחשב · עדכון אחרון 2026-02-28 · מחובר · <a href="#/storage">שליחה אחת ממתינה</a> ${button}`,
  );
  assert.equal(
    statusMarkup({ n: 1, d: 1, synced: '2026-03-01 11:55:00', cursor: 'x', waiting: 3 }, { pending: true, connected: false, lastError: 'x' }, NOW),
    '1 מתוך זרוולה אחת במחשב · סונכרן לפני 5 דקות · מסנכרן… · <a href="#/storage">3 שליחות ממתינות</a> ' +
      '<button type="button" class="ghost link-button" data-action="sync" disabled>סנכרן עכשיו</button>',
  );
  const offline = (lastError) => statusMarkup(EMPTY_STATUS, { pending: false, connected: false, lastError }, NOW);
  assert.equal(offline(NO_CONNECTION), `אין זרוולות במחשב · לא מחובר ${button}`);
  assert.equal(offline(''), `אין זרוולות במחשב · לא מחובר ${button}`);
  assert.equal(offline('HTTP <500>'), `אין זרוולות במחשב · לא מחובר (HTTP &lt;500&gt;) ${button}`);
});

test('the status line counts the archive, the stored bodies and the waiting sendings, and shows the sync time', async () => {
  for (const body of ['<p>א</p>', null, '<p>ב</p>']) db.article({ body_html: body });
  db.insert('kv', { key: 'synced_at', value: '2026-03-01 11:55:00' });
  db.insert('kv', { key: 'cursor', value: '2026-02-28T10:00:00Z' });
  for (const id of [1, 2]) db.insert('outbox', { id, kind: 'share', fields: '{}' });
  await createShell(env).refreshStatus();
  assert.equal(
    env.status.textContent,
    '2 מתוך 3 זרוולות במחשב · סונכרן לפני 5 דקות · 2 שליחות ממתינות סנכרן עכשיו',
  );
});

test('the status line shows the newest read: an older one that answers late writes nothing', async () => {
  db.article({ id: 1 });
  const shell = createShell(env);
  // The first read of the status row is answered with the archive as it was, but only when the test says.
  const late = gate();
  let held = false;
  const answer = setInvoke(null);
  setInvoke(async (cmd, args) => {
    const reply = await answer(cmd, args);
    if (cmd === 'query' && args.sql === STATUS_SQL && !held) {
      held = true;
      await late.promise;
    }
    return reply;
  });
  const older = shell.refreshStatus();
  await settle();
  assert.equal(held, true);
  db.article({ id: 2, body_html: null });
  await shell.refreshStatus();
  assert.match(env.status.innerHTML, /^1 מתוך 2 זרוולות במחשב/);
  late.open();
  await older;
  assert.match(env.status.innerHTML, /^1 מתוך 2 זרוולות במחשב/);
});

test('renderStatus keeps the previous line when the status row cannot be read', async () => {
  native.fail(STATUS_SQL, 'database is locked');
  env.status.innerHTML = '<b>before</b>';
  await createShell(env).refreshStatus();
  assert.equal(env.status.innerHTML, '<b>before</b>');
});

test('syncNow: one sync_now at a time; every caller gets its value; the status shows it pending, then the outcome', async () => {
  const reply = gate();
  native.on('sync_now', () => reply.promise);
  const shell = createShell(env);
  const refreshes = [];
  const first = shell.syncNow(() => refreshes.push(shell.syncState().pending !== null));
  const second = shell.syncNow(() => refreshes.push('second caller'));
  assert.equal(first, second);
  assert.equal(native.sent('sync_now').length, 1);
  assert.deepEqual(refreshes, [true]);

  const result = { added: 1, updated: 0, removed: 0, bodies: 0, cursor: 'c', sent: 0, failed: 0 };
  reply.open(result);
  assert.deepEqual(await first, result);
  assert.deepEqual(refreshes, [true, false]);
  assert.deepEqual(shell.syncState(), { pending: null, connected: true, lastError: '' });

  native.on('sync_now', () => new Error(NO_CONNECTION));
  assert.equal(await shell.syncNow(() => {}), null);
  assert.deepEqual(shell.syncState(), { pending: null, connected: false, lastError: NO_CONNECTION });
  assert.equal(native.sent('sync_now').length, 2);
});

test('a sync result counts as a change when any count but the cursor is not zero', () => {
  const zero = { added: 0, updated: 0, removed: 0, bodies: 0, cursor: 'new', sent: 0, failed: 0 };
  assert.equal(syncBroughtChanges(zero), false);
  assert.equal(syncBroughtChanges(null), false);
  for (const key of ['added', 'updated', 'removed', 'bodies', 'sent', 'failed']) {
    assert.equal(syncBroughtChanges({ ...zero, [key]: 1 }), true, key);
  }
});

test('startAutoSync: a tick at once, one every 15 minutes and one when online; re-render only on changes', async () => {
  const replies = [
    { added: 0, updated: 0, removed: 0, bodies: 0, cursor: 'c2', sent: 0, failed: 0 },
    { added: 0, updated: 0, removed: 0, bodies: 2, cursor: 'c3', sent: 0, failed: 0 },
    new Error(NO_CONNECTION),
  ];
  native.on('sync_now', () => replies.shift());
  const shell = createShell(env);
  let rerenders = 0;
  shell.startAutoSync(() => {}, () => rerenders++);
  await settle();
  assert.equal(native.sent('sync_now').length, 1);
  assert.equal(rerenders, 0);
  assert.equal(SYNC_INTERVAL, 900_000);
  assert.deepEqual(env.timers.map((timer) => timer.ms), [900_000]);

  env.timers[0].fn();
  await settle();
  assert.equal(rerenders, 1);
  env.online[0]();
  await settle();
  assert.equal(native.sent('sync_now').length, 3);
  assert.equal(rerenders, 1);
});

test('an automatic sync leaves a form holding input alone, and renders a form without any', async () => {
  env.location.hash = '#/send';
  const shell = createShell(env);
  await shell.render();
  log.length = 0;

  const email = env.main.querySelector('#email');
  email.value = 'a@b.cd';
  shell.rerenderUnlessTyping();
  await settle();
  assert.equal(env.main.querySelector('#email'), email);
  assert.deepEqual(log, []);

  email.value = '';
  env.main.querySelector('[name="consent"]').checked = true;
  shell.rerenderUnlessTyping();
  await settle();
  assert.equal(env.main.querySelector('#email'), email);

  env.main.querySelector('[name="consent"]').checked = false;
  shell.rerenderUnlessTyping();
  await settle();
  assert.notEqual(env.main.querySelector('#email'), email);
  assert.ok(log.includes('title'));
});

test('files chosen in the send form keep it on screen through an automatic sync', async () => {
  env.location.hash = '#/send';
  native.on('host:open_dialog', () => ['/home/u/a.pdf']);
  const shell = createShell(env);
  await shell.render();
  await shell.handleClick(event(env.main.querySelector('[data-action="pick-files"]')));
  const form = env.main.querySelector('form');
  shell.rerenderUnlessTyping();
  await settle();
  assert.equal(env.main.querySelector('form'), form);
});

test('files chosen in the send view do not hold another view on screen', async () => {
  native.on('host:open_dialog', () => ['/home/u/a.pdf']);
  articleFixture(5, { stored: true });
  const shell = createShell(env);
  await showing(shell, '#/send');
  await shell.handleClick(event(env.main.querySelector('[data-action="pick-files"]')));
  await showing(shell, '#/zarvela/5');
  const shown = env.main.querySelector('article');
  shell.rerenderUnlessTyping();
  await settle();
  assert.notEqual(env.main.querySelector('article'), shown);
});

test('what counts as input in a form', () => {
  const cases = [
    [{ type: 'text', value: '' }, false],
    [{ type: 'email', value: 'x' }, true],
    [{ type: 'text', value: 'given', defaultValue: 'given' }, false],
    [{ type: 'textarea', value: ' ' }, true],
    [{ type: 'submit', value: 'שליחה' }, false],
    [{ type: 'radio', checked: true, defaultChecked: true }, false],
    [{ type: 'radio', checked: false, defaultChecked: true }, true],
    [{ type: 'checkbox', checked: true, defaultChecked: false }, true],
  ];
  for (const [field, holds] of cases) assert.equal(fieldHoldsInput(field), holds, JSON.stringify(field));
});

// Renders `hash`'s view, so that its buttons and forms are the page's; the log starts after it.
async function showing(shell, hash) {
  env.location.hash = hash;
  await shell.render();
  log.length = 0;
}

function actionButton(attrs) {
  const root = parse(`<div><button type="button" ${Object.entries(attrs).map(([k, v]) => `${k}="${v}"`).join(' ')}>x</button></div>`);
  return root.querySelector('button');
}

test('follow on: set_wanted, then a sync, then a render; the button stays disabled meanwhile', async () => {
  tractateOf(1);
  const calls = [];
  native.on('set_wanted', (args) => calls.push(['set_wanted', args]));
  native.on('sync_now', () => {
    calls.push(['sync_now']);
    return { added: 0, updated: 0, removed: 0, bodies: 3, cursor: 'c', sent: 0, failed: 0 };
  });
  const shell = createShell(env);
  await showing(shell, '#/shas/ketubot');
  env.main.innerHTML = '';
  const button = actionButton({ 'data-action': 'follow', 'data-kind': 'masechta', 'data-value': 'ketubot', 'data-on': '1' });
  await shell.handleClick(event(button));
  assert.deepEqual(calls, [['set_wanted', { kind: 'masechta', value: 'ketubot', on: true }], ['sync_now']]);
  assert.equal(button.disabled, true);
  assert.match(env.main.innerHTML, /מסכת כתובות/);
  assert.equal(native.sent('remove').length, 0);
});

// The wanted list as the set_wanted command keeps it.
function keepWanted() {
  native.on('set_wanted', ({ kind, value, on }) => {
    if (on) db.insert('wanted', { kind, value }, 'INSERT OR IGNORE');
    else db.write('DELETE FROM wanted WHERE kind = ? AND value = ?', [kind, value]);
    return null;
  });
}

test('follow off: the bodies no wanted row still covers are removed, with no sync', async () => {
  // Articles 3 and 9 lose their last wanted row; 4 stays kept by itself, 5 by its tractate, 6 by another topic.
  const cases = [
    [
      'masechta',
      'ketubot',
      [
        { id: 3, masechta: 'ketubot' },
        { id: 4, masechta: 'ketubot' },
        { id: 6, masechta: 'ketubot', topics: ['נזיקין'] },
        { id: 7, masechta: 'berakhot' },
        { id: 9, masechta: 'ketubot', topics: ['עוד'] },
      ],
    ],
    [
      'topic',
      'חזקה',
      [
        { id: 3, topics: ['חזקה'] },
        { id: 4, topics: ['חזקה'] },
        { id: 5, masechta: 'gittin', topics: ['חזקה'] },
        { id: 6, topics: ['חזקה', 'נזיקין'] },
        { id: 7, topics: ['עוד'] },
        { id: 9, topics: ['עוד', 'חזקה'] },
      ],
    ],
  ];
  for (const [kind, value, articles] of cases) {
    native.calls.length = 0;
    db.write('DELETE FROM articles');
    db.write('DELETE FROM wanted');
    const wanted = [[kind, value], ['article', '4'], ['masechta', 'gittin'], ['topic', 'נזיקין']];
    for (const [wantedKind, wantedValue] of wanted) db.insert('wanted', { kind: wantedKind, value: wantedValue });
    for (const fields of articles) db.article(fields);
    keepWanted();
    native.on('remove', () => null);
    const shell = createShell(env);
    await showing(shell, '#/shas/ketubot');
    await shell.handleClick(event(actionButton({ 'data-action': 'follow', 'data-kind': kind, 'data-value': value, 'data-on': '0' })));
    assert.deepEqual(native.sent('set_wanted')[0].args, { kind, value, on: false });
    assert.deepEqual(native.sent('remove')[0].args, { ids: [3, 9] });
    assert.equal(native.sent('sync_now').length, 0);
  }
});

test('a failing set_wanted ends the action: no removal, no render, the button stays disabled', async () => {
  articleFixture(5, { stored: true });
  native.on('set_wanted', () => new Error('database is locked'));
  const shell = createShell(env);
  await showing(shell, '#/zarvela/5');
  env.main.innerHTML = '';
  const button = actionButton({ 'data-action': 'unkeep', 'data-id': '5' });
  await shell.handleClick(event(button));
  assert.equal(button.disabled, true);
  assert.equal(native.sent('remove').length, 0);
  assert.equal(env.main.innerHTML, '');
});

// A kept article in "chosen" mode; remove and download clear and bring back its body as the native side does.
function articleFixture(id, { stored }) {
  db.article({ id, size: 25_000, body_html: stored ? '<p>גוף</p>' : null });
  db.insert('kv', { key: 'download', value: 'chosen' });
  db.insert('wanted', { kind: 'article', value: String(id) });
  keepWanted();
  const setBody = (ids, body) => {
    for (const one of ids) db.write('UPDATE articles SET body_html = ? WHERE id = ?', [body, one]);
    return null;
  };
  native.on('remove', ({ ids }) => setBody(ids, null));
  native.on('download', ({ ids }) => setBody(ids, '<p>חזר</p>'));
}

test('keep: set_wanted for the article id as text, then a sync and a render', async () => {
  articleFixture(5, { stored: true });
  native.on('sync_now', () => ({ added: 0, updated: 0, removed: 0, bodies: 1, cursor: 'c', sent: 0, failed: 0 }));
  const shell = createShell(env);
  await showing(shell, '#/zarvela/5');
  env.main.innerHTML = '';
  await shell.handleClick(event(actionButton({ 'data-action': 'keep', 'data-id': '5' })));
  assert.deepEqual(native.sent('set_wanted')[0].args, { kind: 'article', value: '5', on: true });
  assert.equal(native.sent('sync_now').length, 1);
  assert.match(env.main.innerHTML, /<div class="prose"><p>גוף<\/p><\/div>/);
});

test('unkeep clears the body and the view does not download it again while it stays on screen; a later opening does', async () => {
  articleFixture(5, { stored: true });
  env.location.hash = '#/zarvela/5';
  const shell = createShell(env);
  await shell.render();
  const unkeep = env.main.querySelector('[data-action="unkeep"]');
  assert.ok(unkeep);

  await shell.handleClick(event(unkeep));
  assert.deepEqual(native.sent('set_wanted')[0].args, { kind: 'article', value: '5', on: false });
  assert.deepEqual(native.sent('remove')[0].args, { ids: [5] });
  assert.equal(native.sent('download').length, 0);
  assert.equal(native.sent('sync_now').length, 0);
  assert.match(env.main.innerHTML, /<p class="notice">הזרוולה הזאת הוסרה מהמחשב\./);
  assert.match(env.main.innerHTML, /<span class="muted small">\u206625 KB\u2069<\/span>/);

  await shell.render(); // drawn again on screen, as after an automatic sync
  assert.equal(native.sent('download').length, 0);
  assert.match(env.main.innerHTML, /<p class="notice">הזרוולה הזאת הוסרה מהמחשב\./);

  env.location.hash = '#/import';
  await shell.render();
  env.location.hash = '#/zarvela/5';
  await shell.render();
  assert.equal(native.sent('download').length, 1);
  await until(() => /<p>חזר<\/p>/.test(env.main.innerHTML));
});

test('actions inside an article body are never the page\'s, whichever view owns them', async () => {
  native.on('discard_outbox', () => null);
  native.on('host:open_dialog', () => '/tmp/x.zarvelon');
  native.on('set_download_mode', () => null);
  articleFixture(5, { stored: true });
  const shell = createShell(env);
  const inBody = (markup) => parse(`<article><div class="prose"><p>${markup}</p></div></article>`);
  const cases = [
    ['#/storage', inBody('<button data-action="discard" data-id="1">x</button>').querySelector('button')],
    ['#/storage', inBody('<input type="radio" data-action="mode" value="all">').querySelector('input')],
    ['#/import', inBody('<span data-action="import"><b>y</b></span>').querySelector('b')],
    ['#/zarvela/5', inBody('<button data-action="unkeep" data-id="5">x</button>').querySelector('button')],
  ];
  for (const [hash, target] of cases) {
    await showing(shell, hash);
    native.calls.length = 0;
    await shell.handleClick(event(target));
    assert.deepEqual(native.calls, [], hash);
  }
  await showing(shell, '#/zarvela/5');
  await shell.handleClick(event(inBody('<button data-action="share">x</button>').querySelector('button')));
  assert.equal(env.main.querySelector('#share-dlg').open, false);

  await showing(shell, '#/send');
  native.calls.length = 0;
  const form = parse('<div class="prose"><form class="app-send"><button>x</button></form></div>').querySelector('form');
  const submit = event(form);
  await shell.handleSubmit(submit);
  assert.equal(submit.defaultPrevented, true);
  assert.deepEqual(native.calls, []);
});
test('a link inside an article body opens nothing; an anchor within the page and the page\'s own links still work', async () => {
  const shell = createShell(env);
  const root = parse(
    '<article><div class="prose"><p><a href="http://127.0.0.1:9/x"><b>out</b></a><a href="app://localhost/index.html">reload</a>' +
      '<a>bare</a><a href="#s-1">anchor</a></p><map name="m"><area href="https://x.example/"></map></div></article>' +
      '<a class="chip" href="#/topics/x">page</a>',
  );
  const cases = [
    ['b', true],
    ['a[href="app://localhost/index.html"]', true],
    ['a', true],
    ['area', true],
    ['a[href="#s-1"]', false],
    ['a.chip', false],
  ];
  for (const [selector, prevented] of cases) {
    const click = event(root.querySelector(selector));
    await shell.handleClick(click);
    assert.equal(click.defaultPrevented, prevented, selector);
  }
  assert.deepEqual(native.calls, []);
});


test('a click goes to the view on screen: an in-page anchor keeps it, another view\'s button does nothing', async () => {
  articleFixture(5, { stored: true });
  native.on('discard_outbox', () => null);
  const shell = createShell(env);
  await showing(shell, '#/zarvela/5');
  env.location.hash = '#s-1';
  await shell.render();
  await shell.handleClick(event(env.main.querySelector('[data-action="share"]')));
  assert.equal(env.main.querySelector('#share-dlg').open, true);

  native.calls.length = 0;
  await shell.handleClick(event(actionButton({ 'data-action': 'discard', 'data-id': '1' })));
  assert.deepEqual(native.calls, []);
});

test('only the left button acts: another one follows no link and presses no button, wherever it lands', async () => {
  articleFixture(5, { stored: true });
  native.on('set_wanted', () => null);
  const shell = createShell(env);
  await showing(shell, '#/zarvela/5');
  shell.start();
  const auxclick = env.document.map.get('auxclick');
  const targets = [
    env.main.querySelector('[data-action="share"]'),
    env.main.querySelector('[data-action="keep"], [data-action="unkeep"]'),
    env.main.querySelector('.article-actions a'),
    parse('<a class="chip" href="#/topics/x"><b>page</b></a>').querySelector('b'),
    parse('<div class="prose"><a href="#s-1">anchor</a></div>').querySelector('a'),
  ];
  for (const target of targets) {
    assert.ok(target, 'the view has the element');
    for (const button of [1, 2, 3, 4]) {
      // The engine sends another button as "auxclick"; a "click" of one is treated the same.
      for (const handle of [auxclick, shell.handleClick]) {
        const press = event(target, button);
        await handle(press);
        assert.equal(press.defaultPrevented, true, `${target.outerHTML} button ${button}`);
      }
    }
  }
  assert.equal(env.main.querySelector('#share-dlg').open, false);
  assert.deepEqual(native.sent('set_wanted'), []);

  // The left button still does what it did: the page's link is followed, the share dialog opens.
  const link = event(targets[2]);
  await shell.handleClick(link);
  assert.equal(link.defaultPrevented, false);
  await shell.handleClick(event(targets[0]));
  assert.equal(env.main.querySelector('#share-dlg').open, true);
});

test('clicks without an action, or with an empty or unknown one, do nothing', async () => {
  const shell = createShell(env);
  const root = parse('<p><a href="#/x">x</a><button data-action="">e</button><button data-action="explode">u</button></p>');
  for (const target of root.querySelectorAll('a, button')) await shell.handleClick(event(target));
  assert.deepEqual(native.calls, []);
});

test('discard sends the id as a number and renders; a failure renders nothing', async () => {
  native.on('discard_outbox', () => null);
  const shell = createShell(env);
  await showing(shell, '#/storage');
  env.main.innerHTML = '';
  await shell.handleClick(event(actionButton({ 'data-action': 'discard', 'data-id': '12' })));
  assert.deepEqual(native.sent('discard_outbox')[0].args, { id: 12 });
  assert.match(env.main.innerHTML, /ייבוא/);

  env.main.innerHTML = '';
  native.on('discard_outbox', () => new Error('gone'));
  await shell.handleClick(event(actionButton({ 'data-action': 'discard', 'data-id': '12' })));
  assert.equal(env.main.innerHTML, '');
});

test('the update check alerts its failure; success shows nothing', async () => {
  const shell = createShell(env);
  native.on('windows_check_for_updates', () => new Error('the updater is not available'));
  await shell.handleClick(event(actionButton({ 'data-action': 'updates' })));
  assert.deepEqual(env.alerts, ['בדיקת העדכונים לא זמינה: the updater is not available']);
  native.on('windows_check_for_updates', () => null);
  await shell.handleClick(event(actionButton({ 'data-action': 'updates' })));
  assert.equal(env.alerts.length, 1);
});

test('mode: set_download_mode, a render at once and another after the sync settles', async () => {
  const sync = gate();
  native.on('set_download_mode', () => null);
  native.on('sync_now', () => sync.promise);
  const shell = createShell(env);
  await showing(shell, '#/storage');
  const input = parse('<input type="radio" name="mode" value="chosen" data-action="mode">').querySelector('input');
  const done = shell.handleClick(event(input));
  await settle();
  assert.deepEqual(native.sent('set_download_mode')[0].args, { mode: 'chosen' });
  assert.equal(log.filter((entry) => entry === 'title').length, 1);
  sync.open(null);
  await done;
  await settle();
  assert.equal(log.filter((entry) => entry === 'title').length, 2);
});

test('sync from the status line renders only when the sync succeeded', async () => {
  env.location.hash = '#/import';
  native.on('sync_now', () => new Error(NO_CONNECTION));
  const shell = createShell(env);
  await shell.handleClick(event(actionButton({ 'data-action': 'sync' })));
  assert.equal(log.includes('title'), false);
  native.on('sync_now', () => ({ added: 0, updated: 0, removed: 0, bodies: 0, cursor: 'c', sent: 0, failed: 0 }));
  await shell.handleClick(event(actionButton({ 'data-action': 'sync' })));
  assert.equal(log.includes('title'), true);
});

test('a manual sync keeps a view holding input, even in a dialog closed to reach the button; the status line shows the outcome', async () => {
  native.on('sync_now', () => ({ added: 1, updated: 0, removed: 0, bodies: 0, cursor: 'c', sent: 0, failed: 0 }));
  native.on('host:open_dialog', () => ['/home/u/a.pdf']);
  articleFixture(5, { stored: true });
  const shell = createShell(env);
  const sync = async () => {
    log.length = 0;
    await shell.handleClick(event(actionButton({ 'data-action': 'sync' })));
    await settle(); // the status line's last refresh is not waited for
  };
  const cases = [
    ['#/send', 'typed', async () => (env.main.querySelector('#email').value = 'half@typed')],
    ['#/send', 'a file chosen', () => shell.handleClick(event(env.main.querySelector('[data-action="pick-files"]')))],
    ['#/zarvela/5', 'typed in the share dialog, then closed', async () => {
      await shell.handleClick(event(env.main.querySelector('[data-action="share"]')));
      env.main.querySelector('#share-to').value = 'friend@exa';
      await shell.handleClick(event(env.main.querySelector('#share-dlg [data-action="close-dlg"]')));
    }],
  ];
  for (const [hash, what, fill] of cases) {
    await showing(shell, hash);
    await fill();
    const form = env.main.querySelector('form');
    await sync();
    assert.equal(env.main.querySelector('form'), form, `${hash}, ${what}: drawn again`);
    assert.equal(log.includes('title'), false, `${hash}, ${what}`);
    assert.equal(log.at(-1), 'status', `${hash}, ${what}: the status line after the sync`);
    assert.match(env.status.innerHTML, /מחובר <button[^>]*data-action="sync">/);
  }
  assert.equal(env.main.querySelector('#share-to').value, 'friend@exa');

  // Nothing typed: the view shows what the sync brought.
  await showing(shell, '#/send');
  await sync();
  assert.ok(log.includes('title'));
});

test('dialogs: share opens the view\'s dialog on its address, close-dlg closes the one holding the button, source fills its focused text', async () => {
  articleFixture(5, { stored: true });
  const shell = createShell(env);
  await showing(shell, '#/zarvela/5');
  env.main.innerHTML =
    '<button data-action="share">s</button><dialog id="share-dlg"><button data-action="close-dlg">x</button><input id="share-to"></dialog>' +
    '<button data-action="source" data-ref="Ketubot 13a">b</button>' +
    '<dialog id="source-dlg"><h2 class="source-title">מקור</h2><div class="source-text"></div></dialog>';
  await shell.handleClick(event(env.main.querySelector('[data-action="share"]')));
  const share = env.main.querySelector('#share-dlg');
  assert.equal(share.open, true);
  // Each dialog opens with the focus where a keyboard user goes on: the address, the source's text.
  assert.equal(FakeElement.focused, share.querySelector('#share-to'));
  await shell.handleClick(event(share.querySelector('button')));
  assert.equal(share.open, false);

  native.on('source', () => ({ text: ['שורה'] }));
  await shell.handleClick(event(env.main.querySelector('[data-action="source"]')));
  assert.deepEqual(native.sent('source')[0].args, { ref: 'Ketubot 13a' });
  assert.equal(env.main.querySelector('.source-title').textContent, 'Ketubot 13a');
  assert.equal(env.main.querySelector('#source-dlg').open, true);
  assert.equal(FakeElement.focused, env.main.querySelector('.source-text'));
});

test('submit: the send and share forms are handled and the status refreshed; other forms are left alone', async () => {
  articleFixture(3, { stored: true });
  const shell = createShell(env);
  await showing(shell, '#/zarvela/3');
  const other = event(parse('<form class="search"></form>').querySelector('form'));
  await shell.handleSubmit(other);
  assert.equal(other.defaultPrevented, false);

  env.main.innerHTML = '<form class="share-form" data-id="3"><input name="to" value="bad"><p class="share-msg"></p></form>';
  const share = event(env.main.querySelector('form'));
  await shell.handleSubmit(share);
  assert.equal(share.defaultPrevented, true);
  assert.equal(env.main.querySelector('.share-msg').textContent, 'המייל לא נראה תקין. בדוק אותו ונסה שוב.');
  assert.deepEqual(log, ['status']);
});

test('the header search sets the search hash in URL form encoding; a blank query does nothing', () => {
  const shell = createShell(env);
  env.location.hash = '#/shas';
  env.searchInput.value = '  ב"מ כא. & co  ';
  const submit = event(env.searchInput);
  shell.handleSearch(submit);
  assert.equal(submit.defaultPrevented, true);
  assert.equal(env.location.hash, '#/search?q=%D7%91%22%D7%9E+%D7%9B%D7%90.+%26+co');
  env.searchInput.value = '   ';
  shell.handleSearch(event(env.searchInput));
  assert.equal(env.location.hash, '#/search?q=%D7%91%22%D7%9E+%D7%9B%D7%90.+%26+co');
});

test('start wires the handlers, subscribes to archive-changed, renders, syncs and shows the version', async () => {
  native.on('host:listen', () => 1);
  native.on('host:app_version', () => '0.1.2');
  native.on('sync_now', () => ({ added: 0, updated: 0, removed: 0, bodies: 0, cursor: 'c', sent: 0, failed: 0 }));
  const shell = createShell(env);
  shell.start();
  await settle();
  await settle();
  assert.ok(env.document.map.has('click') && env.document.map.has('submit'));
  assert.ok(env.searchForm.map.has('submit') && env.window.map.has('hashchange'));
  assert.equal(native.sent('host:listen')[0].args.event, 'archive-changed');
  assert.equal(native.sent('sync_now').length, 1);
  assert.equal(env.versionElement.textContent, '0.1.2');
  assert.match(env.main.innerHTML, /ברוכים הבאים/);
});
