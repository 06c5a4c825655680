// Bodies a hostile site could send, in the real window with real keys and mouse: what the window itself
// does with a body's element (a select's popup, a tooltip, an access key) is out of the page's reach once
// the element is there, so none of them may be; and what the engine's parser builds of a body, which the
// page bounds before the parser sees it. One program start; each case is an article of the site.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { BODY_BUDGET, PLAIN_NOTE, PLAIN_PARAGRAPHS } from '../src/articleBody.js';
import { TITLE_TOOLTIP_CHARS } from '../src/renderers.js';
import { multiplyingBodies } from '../test/support/multiplyingBodies.js';
import { startFakeSite } from './fake_site.mjs';
import { go, pause, startReader, waitStatus } from './page_driver.mjs';
import { XInput } from './x_input.mjs';

// Far longer than a script call waits in a window that is free; a body the parser multiplied held the
// window for seconds.
const ANSWER_MS = 1500;

// Opens the article at `hash` while trivial script calls go to the page one after another: each is
// answered at once, until the article is there.
async function answersWhileOpening(win, hash) {
  const seen = await win.exec('const seen = window.__views.length; location.hash = arguments[0]; return seen;', hash);
  const deadline = Date.now() + 30_000;
  for (;;) {
    const call = win.exec('return window.__views.length > arguments[0] && window.__views.at(-1) === arguments[1]', seen, hash);
    const answer = await Promise.race([call, pause(ANSWER_MS).then(() => 'held')]);
    assert.notEqual(answer, 'held', `a script call waited more than ${ANSWER_MS} ms while the article opened`);
    if (answer === true) return;
    assert.ok(Date.now() < deadline, 'the article never opened');
  }
}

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
      // More elements than a body may hold: its text stands where the select was.
      await input.click(await input.pointAt('main .prose p'));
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
    name: 'a small body the parser multiplies: the window answers while it opens, and shows it as its text',
    id: 9404,
    body: multiplyingBodies()[0].body,
    open: answersWhileOpening,
    async check(win) {
      const shown = await win.exec(`const prose = document.querySelector('main .prose');
        return { note: prose.previousElementSibling?.textContent ?? null, elements: prose.querySelectorAll('*').length,
                 bold: prose.querySelectorAll('b').length, text: prose.textContent.split('x').length - 1 };`);
      assert.equal(shown.note, PLAIN_NOTE);
      assert.equal(shown.bold, 0);
      assert.equal(shown.text, 2000);
      assert.ok(shown.elements <= PLAIN_PARAGRAPHS, String(shown.elements));
    },
  },
];

// Bodies the parser builds more elements of than a body may hold, each by another of its rules (40
// formatting elements copied into 600 blocks: 24,000 elements).
const JUST_OVER = multiplyingBodies(40, 600);
// The worst markups for a scan that stands in for the parser: raw text, comments and cut-off tags that
// hide tags, CDATA, NUL, and the markup the parser reads otherwise (SVG, MathML, a leading <col>).
const MULTIPLIED = JUST_OVER[0].body;
const WORST_MARKUPS = [
  '<'.repeat(1_000_000),
  `<p>x</p><b title='${MULTIPLIED}`,
  `<p>x</p><!--${MULTIPLIED}`,
  `<script>${MULTIPLIED}</script>`,
  `<script><!--<script></script>${MULTIPLIED}</script>--></script>`,
  `<script><!--</script>${MULTIPLIED}`,
  `<textarea>${MULTIPLIED}`,
  `<plaintext>${MULTIPLIED}`,
  `<![CDATA[${MULTIPLIED}]]>`,
  `<svg><![CDATA[</svg>]]>${MULTIPLIED}`,
  `<svg><title>${MULTIPLIED}`,
  `<math><mi>${MULTIPLIED}`,
  `<col><textarea><template>${MULTIPLIED}`,
  MULTIPLIED.replaceAll('<b ', '<b\0 '),
];

