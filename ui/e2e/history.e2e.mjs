// Back and forward in the real window under Xvfb, with real keys and mouse buttons sent through the X
// server (xdotool), as a person's keyboard and mouse send them: the page's routes are the steps, and no
// button but the left one acts as a click.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';

import { DRAWN_UNASKED } from '../src/slices.js';
import { longListArchive } from './long_lists.mjs';
import { go, pause, startReader, text, texts } from './page_driver.mjs';
import { APP_URL, BINARY } from './webdriver.mjs';
import { XInput } from './x_input.mjs';

const SHIPPED_PACK = path.join(path.dirname(BINARY), 'archive.zarvelon');
const skipWithoutPack = existsSync(SHIPPED_PACK) ? false : `no shipped pack at ${SHIPPED_PACK}`;

const QUERY = 'כתובות יג';
const SEARCH = `#/search?${new URLSearchParams({ q: QUERY })}`;
// Time enough for a step that was going to happen to have rendered its view.
const SETTLE_MS = 400;

const viewsSeen = (win) => win.exec('return window.__views.length');

// Runs `act` and waits for the view of `hash`; fails when any other view is rendered on the way.
async function stepTo(win, act, hash) {
  const seen = await viewsSeen(win);
  await act();
  await win.waitFor('return window.__views.length > arguments[0]', 10_000, seen);
  await pause(SETTLE_MS);
  assert.deepEqual(await win.exec('return window.__views.slice(arguments[0])', seen), [hash]);
  assert.equal(await win.exec('return location.hash'), hash);
}

// Runs `act` and checks that no view is rendered and the hash stays.
async function staysOn(win, act) {
  const seen = await viewsSeen(win);
  const hash = await win.exec('return location.hash');
  await act();
  await pause(SETTLE_MS);
  assert.deepEqual(await win.exec('return window.__views.slice(arguments[0])', seen), []);
  assert.equal(await win.exec('return location.hash'), hash);
}

// What the page heard of the pointer since the last call: every mouse and click event at the document.
const POINTER_LOG = `if (!window.__pointer) {
  window.__pointer = [];
  for (const type of ['mousedown', 'mouseup', 'click', 'auxclick', 'contextmenu']) {
    document.addEventListener(type, (event) => window.__pointer.push(type + ' ' + event.button), true);
  }
}
return window.__pointer.splice(0);`;

const searchState = (win) =>
  win.exec(`return {
    box: document.getElementById('q').value,
    heading: document.querySelector('main h1')?.textContent,
    count: document.querySelector('main p.count')?.textContent,
    hits: [...document.querySelectorAll('main ul.list > li a.t')].map((a) => a.getAttribute('href')),
  }`);

