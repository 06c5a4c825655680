import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { BODY_BUDGET, PLAIN_NOTE, PLAIN_PARAGRAPHS, pageElement, placeBodies } from '../src/articleBody.js';
import { EXCERPT_SOURCE_CHARS, localSearch } from '../src/localSearch.js';
import { LONGEST_UNBROKEN } from '../src/longWords.js';
import { formsHoldInput } from '../src/formInput.js';
import { ARTICLE, TITLE_TOOLTIP_CHARS, WANTED_SQL, archiveDb } from '../src/queries.js';
import {
  BY_ID,
  FETCHING_NOTICE,
  RESPONSES,
  WITH_BODY,
  actions,
  addToc,
  articleView,
  left,
  renders,
  shareDialog,
  shown,
  showSource,
  sourceDialog,
  submitShare,
} from '../src/views/article.js';
import { fakeDocument, parse } from './support/dom.js';
import { multiplyingBodies } from './support/multiplyingBodies.js';
import { fakeNative } from './support/native.js';

let native;
let db;

beforeEach(() => {
  native = fakeNative();
  db = native.archive;
});

afterEach(() => native.restore());

// The article with id 7 and a stored body unless the fields say otherwise.
const archive = (fields = {}) => db.article({ id: 7, title: 'חזקה <דמעיקרא>', body_html: '<p>גוף</p>', ...fields });
const chosenMode = () => db.insert('kv', { key: 'download', value: 'chosen' });

// What the view may ask of the shell, over `root` as the view's element.
const pageOver = (root) => ({ main: root, document: fakeDocument(root), refreshStatus: () => {} });

// The view as the shell shows it: its markup in place, the body put into its container; then, for a body
// that was not here, what it shows once the download has ended.
async function view(id = 7, options) {
  const page = parse(await articleView(id, options));
  placeBodies(page, fakeDocument(page));
  await shown(page, pageOver(page));
  return page;
}

