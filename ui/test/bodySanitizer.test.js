import { test } from 'node:test';
import assert from 'node:assert/strict';

import { sanitizeBody } from '../src/bodySanitizer.js';
import { TITLE_TOOLTIP_CHARS } from '../src/renderers.js';
import { FakeElement, fakeDocument, parse } from './support/dom.js';

// The page around a body: it has an element with the id "status".
const page = parse('<footer><span id="status"></span></footer>');
const doc = fakeDocument(page);

function cleaned(markup, budget) {
  const template = new FakeElement('template');
  template.innerHTML = markup;
  const { body, ...counts } = sanitizeBody(template.content, doc, budget);
  const shown = new FakeElement('div');
  shown.replaceChildren(body);
  return { html: shown.innerHTML, ...counts };
}

test('what articles are written with stays as written', () => {
  const body =
    '<h2>כותרת</h2><h3>משנה</h3><h4>קטן</h4><p dir="ltr" lang="en">a <strong>b</strong> <em>c</em> <b>d</b> <i>e</i> <u>f</u> ' +
    '<s>g</s> <small>h</small> <sub>1</sub><sup>2</sup> <mark>i</mark> <code>j</code> <q>k</q> <cite>l</cite> <bdi>m</bdi><br>' +
    '<abbr title="שישה סדרים">ש"ס</abbr> <a href="#s-1">n</a> <a href="https://www.sefaria.org/Ketubot.13a">o</a></p><hr>' +
    '<blockquote><p>ציטוט</p></blockquote><ul><li>א</li></ul><ol start="3" reversed><li value="7">ב</li></ol><dl><dt>ג</dt><dd>ד</dd></dl>' +
    '<table><caption>t</caption><colgroup><col span="2"></colgroup><thead><tr><th scope="col" colspan="2">ה</th></tr></thead>' +
    '<tbody><tr><td rowspan="2">ו</td><td>ז</td></tr></tbody></table>' +
    '<p>x<span class="fn"><input type="checkbox" id="fn-1"><label for="fn-1">1</label><span class="fn-body">הערה</span></span></p>' +
    '<div><p style="text-align: center; color: #a00; font-weight: 700">מרכז</p></div>';
  assert.deepEqual(cleaned(body), { html: body.replace('reversed', 'reversed=""'), elements: 50, depth: 4, over: false });
});

test('everything else is dropped with its content, unwrapped, or turned into a plain block or list', () => {
  const cases = [
    // Form controls, media, embedded documents and what acts on the document: gone with their content.
    ['<p>a<select><option>o</option></select><textarea>t</textarea><button>b</button><input type="text" value="v">b</p>', '<p>ab</p>'],
    ['<p>a<video controls><p>v</p></video><audio src="x"></audio><img src="data:," alt="i"><canvas>c</canvas>b</p>', '<p>ab</p>'],
    ['<p>a<svg><a href="#/storage"><text>s</text></a></svg><math><mi>x</mi></math><iframe></iframe><object>o</object>b</p>', '<p>ab</p>'],
    ['<p>a<map><area href="#/storage"></map><meta charset="x"><link rel="x"><style>p{}</style><script>x</script>b</p>', '<p>ab</p>'],
    // Containers that stand on their own lines become plain blocks (a menu a list); unknown ones go, their text stays.
    ['<section id="s"><header>h</header><p>p</p></section><details open><summary>s</summary>d</details>', '<div id="s"><div>h</div><p>p</p></div><div><div>s</div>d</div>'],
    ['<menu><li>a</li></menu><pre>  x</pre><form><fieldset><legend>l</legend>f</fieldset></form>', '<ul><li>a</li></ul><div>  x</div><div><div><div>l</div>f</div></div>'],
    ['<p>a<font color="red">b</font><marquee>c</marquee><xy><nobr>d</nobr></xy><blink><blink>e</blink></blink></p>', '<p>abcde</p>'],
  ];
  for (const [markup, expected] of cases) assert.equal(cleaned(markup).html, expected, markup);
});

test('attributes: each kept only under its rule', () => {
  const long = 'ש'.repeat(TITLE_TOOLTIP_CHARS + 1);
  const cases = [
    // Handlers, focus, keys, names, data, roles and the page's own classes and ids go.
    ['<p onclick="x()" onmouseover="x()" tabindex="1" accesskey="k" contenteditable hidden draggable="true" role="button" aria-label="x" data-action="sync" name="n">a</p>', '<p>a</p>'],
    ['<p class="notice toc button app-dlg item fn">a</p><p id="status">b</p><label for="status">c</label>', '<p class="fn">a</p><p>b</p><label>c</label>'],
    ['<a href="#x" target="_blank" download="f" ping="http://127.0.0.1:9/" rel="x">a</a>', '<a href="#x">a</a>'],
    ['<p dir="rtl">a</p><p dir="sideways">b</p>', '<p dir="rtl">a</p><p>b</p>'],
    // A title up to its length is kept, a longer one cut.
    [`<abbr title="${long.slice(1)}">a</abbr><abbr title="${long}">b</abbr>`, `<abbr title="${long.slice(1)}">a</abbr><abbr title="${long.slice(1)}\u2026">b</abbr>`],
    // Spans and numbers within bounds.
    ['<table><tr><td colspan="100" rowspan="65534">a</td><td colspan="-1">b</td></tr></table><ol start="x"><li value="12">c</li></ol>', '<table><tr><td colspan="100">a</td><td>b</td></tr></table><ol><li value="12">c</li></ol>'],
    // Inline style: only what colours or weights text in its own box.
    [
      '<p style="position: fixed; inset: 0; z-index: 9; margin: -9px; width: 9999px; transform: scale(9); display: inline; white-space: nowrap">a</p>',
      '<p>a</p>',
    ],
    [
      '<p style="color: red !important; background-color: rgb(1, 2, 3); cursor: url(data:x), auto; background: url(x); font-size: 99px">a</p>',
      '<p style="color: red; background-color: rgb(1, 2, 3)">a</p>',
    ],
    ['<p style="color: var(--bg); color: expression(x); color: \\72 ed; font-style: italic; text-decoration: underline">a</p>', '<p style="font-style: italic; text-decoration: underline">a</p>'],
  ];
  for (const [markup, expected] of cases) assert.equal(cleaned(markup).html, expected, markup);
});

test('the count stops at the first element past the budget', () => {
  assert.deepEqual(cleaned('<p>a</p><p>b</p><p>c</p>', { mostElements: 2 }).over, true);
  assert.deepEqual(cleaned('<p>a</p><p>b</p>', { mostElements: 2 }), { html: '<p>a</p><p>b</p>', elements: 2, depth: 1, over: false });
  // Unwrapped and dropped elements count for nothing; depth is of what is kept.
  assert.deepEqual(cleaned('<xa><xb><p><b>a</b></p></xb></xa><select><option>o</option></select>', { mostDepth: 2 }), {
    html: '<p><b>a</b></p>',
    elements: 2,
    depth: 2,
    over: false,
  });
  assert.equal(cleaned(`${'<div>'.repeat(4)}x${'</div>'.repeat(4)}`, { mostDepth: 3 }).over, true);
});
