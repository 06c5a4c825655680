// The web view in the real window under Xvfb, with real keys and mouse (xdotool): its context menu
// and downloads, the page's zoom, and find in the page. One program start, with a home folder of its
// own that holds a file a download could replace.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { startFakeSite } from './fake_site.mjs';
import { go, pause, startReader, waitStatus } from './page_driver.mjs';
import { APP_URL } from './webdriver.mjs';
import { contrast, distance, textColours, windowBox, windowPixels } from './screen_colours.mjs';
import { XInput } from './x_input.mjs';

const MENU = 9301;
const LONG = 9302;
const FEW = 9303;
const NOTES = 'notes.txt';
const MINE = 'the user\'s own notes\n';
const SELECTED_LINE = 'טקסט לפני הערות להורדה טקסט אחרי';
const WORD = 'זרזיר';
const POINTED_WORD = 'זַרְזִיר';
const FILLER = 'בפסקה הזאת יש טקסט רגיל כדי שהמאמר יהיה ארוך מאוד, ואין בה את המילה שמחפשים. ';

// A long body: the word three times far down, the second time with points.
function longBody() {
  const paragraphs = [];
  for (let i = 0; i < 80; i++) {
    const word = { 60: ['w1', WORD], 70: ['w2', POINTED_WORD], 78: ['w3', WORD] }[i];
    paragraphs.push(word ? `<p id="${word[0]}">${FILLER}${word[1]} ${FILLER}</p>` : `<p>${FILLER.repeat(3)}</p>`);
  }
  return paragraphs.join('');
}

// One screen with the word four times, the third time with points.
const FEW_BODY = `<p id="few">${WORD} ופסקה ${WORD} ועוד טקסט ${POINTED_WORD} וסוף ${WORD}.</p>`;

// Where the word stands in the paragraph #few: a box per match in the view, in document order.
const matchBoxes = (win) =>
  win.exec(`const text = document.querySelector('main .prose p#few').firstChild;
    return arguments[0].map(([at, length]) => {
      const range = new Range();
      range.setStart(text, at);
      range.setEnd(text, at + length);
      const box = range.getBoundingClientRect();
      return { left: box.left, top: box.top, width: box.width, height: box.height };
    });`, [...FEW_BODY.replace(/<[^>]*>/g, '').matchAll(new RegExp(`${WORD}|${POINTED_WORD}`, 'g'))].map((m) => [m.index, m[0].length]));

// The find bar's marks as the window shows them: each match's ground and ink, the page's own ground, and
// which match is the current one (the engine's selection).
async function findMarks(win, input) {
  const boxes = await matchBoxes(win);
  const marks = [];
  for (const box of boxes) marks.push(textColours(await windowPixels(input, await windowBox(input, box))));
  const page = (await windowPixels(input, await windowBox(input, { ...boxes[0], top: boxes[0].top - boxes[0].height * 2 })))[0];
  const current = await win.exec(`const selection = getSelection();
    if (selection.rangeCount === 0 || selection.isCollapsed) return -1;
    const box = selection.getRangeAt(0).getBoundingClientRect();
    return arguments[0].findIndex((b) => Math.abs(b.left - box.left) < 2 && Math.abs(b.top - box.top) < 2);`, boxes);
  return { marks, page, current };
}

// Every match is marked, the current one apart from the others, each readable: its text against its
// ground at 4.5:1 at least, its ground far from the page's (the engine's own inactive selection, light grey
// on near-white, is less than 45 apart).
function assertMarked({ marks, page, current }, what) {
  const detail = `${what}: ${JSON.stringify({ marks, page, current })}`;
  assert.ok(current >= 0, `no current match: ${detail}`);
  marks.forEach(({ ground, ink }, index) => {
    assert.ok(contrast(ink, ground) >= 4.5, `match ${index} is hard to read: ${detail}`);
    assert.ok(distance(ground, page) >= 150, `match ${index} is not marked: ${detail}`);
    if (index !== current) assert.ok(distance(ground, marks[current].ground) >= 80, `match ${index} looks like the current one: ${detail}`);
  });
}