// A promise the test resolves by hand, to hold a command open.
function gate() {
  let open;
  const promise = new Promise((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

test('an id that is not in the archive is not found and downloads nothing', async () => {
  archive();
  assert.equal(await articleView(99), null);
  assert.equal(await articleView(Number('abc')), null);
  assert.equal(native.sent('download').length, 0);
});

test('a missing body: the article is shown at once with a line that it is on its way, then the body in its place', async () => {
  archive({ body_html: null, size: 31_000, summary: 'סיכום' });
  chosenMode();
  const download = gate();
  native.on('download', (args) => {
    assert.deepEqual(args, { ids: [7] });
    return download.promise.then(() => {
      db.write('UPDATE articles SET body_html = ? WHERE id = ?', ['<h2>א</h2><p>הגיע</p><h2>ב</h2>', 7]);
      return null;
    });
  });
  const page = parse(await articleView(7));
  assert.equal(native.sent('download').length, 0, 'the download waits until the view is on screen');
  assert.equal(page.querySelector('article h1').textContent, 'חזקה <דמעיקרא>');
  assert.equal(page.querySelector('p.summary').textContent, 'סיכום');
  const waiting = page.querySelector('article p.notice');
  assert.deepEqual([waiting.textContent, waiting.getAttribute('role')], [FETCHING_NOTICE, 'status']);
  assert.deepEqual(page.querySelector('.article-actions').children.map((e) => e.textContent), ['שליחה במייל', 'הערה על הזרוולה', '\u206631 KB\u2069']);
  assert.equal(page.querySelector('.prose'), null);

  // Meanwhile the user starts a share.
  const done = shown(page, pageOver(page));
  assert.deepEqual(native.sent('download').map((call) => call.args), [{ ids: [7] }]);
  const dialog = page.querySelector('#share-dlg');
  dialog.showModal();
  page.querySelector('#share-to').value = 'half@typed';

  download.open();
  await done;
  assert.equal(page.querySelector('.prose').textContent, 'אהגיעב');
  assert.deepEqual(page.querySelectorAll('nav.toc a').map((a) => a.getAttribute('href')), ['#s-1', '#s-2']);
  assert.equal(page.querySelector('p.notice'), null);
  assert.deepEqual(page.querySelector('.article-actions').children.map((e) => e.textContent), ['הדפסה', 'שמור במחשב', 'שליחה במייל', 'הערה על הזרוולה']);
  // Drawn in place: the dialog is the same, still open, with what was typed in it.
  assert.equal(page.querySelector('#share-dlg'), dialog);
  assert.equal(dialog.open, true);
  assert.equal(page.querySelector('#share-to').value, 'half@typed');
  assert.equal(page.querySelectorAll('article').length, 1);
  assert.equal(native.sent('download').length, 1);
});

test('an article drawn again once its body arrives keeps the break points of its long site texts', async () => {
  const word = 'א'.repeat(500);
  archive({ body_html: null, summary: word });
  native.on('download', () => {
    db.write('UPDATE articles SET body_html = ? WHERE id = ?', ['<p>הגיע</p>', 7]);
    return null;
  });
  const page = await view();
  assert.equal(page.querySelector('.prose').textContent, 'הגיע');
  assert.ok(page.querySelector('p.summary').querySelectorAll('wbr').length > 0);
  assert.equal(page.querySelector('p.summary').textContent, word);
});

test('a body that arrives after the user has left does not bring the article back; one drawn again waits for the same download', async () => {
  archive({ body_html: null });
  const download = gate();
  native.on('download', () =>
    download.promise.then(() => {
      db.write('UPDATE articles SET body_html = ? WHERE id = ?', ['<p>הגיע</p>', 7]);
      return null;
    }),
  );
  const main = parse('');
  main.innerHTML = await articleView(7);
  const first = shown(main, pageOver(main));
  // Drawn again while the body is on the way (an automatic sync): no second download.
  main.innerHTML = await articleView(7);
  const again = shown(main, pageOver(main));
  assert.equal(native.sent('download').length, 1);
  main.innerHTML = '<h1>ייבוא קובץ מאגר</h1>';
  download.open();
  await Promise.all([first, again]);
  assert.equal(main.innerHTML, '<h1>ייבוא קובץ מאגר</h1>');
  assert.equal(native.sent('download').length, 1);

  // Opened again later, with the body now here: shown at once, nothing downloaded.
  const page = await view();
  assert.equal(page.querySelector('.prose').textContent, 'הגיע');
  assert.equal(native.sent('download').length, 1);

  // The archive cannot be read once the download has ended: the line says so instead of waiting for ever.
  db.write('UPDATE articles SET body_html = NULL WHERE id = 7');
  native.on('download', () => null);
  const failing = parse(await articleView(7));
  native.fail(WITH_BODY + BY_ID, 'disk I/O error');
  await shown(failing, pageOver(failing));
  assert.equal(failing.querySelector('p.notice').textContent, 'שגיאה: disk I/O error');
});

test('a failed download: the notice carries the error without one trailing period; size shown, no print or keep', async () => {
  archive({ body_html: null, size: 31_000 });
  chosenMode();
  const cases = [
    ['אין חיבור לאתר.', 'אין חיבור לאתר'],
    ['HTTP 500 <oops>..', 'HTTP 500 <oops>.'],
    ['no period', 'no period'],
  ];
  for (const [error, shown] of cases) {
    native.on('download', () => new Error(error));
    const page = await view();
    assert.equal(
      page.querySelector('p.notice').textContent,
      `הזרוולה הזאת לא במחשב (${shown}). היא תיפתח כשתהיה רשת, או אחרי ייבוא של קובץ מאגר חדש.`,
    );
    const actions = page.querySelector('.actions.article-actions');
    assert.equal(actions.querySelector('[data-action="print"]'), null);
    assert.equal(actions.querySelector('[data-action="keep"]'), null);
    assert.equal(actions.querySelector('span.muted.small').textContent, '\u206631 KB\u2069');
    assert.equal(page.querySelector('.prose'), null);
  }
});

test('right after the user removed the body: no download, a notice that says so, and the keep button to bring it back', async () => {
  archive({ body_html: null });
  chosenMode();
  const page = await view(7, { removed: true });
  assert.equal(native.sent('download').length, 0);
  assert.equal(
    page.querySelector('p.notice').textContent,
    'הזרוולה הזאת הוסרה מהמחשב. כדי להחזיר אותה לוחצים על "שמור במחשב", או פותחים אותה שוב.',
  );
  const keep = page.querySelector('.article-actions [data-action="keep"]');
  assert.deepEqual([keep.textContent, keep.getAttribute('data-id')], ['שמור במחשב', '7']);
  assert.equal(page.querySelector('[data-action="print"]'), null);
});

test('a body removed on screen is not downloaded again while the view stays; leaving, another article or keeping ends that', async () => {
  archive({ body_html: null });
  db.article({ id: 8, body_html: null });
  chosenMode();
  native.on('download', () => null);
  native.on('set_wanted', () => null);
  const drawn = async (id, options) => {
    const root = parse(await renders.articleView(id, options));
    await shown(root, pageOver(root));
    return root.querySelector('p.notice')?.textContent ?? '';
  };
  const downloads = () => native.sent('download').map((call) => call.args.ids[0]);

  assert.match(await drawn(7, { bodyJustRemoved: 7 }), /^הזרוולה הזאת הוסרה מהמחשב/);
  assert.match(await drawn(7), /^הזרוולה הזאת הוסרה מהמחשב/, 'drawn again on screen, as an automatic sync does');
  assert.deepEqual(downloads(), []);

  left();
  await drawn(7);
  assert.deepEqual(downloads(), [7]);

  await drawn(7, { bodyJustRemoved: 7 });
  await drawn(8);
  await drawn(7);
  assert.deepEqual(downloads(), [7, 8, 7]);

  await drawn(7, { bodyJustRemoved: 7 });
  const page = { syncNow: async () => null, render: () => drawn(7) };
  await actions.keep(parse('<button data-action="keep" data-id="7"></button>').querySelector('button'), page);
  assert.deepEqual(downloads(), [7, 8, 7, 7]);
  assert.deepEqual(native.sent('set_wanted').at(-1).args, { kind: 'article', value: '7', on: true });
});

test('addToc numbers bare h2 and h3 headings and lists their text', () => {
  assert.deepEqual(addToc(''), { html: '', toc: [] });
  assert.deepEqual(addToc(null), { html: '', toc: [] });
  const { html, toc } = addToc('<h2>א <b>ב</b></h2><p>x</p><h2 class="x">skip</h2><h4>no</h4><h3>it&#39;s &amp;lt;\n</h3><H2>upper</H2>');
  assert.equal(html, '<h2 id="s-1">א <b>ב</b></h2><p>x</p><h2 class="x">skip</h2><h4>no</h4><h3 id="s-2">it&#39;s &amp;lt;\n</h3><H2>upper</H2>');
  assert.deepEqual(toc, [
    { id: 's-1', text: 'א ב', level: 2 },
    { id: 's-2', text: "it's &lt;", level: 3 },
  ]);
});

test('the table of contents needs two entries; entries link to their anchors, h3 as "sub"', async () => {
  archive({ body_html: '<h2>only</h2><p>x</p>' });
  let page = await view();
  assert.equal(page.querySelector('nav.toc'), null);
  assert.equal(page.querySelector('.prose h2').getAttribute('id'), 's-1');

  archive({ body_html: '<h2>one</h2><h3>two</h3>' });
  page = await view();
  const toc = page.querySelector('nav.toc');
  assert.equal(toc.getAttribute('aria-label'), 'תוכן הזרוולה');
  assert.deepEqual(toc.querySelectorAll('li').map((li) => li.getAttribute('class')), ['', 'sub']);
  assert.deepEqual(toc.querySelectorAll('a').map((a) => a.getAttribute('href')), ['#s-1', '#s-2']);
});

// A body as the sample archive writes one: headings, paragraphs, a list, a table, a footnote, a link.
const ORDINARY_BODY =
  '<h2>הסוגיה</h2><p>טענה <strong>חזקה</strong> ו<em>רוב</em>' +
  '<span class="fn"><input type="checkbox" id="fn-7-1"><label for="fn-7-1">1</label><span class="fn-body">לשון הגמרא.</span></span></p>' +
  '<ul><li>א</li><li>ב</li></ul><table><tbody><tr><td>1</td></tr></tbody></table>' +
  '<h3>שיטות</h3><blockquote>ציטוט</blockquote><p><a href="https://www.sefaria.org/Ketubot.13a">כתובות יג</a></p>';

test('an ordinary body is put into its container as it was written, its headings numbered', async () => {
  archive({ body_html: ORDINARY_BODY });
  const markup = await articleView(7);
  assert.doesNotMatch(markup, /<h2>הסוגיה/, 'the body is not part of the view markup');
  const page = await view();
  assert.equal(
    page.querySelector('.prose').innerHTML,
    ORDINARY_BODY.replace('<h2>', '<h2 id="s-1">').replace('<h3>', '<h3 id="s-2">'),
  );
  assert.equal(page.querySelector('.prose').hasAttribute('data-body'), false);
});

// 30 KB that the parser makes 800,000 elements of: 400 formatting elements it copies into each of 2,000
// blocks; and one just past the budget: 40 copied into each of 600.
const MULTIPLIED = multiplyingBodies()[0].body;
const OVER_BUDGET = multiplyingBodies(40, 600)[0].body;

// Bodies a hostile site could send. `check` gets the article as the shell shows it (or, for a case about
// the search, nothing) and says what of the body may reach the page; every body must also come out clean.
const K = LONGEST_UNBROKEN;
const HOSTILE_BODIES = [
  {
    name: 'closing tags cannot end the container, and a button in the body is dropped',
    body: '<p>x</p></div></article><button data-action="discard" data-id="1" style="position:fixed;inset:0;opacity:0">x</button>',
    check: (page) => {
      assert.equal(page.querySelector('article').querySelectorAll('.prose').length, 1);
      assert.equal(page.querySelector('.prose').innerHTML, '<p>x</p>');
    },
  },
  {
    name: "a dialog and a form with the page's id and class become plain blocks of their text",
    body: '<dialog id="share-dlg" class="app-dlg share-dlg"><form class="share-form" data-id="1"><p>טקסט</p><input id="share-to" name="to"></form></dialog>',
    check: (page) => {
      assert.equal(page.querySelector('.prose').innerHTML, '<div><div><p>טקסט</p></div></div>');
      assert.equal(pageElement(page, 'form.share-form').getAttribute('data-id'), '7');
    },
  },
  {
    name: 'elements that act on the document are dropped',
    body:
      '<meta http-equiv="refresh" content="0;url=app://localhost/index.html#/zarvela/7"><base href="http://127.0.0.1:9/">' +
      '<link rel="preconnect" href="http://127.0.0.1:9"><style>.site-head{display:none}</style><script>alert(1)</script>' +
      '<iframe src="app://localhost/index.html"></iframe><object data="x"></object><embed src="x"><noscript>n</noscript>' +
      '<template><p>t</p></template><title>t</title><p>נשאר</p>',
    check: (page) => assert.equal(page.querySelector('.prose').innerHTML, '<p>נשאר</p>'),
  },
  {
    name: "attributes that reach the page's elements, take the focus or ping are dropped",
    body:
      '<label for="share-to">l</label><input type="checkbox" autofocus form="f"><a href="http://127.0.0.1:9/" ping="http://127.0.0.1:9/">a</a>' +
      '<form name="createElement"><p>f</p></form>',
    check: (page) => {
      assert.equal(page.querySelector('.prose').innerHTML, '<label>l</label><input type="checkbox"><a href="http://127.0.0.1:9/">a</a><div><p>f</p></div>');
    },
  },
  // Runs of letters the engine cannot break but at an inserted break point.
  ...[
    ['carriage returns', `<p>${`${'x'.repeat(9)}\r`.repeat(4000)}</p>`],
    ['form feeds', `<p>${`${'x'.repeat(63)}\f`.repeat(1000)}</p>`],
    ['empty inline elements', `<p>${`${'x'.repeat(K)}<i></i>`.repeat(500)}</p>`],
    ['comments', `<p>${`${'x'.repeat(K)}<!---->`.repeat(500)}</p>`],
    ['empty spans in Hebrew', `<p>${`${'א'.repeat(K)}<span></span>`.repeat(500)}</p>`],
    ['nested emphasis', `<p>${`<b>${'x'.repeat(40)}<i>${'y'.repeat(40)}</i></b>`.repeat(300)}</p>`],
  ].map(([joined, body]) => ({
    name: `a long word joined by ${joined} gets break points`,
    body,
    check: (page) => {
      const prose = page.querySelector('.prose');
      assert.ok(longestRun(prose) <= K, String(longestRun(prose)));
      assert.ok(prose.querySelectorAll('wbr').length > 0);
    },
  })),
  {
    name: 'a small body the parser multiplies is shown as its text, with a note',
    body: MULTIPLIED,
    check: (page) => {
      const texts = plainTexts(page);
      assert.equal(texts.length, PLAIN_PARAGRAPHS);
      assert.equal(texts.join(''), 'x'.repeat(2000));
    },
  },
  {
    name: 'a few elements left open before many paragraphs: the body as written',
    body: `<p><b>הערה:</p><p>טקסט <i>נטוי</p>${'<p>פסקה</p>'.repeat(2000)}`,
    check: (page) => {
      assert.equal(pageElement(page, 'p.notice'), null);
      assert.equal(page.querySelector('.prose').querySelectorAll('p').length, 2002);
    },
  },
  {
    name: 'more headings than a table of contents lists: no table, the body as its text',
    body: Array.from({ length: 5000 }, (_, i) => `<h2>כותרת ${i}</h2>`).join(''),
    check: (page) => {
      assert.equal(page.querySelector('nav.toc'), null);
      assert.match(plainTexts(page).join(' '), /^כותרת 0 כותרת 1 .*כותרת 4999$/);
    },
  },
  {
    name: '5 MB of <b> start tags: its text',
    body: `<p>פתיחה</p>${'<b>'.repeat(1_700_000)}סוף`,
    check: (page) => assert.deepEqual(plainTexts(page), ['פתיחה', 'סוף']),
  },
  // Past the budget, the text is read from the markup as the parser would read it.
  ...[
    ['a million "<" are letters', `<p>${'<'.repeat(1_000_000)}</p>`, ['<'.repeat(1_000_000)]],
    ['a tag cut off by the end ends the text', `<p>לפני</p><p>עוד <b title="${'א'.repeat(100_000)}`, ['לפני', 'עוד']],
    ['a comment cut off by the end ends the text', `<p>לפני</p><!--${'<b>'.repeat(100_000)}`, ['לפני']],
    [
      'references are decoded; scripts, styles, fields, titles, comments and CDATA are left out',
      '<p>a &amp; b &lt;c&gt; 5 < 6</p><script>document.title = "<p>x</p>";</script><style>p { color: red }</style>' +
        '<textarea>שדה</textarea><title>כותרת</title><p>x<!-- y --><![CDATA[z]]>w</p>',
      ['a & b <c> 5 < 6', 'xw'],
    ],
    ['<xmp> and <plaintext> are shown as written', '<xmp><b>&amp;</b></xmp><plaintext><i>נטוי</i> &amp; </p>', ['<b>&amp;</b>', '<i>נטוי</i> &amp; </p>']],
  ].map(([what, tail, texts]) => ({
    name: `a body over its budget: ${what}`,
    body: OVER_BUDGET + tail,
    check: (page) => assert.deepEqual(plainTexts(page).slice(-texts.length), texts),
  })),
  {
    name: 'as many headings as a table of contents lists: all listed',
    body: Array.from({ length: BODY_BUDGET.headings }, (_, i) => `<h2>כותרת ${i}</h2>`).join(''),
    check: (page) => {
      assert.equal(page.querySelector('nav.toc').querySelectorAll('li').length, BODY_BUDGET.headings);
      assert.equal(page.querySelector('.prose').querySelectorAll('h2[id]').length, BODY_BUDGET.headings);
    },
  },
  {
    name: 'a select of 5,000 options is dropped with its options',
    body: `<p>לפני<select>${'<option>אפשרות</option>'.repeat(5000)}</select>אחרי</p>`,
    check: (page) => assert.equal(page.querySelector('.prose').innerHTML, '<p>לפניאחרי</p>'),
  },
  {
    name: 'a select of 50,000 options, more than the budget: its text',
    body: `<p>לפני<select>${'<option>אפשרות</option>'.repeat(50_000)}</select>אחרי</p>`,
    check: (page) => assert.match(plainTexts(page).join(' '), /^לפני אפשרות .* אפשרות אחרי$/),
  },
  {
    name: 'a title of a million letters is cut',
    body: `<p><abbr title="${'ש'.repeat(1_000_000)}">ש"ס</abbr> <abbr title="שישה סדרים">שׁ"ס</abbr></p>`,
    check: (page) => {
      const [long, short] = page.querySelectorAll('.prose abbr');
      assert.equal(long.getAttribute('title'), `${'ש'.repeat(TITLE_TOOLTIP_CHARS)}\u2026`);
      assert.equal(short.getAttribute('title'), 'שישה סדרים');
    },
  },
  {
    name: 'a search whose hits have bodies of 5 MB reads their start only',
    fields: { index_meta: 'חזקה', body_text: 'מילה '.repeat(1_000_000), body_html: `<p>${'מילה '.repeat(1_000_000)}</p>` },
    search: async () => {
      const { hits } = await localSearch(archiveDb, 'חזקה');
      assert.equal(hits.length, 1);
      const row = hits[0].article;
      assert.ok(row.body_text.length <= EXCERPT_SOURCE_CHARS && row.body_html.length <= EXCERPT_SOURCE_CHARS, String(row.body_text.length));
      assert.match(hits[0].snippet, /^מילה מילה .*…$/);
    },
  },
  {
    name: 'an access key, a tab stop, handlers, the page\'s classes and a cursor image are left out',
    body:
      '<p class="notice">הודעה</p><nav class="toc"><a href="#/storage" accesskey="k" tabindex="1" onclick="x()" onfocus="x()">קישור</a></nav>' +
      '<span class="button app-dlg fn" style="cursor: url(data:image/png;base64,AA), auto; color: red; position: fixed">x</span>' +
      '<video controls src="x.mp4"><p>וידאו</p></video><p style="margin: -999px; text-align: center; background: url(x)">y</p>',
    check: (page) => {
      assert.equal(
        page.querySelector('.prose').innerHTML,
        '<p>הודעה</p><div><a href="#/storage">קישור</a></div><span class="fn" style="color: red">x</span><p style="text-align: center">y</p>',
      );
    },
  },
];

// A body shown as plain text: the page's note right ahead of its container, which holds paragraphs only;
// their texts.
function plainTexts(page) {
  const prose = page.querySelector('.prose');
  const note = pageElement(page, 'p.notice');
  assert.equal(note?.textContent, PLAIN_NOTE);
  const siblings = prose.parentNode.childNodes;
  assert.equal(siblings[siblings.indexOf(prose) - 1], note);
  assert.ok(prose.childNodes.every((node) => node.tagName === 'P'));
  return prose.childNodes.map((paragraph) => paragraph.textContent);
}

// The longest run of characters under `root` with no place for the engine to break: blanks (space, tab,
// line feed), a <wbr> or <br>, and the edges of elements that are not inline end one.
const INLINE = new Set(['A', 'ABBR', 'B', 'BDI', 'CITE', 'CODE', 'EM', 'I', 'INPUT', 'LABEL', 'MARK', 'Q', 'S', 'SMALL', 'SPAN', 'STRONG', 'SUB', 'SUP', 'U']);
function longestRun(root) {
  let run = 0;
  let longest = 0;
  const visit = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) {
        for (const char of child.data) {
          run = char === ' ' || char === '\t' || char === '\n' ? 0 : run + char.length;
          longest = Math.max(longest, run);
        }
      } else if (INLINE.has(child.tagName)) visit(child);
      else {
        run = 0;
        visit(child);
        run = 0;
      }
    }
  };
  visit(root);
  return longest;
}