describe('back and forward in the window', { skip: skipWithoutPack }, () => {
  let win;
  let input;
  before(async () => {
    win = await startReader();
    input = new XInput(win);
    await input.focus();
    await win.exec('window.__sameDocument = true;');
  });
  after(async () => {
    await win?.dispose();
  });

  test('search by keys, open a result by a click, Alt+Left back to the search with its query and results, Alt+Right to the article', async () => {
    // The first entry is the page itself: there is nothing to go back to.
    await staysOn(win, () => input.key('alt+Left'));
    assert.equal(await win.url(), APP_URL);

    // The words go in as the engine's own key presses (xdotool would have to map a key code for every
    // Hebrew letter on the fly, and the page can read a letter with the next one's mapping).
    await stepTo(win, async () => {
      await input.click(await input.pointAt('#q'), 1);
      const box = await win.command('POST', '/element', { using: 'css selector', value: '#q' });
      await win.command('POST', `/element/${Object.values(box)[0]}/value`, { text: QUERY });
      await input.key('Return');
    }, SEARCH);
    const found = await searchState(win);
    assert.equal(found.heading, `חיפוש: ${QUERY}`);
    assert.equal(found.box, QUERY);
    assert.ok(found.hits.length >= 3, JSON.stringify(found));

    const opened = found.hits[1];
    await stepTo(win, async () => input.click(await input.pointAt(`main ul.list a.t[href="${opened}"]`), 1), opened);
    const title = await text(win, 'main article h1');
    assert.equal(await win.exec(`return document.getElementById('q').value`), '');

    await stepTo(win, () => input.key('alt+Left'), SEARCH);
    assert.deepEqual(await searchState(win), found);

    await stepTo(win, () => input.key('alt+Right'), opened);
    assert.equal(await text(win, 'main article h1'), title);
    // The last entry: nothing ahead.
    await staysOn(win, () => input.key('alt+Right'));
    // Alt with another modifier is some other key.
    await staysOn(win, () => input.key('ctrl+alt+Left'));

    // Back past the search to the page's first entry: the home view, in the same document; no further.
    await stepTo(win, () => input.key('alt+Left'), SEARCH);
    await stepTo(win, () => input.key('alt+Left'), '');
    assert.deepEqual(await texts(win, 'main .section-head h2'), ['חדש במאגר', 'הש"ס']);
    await staysOn(win, () => input.key('alt+Left'));
    assert.equal(await win.url(), APP_URL);
    assert.equal(await win.exec('return window.__sameDocument === true'), true, 'the page was loaded again');
    await stepTo(win, () => input.key('alt+Right'), SEARCH);
  });

  test("the keyboard's Back and Forward keys", async () => {
    await go(win, SEARCH);
    const found = await searchState(win);
    const opened = found.hits[0];
    await go(win, opened);
    await stepTo(win, () => input.key('XF86Back'), SEARCH);
    assert.deepEqual(await searchState(win), found);
    await stepTo(win, () => input.key('XF86Forward'), opened);
  });

  test("the mouse's back and forward buttons step, whatever is under the pointer, and the page never hears them", async () => {
    await go(win, SEARCH);
    const found = await searchState(win);
    const opened = found.hits[2];
    await go(win, opened);
    await win.exec(POINTER_LOG);

    // Over the link to the send view ("הערה על הזרוולה"): back to the search, not to that view.
    await stepTo(win, async () => input.click(await input.pointAt('main .article-actions a[href^="#/send"]'), 8), SEARCH);
    assert.deepEqual(await searchState(win), found);
    // Over another result: forward to the article it came from.
    await stepTo(win, async () => input.click(await input.pointAt(`main ul.list a.t[href="${found.hits[0]}"]`), 9), opened);
    // With nothing ahead, the forward button over a link or a button does nothing at all.
    for (const selector of ['main .article-actions a[href^="#/send"]', 'main [data-action=share]']) {
      await staysOn(win, async () => input.click(await input.pointAt(selector), 9));
    }
    assert.equal(await win.exec(`return document.getElementById('share-dlg').open`), false);
    // Over the share button: back.
    await stepTo(win, async () => input.click(await input.pointAt('main [data-action=share]'), 8), SEARCH);
    assert.deepEqual(await win.exec(POINTER_LOG), []);
  });

  test('the middle button over a link or a button of the page neither follows nor presses it', async () => {
    await go(win, '#/zarvela/1102');
    await win.exec(POINTER_LOG);
    for (const selector of ['main .article-actions a[href^="#/send"]', 'main [data-action=share]', 'nav.links a[data-nav=shas]']) {
      await staysOn(win, async () => input.click(await input.pointAt(selector), 2));
    }
    assert.equal(await win.exec(`return document.getElementById('share-dlg').open`), false);
    // The page hears it as what it is: never a click.
    const heard = await win.exec(POINTER_LOG);
    assert.ok(heard.length > 0 && heard.every((event) => event.endsWith(' 1') && !event.startsWith('click')), JSON.stringify(heard));

    // The left button still follows the link.
    await stepTo(win, async () => input.click(await input.pointAt('nav.links a[data-nav=shas]'), 1), '#/shas');
  });
});

// The reader's place in a list: the scroll, how many rows are drawn, and the first row whose bottom is in
// view with where its top stands.
const placeInList = (win) =>
  win.exec(`const rows = [...document.querySelectorAll('#view li.item')];
    const row = rows.find((one) => one.getBoundingClientRect().bottom > 0);
    return { y: scrollY, rows: rows.length, href: row.querySelector('a.t').getAttribute('href'), top: Math.round(row.getBoundingClientRect().top) };`);