// Every file under `folder` but the caches a toolkit may write, with its bytes.
async function filesUnder(folder) {
  const found = {};
  for (const entry of await readdir(folder, { recursive: true, withFileTypes: true })) {
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    const relative = path.relative(folder, file);
    if (!entry.isFile() || relative.startsWith('.cache')) continue;
    found[relative] = (await readFile(file)).toString('base64');
  }
  return found;
}

describe('the web view', () => {
  let home;
  let server;
  let connections = 0;
  let site;
  let win;
  let input;
  let homeAtStart;

  before(async () => {
    home = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-home-'));
    await writeFile(path.join(home, NOTES), MINE);
    // What a link of a body points at: any reply would be saved under the name it gives.
    server = http.createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-disposition': `attachment; filename="${NOTES}"` });
      response.end('from the site\n');
    });
    server.on('connection', () => {
      connections += 1;
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const at = `http://127.0.0.1:${server.address().port}`;
    const picture = `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><rect width="160" height="90" fill="teal"/></svg>')}`;
    site = await startFakeSite({
      extra: [
        {
          id: MENU,
          title: 'גוף עם קישור, תמונה ווידאו',
          body_html:
            `<p><span id="before">טקסט לפני</span> <a id="link" href="${at}/${NOTES}">הערות להורדה</a> טקסט אחרי</p>` +
            `<p><img class="picture" src="${picture}" width="160" height="90" alt="תמונה"></p>` +
            `<p><video class="clip" controls width="240" height="135" src="${at}/clip.mp4"></video></p>` +
            `<p><a id="anchor" href="#top" download="${NOTES}">עוגן שמבקש להוריד</a></p>`,
        },
        { id: LONG, title: 'מאמר ארוך', body_html: longBody() },
        { id: FEW, title: 'מאמר קצר', body_html: FEW_BODY },
      ],
    });
    win = await startReader({ env: { ZARVELON_SITE: site.url, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
    await waitStatus(win, /מחובר/, 30_000);
    input = new XInput(win);
    input.keyboard('us,il');
    homeAtStart = await filesUnder(home);
    assert.equal(homeAtStart[NOTES], Buffer.from(MINE).toString('base64'));
  });
  after(async () => {
    await win?.dispose();
    await site?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    if (home) await rm(home, { recursive: true, force: true });
  });

  // Right-clicks `selector` and takes the menu's first item, then its second, and so on (around its
  // end), `most` times. The number of times a menu showed.
  async function tryEveryItem(selector, most) {
    let shown = 0;
    for (let position = 1; position <= most; position++) {
      if (!(await input.contextMenu(await input.pointAt(selector)))) break;
      shown += 1;
      await input.chooseMenuItem(position);
      await input.closeMenus();
      assert.equal(await win.url(), `${APP_URL}#/zarvela/${MENU}`, `${selector}, item ${position}`);
    }
    return shown;
  }

  async function nothingLeftThePage() {
    await pause(1500);
    assert.equal(connections, 0, 'a connection to the link\'s port');
    assert.deepEqual(await filesUnder(home), homeAtStart, 'the home folder changed');
  }

  test('the context menu of a body\'s links offers only to select all: nothing is opened, loaded or saved', async () => {
    await go(win, `#/zarvela/${MENU}`);
    // Images and video are not shown in a body at all.
    assert.equal(await win.exec(`return document.querySelectorAll('main .prose img, main .prose video').length`), 0);
    // The second link names the page itself, with a file name to save it under.
    for (const selector of ['main .prose #link', 'main .prose #anchor']) {
      // The engine's own menus for these hold up to eight items.
      assert.equal(await tryEveryItem(selector, 8), 8, `no menu over ${selector}`);
    }
    // What the menu still does, it does: the whole page is selected.
    const selected = await win.exec('return getSelection().toString()');
    assert.ok(selected.includes(SELECTED_LINE) && selected.includes('זרוולון'), selected);
    await nothingLeftThePage();
  });

  test('with text selected the menu copies it; a text field\'s menu only edits the field', async () => {
    await go(win, `#/zarvela/${MENU}`);
    await input.click(await input.pointAt('main .prose #before'), 1, 3);
    assert.equal((await win.exec('return getSelection().toString()')).trim(), SELECTED_LINE);
    assert.ok(await input.contextMenu(await input.pointAt('main .prose #link')));
    await input.chooseMenuItem(1);
    // What was copied is what the search field takes from the clipboard.
    await input.click(await input.pointAt('form.search input'));
    await input.key('ctrl+a', 'ctrl+v');
    assert.equal((await win.exec(`return document.querySelector('form.search input').value`)).trim(), SELECTED_LINE);

    // Cut, copy, paste, delete and select all: each tried, the field is still the page's.
    for (let position = 1; position <= 6; position++) {
      assert.ok(await input.contextMenu(await input.pointAt('form.search input')), `no menu, item ${position}`);
      await input.chooseMenuItem(position);
      await input.closeMenus();
    }
    assert.equal(await win.url(), `${APP_URL}#/zarvela/${MENU}`);
    await win.exec(`document.querySelector('form.search input').value = ''`);
    await nothingLeftThePage();
  });

  test('Ctrl with +, =, - and 0 zooms the page in steps from half to three times, and so does Ctrl with the wheel', async () => {
    await go(win, `#/zarvela/${MENU}`);
    const width = await win.exec('return innerWidth');
    assert.equal(width, 1100);
    const shownAt = async (level, what) => {
      const inner = await win.exec('return innerWidth');
      assert.ok(Math.abs(inner - width / level) <= 1, `${what}: innerWidth ${inner}, expected ${width / level}`);
    };
    for (const [key, level] of [
      ['ctrl+plus', 1.1],
      ['ctrl+equal', 1.25],
      ['ctrl+KP_Add', 1.5],
      ['ctrl+minus', 1.25],
      ['ctrl+KP_Subtract', 1.1],
      ['ctrl+0', 1],
      ['ctrl+minus', 0.9],
    ]) {
      await input.key(key);
      await shownAt(level, key);
    }
    await input.key(...Array(8).fill('ctrl+minus'));
    await shownAt(0.5, 'the smallest');
    await input.key(...Array(14).fill('ctrl+plus'));
    await shownAt(3, 'the largest');
    await input.key('ctrl+0');
    await shownAt(1, 'reset');

    const middle = { x: 550, y: 500 };
    for (const [direction, notches, level] of [
      ['up', 1, 1.1],
      ['up', 2, 1.5],
      ['down', 1, 1.25],
      ['down', 3, 0.9],
    ]) {
      await input.wheel(middle, direction, notches, 'ctrl');
      await shownAt(level, `Ctrl and ${notches} × wheel ${direction}`);
    }
    await input.key('ctrl+0');
    // With Alt or Super held as well the keys do not zoom, and neither does the wheel.
    for (const modifiers of ['ctrl+alt', 'ctrl+super']) {
      await input.wheel(middle, 'up', 1, modifiers);
      await shownAt(1, `${modifiers} and the wheel`);
    }
    // Without Ctrl the wheel scrolls and zooms nothing.
    await win.exec('window.scrollTo(0, 0)');
    await input.wheel(middle, 'down', 3);
    await shownAt(1, 'the wheel alone');
    assert.ok((await win.exec('return scrollY')) > 0, 'the wheel alone scrolls');

    // The level is the window's: it stays while the page moves between its views.
    await input.key('ctrl+plus');
    await go(win, '#/shas');
    await shownAt(1.1, 'another view');
    await go(win, `#/zarvela/${MENU}`);
    await shownAt(1.1, 'back to the article');
    await input.key('ctrl+0');
    await shownAt(1, 'reset');
  });

  test('Ctrl+F finds a word far down a long article, pointed or not; Enter, F3 and Shift step; Escape gives the focus back', async () => {
    await go(win, `#/zarvela/${LONG}`);
    await win.exec('window.scrollTo(0, 0)');
    const barHeight = async () => (await input.view()).top;
    const shownMatch = () =>
      win.exec(`const selection = getSelection();
        if (selection.rangeCount === 0 || selection.isCollapsed) return null;
        const box = selection.getRangeAt(0).getBoundingClientRect();
        return { text: selection.toString(), at: selection.anchorNode.parentElement.closest('p')?.id ?? '',
                 inView: box.top >= 0 && box.bottom <= innerHeight, scrollY };`);
    const expectShown = async (at, what) => {
      const deadline = Date.now() + 5000;
      let shown = await shownMatch();
      while (shown?.at !== at && Date.now() < deadline) {
        await pause(50);
        shown = await shownMatch();
      }
      assert.equal(shown?.at, at, `${what}: ${JSON.stringify(shown)}`);
      assert.equal(shown.inView, true, `${what}: the match is not in view`);
      assert.equal(shown.text.normalize('NFD').replace(/[\u0591-\u05c7]/g, ''), WORD, what);
    };
    const closedHeight = await barHeight();

    await input.key('ctrl+f');
    await win.waitFor(`return !document.hasFocus()`, 5000);
    assert.ok((await barHeight()) > closedHeight + 20, 'the find bar is not shown above the page');
    await input.type(WORD);
    await expectShown('w1', 'the first match');
    assert.ok((await shownMatch()).scrollY > 5000, 'the page did not scroll to the match');

    // The second match carries points; the query has none.
    for (const [key, at] of [
      ['Return', 'w2'],
      ['F3', 'w3'],
      ['Return', 'w1'],
      ['shift+Return', 'w3'],
      ['shift+F3', 'w2'],
    ]) {
      await input.key(key);
      await expectShown(at, key);
    }

    await input.key('Escape');
    await win.waitFor(`return document.hasFocus()`, 5000);
    assert.equal(await barHeight(), closedHeight, 'the find bar is still shown');
    // The keys are the page's again: End goes to the bottom of the article.
    await win.exec('window.scrollTo(0, 0)');
    await input.key('End');
    assert.ok(await win.waitFor('return scrollY > 5000 && scrollY', 5000));

    // Opened again (with the Hebrew layout on: Ctrl with the key of F), the bar holds its text, which
    // Enter searches again from the top, and which typing replaces.
    await win.exec('window.scrollTo(0, 0); getSelection().removeAllRanges()');
    await input.key('ctrl+hebrew_kaph', 'Return');
    await expectShown('w1', 'opened again');
    await input.key('Return');
    await expectShown('w2', 'the next one');
    await input.key('Escape', 'ctrl+f');
    await input.type(WORD);
    await expectShown('w1', 'typed again');
    await input.key('Escape');
    await win.waitFor(`return document.hasFocus()`, 5000);
  });
  test('find marks every match and the current one apart, readable in the light and the dark theme, the focus in the bar or in the page', async () => {
    const dark = await startReader({ env: { ZARVELON_SITE: site.url, GTK_THEME: 'Adwaita:dark' } });
    try {
      const darkInput = new XInput(dark);
      darkInput.keyboard('us,il');
      for (const [theme, window, keys] of [['light', win, input], ['dark', dark, darkInput]]) {
        await go(window, `#/zarvela/${FEW}`);
        assert.equal(await window.exec(`return matchMedia('(prefers-color-scheme: dark)').matches`), theme === 'dark');
        await keys.key('ctrl+f');
        await keys.type(WORD);
        await window.waitFor(`return getSelection().toString() !== ''`, 5000);
        await pause(300);
        assertMarked(await findMarks(window, keys), `${theme}, the focus in the bar`);
        await keys.key('Return');
        await pause(300);
        const second = await findMarks(window, keys);
        assert.equal(second.current, 1, `${theme}: Enter goes to the second match`);
        assertMarked(second, `${theme}, the second match`);

        // A click in the page takes the focus there; F3 goes on from the click.
        await keys.click(await keys.pointAt('main article h1'));
        await keys.key('F3');
        await window.waitFor(`return document.hasFocus() && getSelection().toString() !== ''`, 5000);
        await pause(300);
        assertMarked(await findMarks(window, keys), `${theme}, the focus in the page`);

        // The view drawn again under the open bar (as a sync that changed the archive draws it): its
        // marks went with the old text; the next step marks the text shown now.
        await window.exec(`const few = document.querySelector('main .prose p#few');
          getSelection().removeAllRanges();
          few.replaceWith(few.cloneNode(true));`);
        await keys.key('F3');
        await window.waitFor(`return getSelection().toString() !== ''`, 5000);
        await pause(300);
        assertMarked(await findMarks(window, keys), `${theme}, the view drawn again`);
        await keys.key('ctrl+f', 'Escape');
        await window.waitFor(`return document.hasFocus()`, 5000);
      }
    } finally {
      await dark.dispose();
    }
  });
});
