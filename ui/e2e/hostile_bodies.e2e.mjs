// Bodies a hostile site could send, in the real window with real keys and mouse: what the window itself
// does with a body's element (a select's popup, a tooltip, an access key) is out of the page's reach once
// the element is there, so none of them may be. One program start; each case is an article of the site.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { TITLE_TOOLTIP_CHARS } from '../src/renderers.js';
import { startFakeSite } from './fake_site.mjs';
import { go, pause, startReader, waitStatus } from './page_driver.mjs';
import { XInput } from './x_input.mjs';

const OPTIONS = 50_000;
const TOOLTIP = 1_000_000;

const CASES = [
  {
    name: 'a select of 50,000 options: clicked where it was, no popup holds the window',
    id: 9401,
    body:
      '<p>לפני</p><p id="holder"><select id="many">' +
      Array.from({ length: OPTIONS }, (_, i) => `<option>אפשרות ${i}</option>`).join('') +
      '</select></p><p>אחרי</p>',
    async check(win, input) {
      assert.equal(await win.exec(`return document.querySelectorAll('main .prose select, main .prose option').length`), 0);
      const where = (await win.exec(`return document.querySelector('main .prose select') !== null`)) ? 'main .prose select' : 'main .prose #holder';
      await input.click(await input.pointAt(where));
      await pause(1000);
      assert.equal(input.windows().length, 1, 'a popup shows');
    },
  },
  {
    name: 'a title of a million letters: hovered, its tooltip is cut and the window goes on',
    id: 9402,
    body: `<p>לפני <span id="tip" title="${'ש'.repeat(TOOLTIP)}">רחף כאן</span> אחרי</p>`,
    async check(win, input) {
      const point = await input.pointAt('main .prose #tip');
      await input.focus();
      input.xdotool('mousemove', '--window', input.main, point.x, point.y);
      await pause(1500); // the tooltip shows after a moment of hovering
      assert.equal(await win.exec(`return document.querySelector('main .prose #tip').getAttribute('title').length`), TITLE_TOOLTIP_CHARS + 1);
    },
  },
  {
    name: 'an access key: Alt with its letter leaves the article where it is',
    id: 9403,
    body: '<p><a id="key" href="#/storage" accesskey="k">מקש גישה</a></p>',
    async check(win, input) {
      await input.key('alt+k');
      await pause(500);
      assert.equal(await win.exec('return location.hash'), '#/zarvela/9403');
      assert.equal(await win.exec(`return document.querySelector('main .prose #key').hasAttribute('accesskey')`), false);
    },
  },
  {
    name: 'a small body the parser multiplies: shown as its text, with the note',
    id: 9404,
    body: `<div>${Array.from({ length: 400 }, (_, i) => `<b data-k="${i}">`).join('')}</div>${'<div>x</div>'.repeat(2000)}`,
    async check(win) {
      const shown = await win.exec(`const prose = document.querySelector('main .prose');
        return { note: prose.querySelector('.notice')?.textContent ?? null, elements: prose.querySelectorAll('*').length,
                 bold: prose.querySelectorAll('b').length, text: prose.textContent.split('x').length - 1 };`);
      assert.ok(shown.note, JSON.stringify(shown));
      assert.equal(shown.bold, 0);
      assert.equal(shown.text, 2000);
      assert.ok(shown.elements <= 2001, String(shown.elements));
    },
  },
];

describe('a site that sends bodies the window itself would act on', () => {
  let site;
  let win;
  let input;
  before(async () => {
    site = await startFakeSite({ extra: CASES.map(({ id, name, body }) => ({ id, title: name, body_html: body })) });
    win = await startReader({ env: { ZARVELON_SITE: site.url } });
    await waitStatus(win, /מחובר/, 60_000);
    input = new XInput(win);
  });
  after(async () => {
    await win?.dispose();
    await site?.close();
  });

  // After each case the window still takes a key of its own at once: Ctrl+plus zooms, Ctrl+0 undoes it.
  async function windowAnswers() {
    const width = await win.exec('return innerWidth');
    await input.key('ctrl+plus');
    await win.waitFor(`return innerWidth < arguments[0]`, 5000, width);
    await input.key('ctrl+0');
    await win.waitFor(`return innerWidth === arguments[0]`, 5000, width);
  }

  for (const { name, id, check } of CASES) {
    test(name, async () => {
      await go(win, `#/zarvela/${id}`, 30_000);
      await check(win, input);
      await windowAnswers();
    });
  }
});
