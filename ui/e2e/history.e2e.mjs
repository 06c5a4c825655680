// Back and forward in the real window under Xvfb, with real keys and mouse buttons sent through the X
// server (xdotool), as a person's keyboard and mouse send them: the page's routes are the steps, and no
// button but the left one acts as a click.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';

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
