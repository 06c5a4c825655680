// A tractate of 20,000 articles in the real window: it opens with its first rows, the rest is drawn in
// slices (each in a task of its own) while the page goes on answering, and only as far as the reader goes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

import { DRAWN_UNASKED, FIRST_SLICE, MAX_SLICE } from '../src/slices.js';
import { longListArchive } from './long_lists.mjs';
import { pause, startReader } from './page_driver.mjs';
import { BINARY } from './webdriver.mjs';

const ARTICLES = 20_000;
const TRACTATE = '#/shas/eruvin';
// Far longer than any task of the page should take, far shorter than the whole list takes at once.
const ANSWERED_WITHIN_MS = 2_000;

// Every batch of list rows the page adds, one record per task that added some (a mutation observer hears
// a task's changes together): the rows in it.
const WATCH_ROWS = `window.__batches = [];
  new MutationObserver((records) => {
    let rows = 0;
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== 1) continue;
        rows += (node.matches('li.item') ? 1 : 0) + node.querySelectorAll('li.item').length;
      }
    }
    if (rows > 0) window.__batches.push(rows);
  }).observe(document.getElementById('view'), { childList: true, subtree: true });`;

const rowsDrawn = (win) => win.exec(`return document.querySelectorAll('#view li.item').length`);

describe('a tractate of 20,000 articles', { skip: existsSync(BINARY) ? false : `${BINARY} is not built` }, () => {
  let archive;
  let win;
  before(async () => {
    archive = await longListArchive({ eruvin: ARTICLES, pesachim: 9 });
    win = await startReader({ env: { XDG_DATA_HOME: archive.home } });
  });
  after(async () => {
    await win?.dispose();
    await archive?.remove();
  });

  test('opens with its first rows, draws the rest in slices while a script call is answered at once, and waits for the reader', async () => {
    await win.exec(`${WATCH_ROWS} location.hash = arguments[0];`, TRACTATE);
    // The driver asks the page for a trivial answer over and over while the list comes in.
    let longest = 0;
    let calls = 0;
    let drawn = 0;
    for (let quiet = 0; quiet < 8; ) {
      const asked = Date.now();
      const now = await win.exec('return document.querySelectorAll("#view li.item").length');
      longest = Math.max(longest, Date.now() - asked);
      calls++;
      quiet = now === drawn && now > 0 ? quiet + 1 : 0;
      drawn = now;
      await pause(100);
    }
    assert.ok(longest < ANSWERED_WITHIN_MS, `a call waited ${longest} ms`);
    assert.ok(calls > 8);
    assert.equal(await win.exec(`return document.querySelector('#view p.muted').textContent`), `סדר מועד · ${ARTICLES} זרוולות`);

    // The view's own markup held the first rows; each later slice came in a task of its own; the list
    // stopped short of its end, with the marker of its rest after it.
    const batches = await win.exec('return window.__batches');
    assert.equal(batches[0], FIRST_SLICE, JSON.stringify(batches));
    assert.ok(batches.length > 2, JSON.stringify(batches));
    assert.ok(batches.slice(1).every((rows) => rows <= MAX_SLICE), JSON.stringify(batches));
    assert.ok(drawn >= DRAWN_UNASKED && drawn < DRAWN_UNASKED + MAX_SLICE, `${drawn} rows`);
    assert.equal(await win.exec(`return document.querySelector('#view [data-rest]') !== null`), true);

    // As the reader goes down, more.
    for (let step = 0; step < 5; step++) {
      await win.exec('scrollTo(0, document.documentElement.scrollHeight)');
      await pause(300);
    }
    const further = await rowsDrawn(win);
    assert.ok(further > drawn && further < ARTICLES, `${further} rows`);
  });
});