// Markup of random tags that touch the parser's rules: formatting elements of a few kinds, blocks that
// close one another, tables, cells, objects, templates, selects, raw text and comments; then blocks that
// show what is left on the parser's list. Seeded, the same every run.
function randomMarkups(count) {
  let state = 20_251_215;
  const next = (n) => {
    state = (state * 1_103_515_245 + 12_345) % 2 ** 31;
    return state % n;
  };
  const pick = (list) => list[next(list.length)];
  const BLOCK_TAGS = ['p', 'div', 'li', 'dd', 'dt', 'h2', 'h3', 'button', 'form', 'ul', 'table', 'tr', 'td', 'th', 'tbody',
    'caption', 'colgroup', 'object', 'marquee', 'applet', 'template', 'blockquote', 'pre', 'dialog', 'search', 'select', 'svg'];
  const FORMATTING_TAGS = ['b', 'i', 'a', 'nobr', 'font', 'em', 'strong', 'u', 's', 'code'];
  const OTHER = ['<span>', '</span>', '<o:p>', '</o:p>', '<x-y>', '<br>', '</br>', '<hr>', '<img>', '<input>', '<rb>', '<rt>', '<option>', '<col>', 'x', ' ', '\n', '\0',
    '<xmp>x</xmp>', '<textarea>t</textarea>', '<script><!--<script></script>', '</script>-->', '<style>', '</style>', '<!--', '-->',
    '<![CDATA[', ']]>', '<b title="&amp;">', '<b title="&#38;">', '<B CLASS=x>', '<b class=\'x\'>', '</p>', '<p>x</p>', '<td>x'];
  const token = () => {
    const roll = next(10);
    if (roll < 3) return `<${next(2) ? '' : '/'}${pick(BLOCK_TAGS)}>`;
    if (roll < 7) {
      const name = pick(FORMATTING_TAGS);
      if (next(3) === 0) return `</${name}>`;
      return next(3) === 0 ? `<${name}>` : `<${name} data-k="${next(30)}">`;
    }
    return pick(OTHER);
  };
  return Array.from({ length: count }, () => {
    let markup = '';
    for (let length = 10 + next(200); length > 0; length--) markup += token();
    return `${markup}${'<div>x</div>'.repeat(40)}`;
  });
}

// Per body: the elements the engine builds of it (in a template's content, those of templates inside it
// too) and the page's bound.
const COUNT_IN_ENGINE = `const [bodies, done] = arguments;
  import(document.querySelector('script[type=module]').src).then((page) => {
    const count = (root) => {
      let elements = 0;
      for (const element of root.querySelectorAll('*')) elements += 1 + (element instanceof HTMLTemplateElement ? count(element.content) : 0);
      return elements;
    };
    done(bodies.map((body) => {
      const template = document.createElement('template');
      template.innerHTML = body;
      return { engine: count(template.content), bound: page.parserElementBound(body) };
    }));
  }, (error) => done(String(error)));`;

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

  test('what the engine builds of a body never passes the bound the page sets before parsing it', async () => {
    const bodies = [...JUST_OVER.map(({ body }) => body), ...WORST_MARKUPS, ...randomMarkups(1500)];
    const counted = await win.execAsync(COUNT_IN_ENGINE, bodies);
    assert.ok(Array.isArray(counted), String(counted));
    counted.forEach(({ engine, bound }, index) => {
      assert.ok(bound >= engine, `${bound} < ${engine} elements: ${JSON.stringify(bodies[index].slice(0, 300))}`);
    });
    JUST_OVER.forEach(({ name }, index) => assert.ok(counted[index].engine > BODY_BUDGET.elements, name));
  });

  for (const { name, id, check, open } of CASES) {
    test(name, async () => {
      if (open) await open(win, `#/zarvela/${id}`);
      else await go(win, `#/zarvela/${id}`, 30_000);
      await check(win, input);
      await windowAnswers();
    });
  }
});