// What no body shows, whatever it held.
function assertClean(prose) {
  for (const selector of ['[tabindex]', '[accesskey]', '[onclick]', '[onfocus]', 'select', 'option', 'button', 'video', 'dialog', 'form', 'b[data-k]']) {
    assert.equal(prose.querySelector(selector), null, selector);
  }
  for (const element of prose.querySelectorAll('[class]')) {
    assert.match(element.getAttribute('class'), /^(fn|fn-body)$/);
  }
  for (const element of prose.querySelectorAll('[style]')) assert.doesNotMatch(element.getAttribute('style'), /url|position|margin/);
}

for (const { name, body, fields, check, search } of HOSTILE_BODIES) {
  test(`a hostile body: ${name}`, async () => {
    archive({ body_html: body, ...fields });
    if (search) return search();
    const markup = await articleView(7);
    assert.doesNotMatch(markup.replace(/data-body="[^"]*"/, ''), /<(meta|base|link|style|script|iframe|select)\b/);
    const page = await view();
    const prose = page.querySelector('.prose');
    // Inside its one container, within its budget (the break points aside), clean, and as the case says.
    assert.equal(page.querySelector('article').querySelectorAll('.prose').length, 1);
    assert.ok(prose.querySelectorAll('*').length <= BODY_BUDGET.elements + prose.querySelectorAll('wbr').length);
    assertClean(prose);
    check(page);
  });
}

test('head: parent link, escaped title, meta items in order with the main source linked to its tractate', async () => {
  archive({
    responds_to: 3,
    institution: 'ישיבה',
    main_source: 'כתובות יג.',
    main_ref: 'Ketubot 13a',
    type: 'shiur',
    date_hebrew: 'א׳ אדר',
    version: 3,
    views: 1234,
  });
  db.article({ id: 3, title: 'אב & בן' });
  const page = await view();
  const head = page.querySelector('header.article-head');
  const parent = head.querySelector('p.responds-to.small');
  assert.equal(parent.textContent, 'הערה על אב & בן');
  assert.equal(parent.querySelector('a bdi').textContent, 'אב & בן');
  assert.equal(parent.querySelector('a').getAttribute('href'), '#/zarvela/3');
  assert.equal(head.querySelector('h1').textContent, 'חזקה <דמעיקרא>');
  const items = head.querySelectorAll('ul.meta-list li');
  assert.deepEqual(items.map((li) => li.textContent), ['ראובן', 'ישיבה', 'כתובות יג.', 'שיעור', 'א׳ אדר', 'גרסה 3', '1,234 קריאות']);
  assert.equal(items[2].querySelector('a').getAttribute('href'), '#/shas/ketubot');
});

test('meta: an unknown tractate leaves the source plain; version 1 and no views add nothing', async () => {
  archive({ main_source: 'ירושלמי', main_ref: 'Yerushalmi Peah 2b' });
  const items = (await view()).querySelectorAll('ul.meta-list li');
  assert.deepEqual(items.map((li) => li.textContent), ['ראובן', 'ירושלמי']);
  assert.equal(items[1].querySelector('a'), null);
});

test('actions with a body: print, keep by mode, share, the response link; summary above the body', async () => {
  archive({ summary: 'תקציר' });
  let page = await view();
  let actions = page.querySelector('.actions.article-actions');
  assert.deepEqual(actions.children.map((child) => child.getAttribute('data-action') ?? child.getAttribute('href')), [
    'print',
    'share',
    '#/send?re=7',
  ]);
  assert.equal(actions.children[2].getAttribute('class'), 'button ghost');
  assert.equal(actions.children[2].textContent, 'הערה על הזרוולה');
  assert.equal(page.querySelector('p.summary').textContent, 'תקציר');

  chosenMode();
  page = await view();
  let keep = page.querySelector('[data-action="keep"]');
  assert.equal(keep.textContent, 'שמור במחשב');
  assert.equal(keep.getAttribute('data-id'), '7');
  assert.deepEqual(native.paramsOf(WANTED_SQL).at(-1), ['article', '7']);

  db.insert('wanted', { kind: 'article', value: '7' });
  page = await view();
  assert.equal(page.querySelector('[data-action="unkeep"]').textContent, 'הסר מהמחשב');
});

test('responses oldest first with their count, or the no-responses line', async () => {
  archive();
  let section = (await view()).querySelector('section.responses');
  assert.equal(section.querySelector('h2').textContent, 'הערות והשגות');
  assert.equal(section.querySelector('p.muted.small').textContent, 'עדיין אין הערות על הזרוולה.');

  db.article({ id: 10, title: 'ג', responds_to: 7, published_at: '2024-03-03' });
  db.article({ id: 8, title: 'א', responds_to: 7, published_at: '2024-03-01' });
  db.article({ id: 9, title: 'ב', responds_to: 7, published_at: '2024-03-02' });
  db.article({ id: 11, title: 'אחר', responds_to: 3, published_at: '2024-03-01' });
  section = (await view()).querySelector('section.responses');
  assert.equal(section.querySelector('h2').textContent, 'הערות והשגות (3)');
  assert.equal(section.querySelector('h2 span.muted').textContent, '(3)');
  assert.deepEqual(section.querySelectorAll('a.t').map((a) => a.textContent), ['א', 'ב', 'ג']);
  assert.deepEqual(native.paramsOf(ARTICLE + RESPONSES).at(-1), [7]);
});

test('sources with the main mark and the Sefaria button when there is a ref; topics as chips', async () => {
  archive({ topics: '["חזקה","a/b"]' });
  db.insert('refs', { article_id: 7, ref: null, source_text: 'רמב״ם', is_main: 0, position: 1 });
  db.insert('refs', { article_id: 7, ref: 'Ketubot 13a', source_text: 'כתובות "יג"', is_main: 1, position: 0 });
  db.insert('refs', { article_id: 8, ref: 'Ketubot 2a', source_text: 'אחר', is_main: 1, position: 0 });
  const page = await view();
  const items = page.querySelectorAll('section.app-sources ul.sources li');
  assert.equal(items[0].textContent, 'כתובות "יג" · המקור המרכזיבספריא');
  // The main mark stands beside the source's text, not inside it.
  assert.deepEqual(
    items[0].children.map((child) => [child.tagName, child.getAttribute('class'), child.textContent]),
    [
      ['SPAN', null, 'כתובות "יג"'],
      ['SPAN', 'muted small', ' · המקור המרכזי'],
      ['BUTTON', 'ghost link-button small', 'בספריא'],
    ],
  );
  const button = items[0].querySelector('button');
  assert.deepEqual(
    ['type', 'class', 'data-action', 'data-ref', 'data-label'].map((name) => button.getAttribute(name)),
    ['button', 'ghost link-button small', 'source', 'Ketubot 13a', 'כתובות "יג"'],
  );
  assert.equal(items[1].querySelector('button'), null);
  assert.equal(items[1].querySelector('.muted'), null);

  const chips = page.querySelectorAll('section.app-topics .chips a.chip');
  assert.deepEqual(chips.map((a) => [a.getAttribute('href'), a.textContent]), [
    ['#/topics/%D7%97%D7%96%D7%A7%D7%94', 'חזקה'],
    ['#/topics/a%2Fb', 'a/b'],
  ]);
});

test('the share dialog holds input only while it is open and the user changed something in it', async () => {
  archive();
  const page = await view();
  const dialog = page.querySelector('#share-dlg');
  const [full, link] = page.querySelectorAll('input[name="kind"]');
  const address = page.querySelector('#share-to');
  const cases = [
    // [open, kind chosen, address, holds input]
    [false, 'full', '', false],
    [false, 'link', 'a@b.cd', false],
    [true, 'full', '', false],
    [true, 'link', '', true],
    [true, 'full', 'a@b', true],
  ];
  for (const [open, kind, to, holds] of cases) {
    if (open) dialog.showModal();
    else dialog.close();
    full.checked = kind === 'full';
    link.checked = kind === 'link';
    address.value = to;
    assert.equal(formsHoldInput(page), holds, JSON.stringify({ open, kind, to }));
  }
});

test('no sources and no topics: neither section', async () => {
  archive();
  const page = await view();
  assert.equal(page.querySelector('.app-sources'), null);
  assert.equal(page.querySelector('.app-topics'), null);
  assert.ok(page.querySelector('dialog#share-dlg form.share-form[data-id="7"]'));
  assert.ok(page.querySelector('dialog#source-dlg'));
});

test('the share dialog and the source dialog markup', () => {
  const share = parse(shareDialog(7)).querySelector('dialog');
  assert.equal(share.getAttribute('class'), 'app-dlg share-dlg');
  const form = share.querySelector('form');
  assert.equal(form.getAttribute('method'), 'dialog');
  assert.equal(form.hasAttribute('novalidate'), true);
  assert.equal(share.querySelector('.share-head h2').textContent, 'שליחה במייל');
  const close = share.querySelector('[data-action="close-dlg"]');
  assert.equal(close.getAttribute('aria-label'), 'סגירה');
  assert.equal(close.textContent, '\u2715');
  const to = share.querySelector('#share-to');
  assert.deepEqual([to.type, to.name, to.hasAttribute('required')], ['email', 'to', true]);
  assert.deepEqual(share.querySelectorAll('[name="kind"]').map((radio) => [radio.value, radio.checked]), [
    ['full', true],
    ['link', false],
  ]);
  assert.deepEqual(share.querySelectorAll('.seg label').map((label) => label.textContent), ['הזרוולה עצמה', 'קישור בלבד']);
  assert.equal(share.querySelector('p.share-msg').getAttribute('aria-live'), 'polite');
  assert.equal(share.querySelector('button[type="submit"]').textContent, 'שליחה');

  const source = parse(sourceDialog()).querySelector('dialog');
  assert.equal(source.getAttribute('class'), 'app-dlg source-dlg');
  assert.equal(source.querySelector('h2.source-title').textContent, 'מקור');
  assert.equal(source.querySelector('div.source-text').getAttribute('aria-live'), 'polite');
  assert.equal(source.querySelector('div.source-text').getAttribute('tabindex'), '-1');
});

function shareForm() {
  return parse(shareDialog(7)).querySelector('form');
}

test('share: addresses the page refuses get the message and no command', async () => {
  for (const address of ['', 'a@b', 'a b@c.d', 'a@@b.c', '@b.c', 'a@b.']) {
    const form = shareForm();
    form.querySelector('[name="to"]').value = address;
    await submitShare(form);
    assert.equal(form.querySelector('.share-msg').textContent, 'המייל לא נראה תקין. בדוק אותו ונסה שוב.', address);
  }
  assert.equal(native.sent('send').length, 0);
});

test('share: outcomes of the send command', async () => {
  const cases = [
    [{ status: 'queued' }, 'אין עכשיו רשת. המייל יישלח בסנכרון הבא.', ''],
    [{ status: 'sent', answer: { message: 'נשלח אל המייל' } }, 'נשלח אל המייל', ''],
    [{ status: 'sent', answer: null }, 'נשלח.', ''],
    [{ status: 'rejected', errors: { to: 'כתובת חסומה', kind: 'לא נתמך' } }, 'כתובת חסומה לא נתמך', 'x@y.zz'],
    [new Error('HTTP 502'), 'HTTP 502', 'x@y.zz'],
  ];
  for (const [reply, message, left] of cases) {
    native.on('send', () => reply);
    const form = shareForm();
    form.querySelector('[name="to"]').value = ' x@y.zz ';
    form.querySelectorAll('[name="kind"]').forEach((radio) => {
      radio.checked = radio.value === 'link';
    });
    await submitShare(form);
    assert.equal(form.querySelector('.share-msg').textContent, message);
    if (left === '') assert.equal(form.querySelector('[name="to"]').value, '');
  }
  assert.deepEqual(native.sent('send')[0].args, { kind: 'share', fields: { article: 7, to: 'x@y.zz', kind: 'link' }, files: [] });
});

test('share: the site\'s field errors share the message line, each isolated from the others', async () => {
  native.on('send', () => ({ status: 'rejected', errors: { to: '\u202eabc', kind: 'def <x>' } }));
  const form = shareForm();
  form.querySelector('[name="to"]').value = 'x@y.zz';
  await submitShare(form);
  const message = form.querySelector('.share-msg');
  assert.deepEqual(message.querySelectorAll('bdi').map((bdi) => bdi.textContent), ['\u202eabc', 'def <x>']);
  assert.equal(message.textContent, '\u202eabc def <x>');
});

test('showSource: loading under the title, then one paragraph per entry, or the error text', async () => {
  const dialog = parse(sourceDialog()).querySelector('dialog');
  let answer;
  native.on('source', () => new Promise((resolve) => {
    answer = resolve;
  }));
  const shown = showSource(dialog, 'Ketubot 13a', 'כתובות יג.');
  assert.equal(dialog.querySelector('.source-title').textContent, 'כתובות יג.');
  assert.equal(dialog.querySelector('.source-text').textContent, 'טוען…');
  assert.equal(dialog.open, true);
  answer({ text: ['א <b>', 'ב', 'ג'] });
  await shown;
  assert.deepEqual(dialog.querySelectorAll('.source-text p').map((p) => p.textContent), ['א <b>', 'ב', 'ג']);

  native.on('source', () => new Error('אין חיבור לאתר.'));
  await showSource(dialog, 'X 2a', 'X 2a');
  assert.equal(dialog.querySelector('.source-text').textContent, 'אין חיבור לאתר.');
});