// Waits until the window's scroll has stayed put for a moment; its value.
async function scrollSettled(win) {
  let last = -1;
  for (let look = 0; look < 40; look++) {
    const y = await win.exec('return scrollY');
    if (y === last) return y;
    last = y;
    await pause(250);
  }
  throw new Error(`the view kept scrolling (${last})`);
}

// The link of a row in the middle of the view.
const linkInView = (win) =>
  win.exec(`const row = document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest('li.item');
    return row ? row.querySelector('a.t').getAttribute('href') : null;`);

describe('back and forward to a place down a long list', { skip: existsSync(BINARY) ? false : `${BINARY} is not built` }, () => {
  const SHORT = '#/shas/pesachim';
  const LONG = '#/shas/eruvin';
  let archive;
  let win;
  let input;
  before(async () => {
    archive = await longListArchive({ pesachim: 300, eruvin: 20_000 });
    win = await startReader({ env: { XDG_DATA_HOME: archive.home } });
    input = new XInput(win);
    await input.focus();
  });
  after(async () => {
    await win?.dispose();
    await archive?.remove();
  });

  test('End in a tractate, its last article, Alt+Left: the list where it was left; forward and a new step start where they should', async () => {
    await go(win, SHORT);
    await win.waitFor(`return document.querySelectorAll('#view li.item').length === 300 && !document.querySelector('#view [data-rest]')`, 20_000);
    await input.key('End');
    await scrollSettled(win);
    const last = await win.exec(`return [...document.querySelectorAll('#view li.item a.t')].at(-1).getAttribute('href')`);
    const point = await input.pointAt(`#view a.t[href="${last}"]`);
    const left = await placeInList(win);
    assert.ok(left.y > 20_000, JSON.stringify(left));

    await stepTo(win, () => input.click(point, 1), last);
    assert.equal(await win.exec('return scrollY'), 0);
    await stepTo(win, () => input.key('alt+Left'), SHORT);
    await win.waitFor('return Math.abs(scrollY - arguments[0]) < 1', 10_000, left.y);
    assert.deepEqual(await placeInList(win), left);

    // Forward: the article where it was left, at its top. Back by the mouse's button: the list again.
    await stepTo(win, () => input.key('alt+Right'), last);
    assert.equal(await scrollSettled(win), 0);
    await stepTo(win, async () => input.click(await input.pointAt('main article h1'), 8), SHORT);
    await win.waitFor('return Math.abs(scrollY - arguments[0]) < 1', 10_000, left.y);
    assert.deepEqual(await placeInList(win), left);

    // An article opened from there is a new step: its top.
    const other = await linkInView(win);
    await stepTo(win, async () => input.click(await input.pointAt(`#view a.t[href="${other}"]`), 1), other);
    assert.equal(await scrollSettled(win), 0);
  });

  test('back to a place past what the list draws on its own: its rows are drawn again, then the list goes there', async () => {
    await go(win, LONG);
    // Down, a screen at a time from the end, until rows past those drawn without asking are on screen.
    const wanted = DRAWN_UNASKED + 300;
    for (let press = 0; press < 200 && (await placeInList(win)).rows < wanted; press++) {
      await input.key('End');
      await pause(100);
    }
    await input.key('Page_Up');
    await scrollSettled(win);
    const opened = await linkInView(win);
    const point = await input.pointAt(`#view a.t[href="${opened}"]`);
    await scrollSettled(win);
    const left = await placeInList(win);
    assert.ok(left.rows >= wanted && left.rows < 20_000, JSON.stringify(left));
    const rowIndex = await win.exec(`return [...document.querySelectorAll('#view li.item a.t')].findIndex((a) => a.getAttribute('href') === arguments[0])`, opened);
    assert.ok(rowIndex > DRAWN_UNASKED, `${rowIndex}`);

    await stepTo(win, () => input.click(point, 1), opened);
    await stepTo(win, () => input.key('alt+Left'), LONG);
    await win.waitFor('return Math.abs(scrollY - arguments[0]) < 1', 60_000, left.y);
    const back = await placeInList(win);
    assert.deepEqual({ href: back.href, top: back.top, y: back.y }, { href: left.href, top: left.top, y: left.y });
    assert.ok(back.rows < left.rows + 1000, `${back.rows} rows drawn to come back`);
  });
});
