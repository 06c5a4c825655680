import { test } from 'node:test';
import assert from 'node:assert/strict';

import { footnoteText, makeSnippet } from '../src/snippets.js';

const PHRASE = 'חֲזָקָה דְּמֵעִיקָּרָא בִּכְתֻבּוֹת י״ב';
const PHRASE_NORMAL = 'חזקה דמעיקרא בכתבות יב';
const [, POINTED_DMEIKARA, , YUD_BET] = PHRASE.split(' ');
const [CHAZAKA, DMEIKARA, , YB] = PHRASE_NORMAL.split(' ');

test('makeSnippet gives empty text for no text', () => {
  for (const text of ['', null, undefined]) assert.equal(makeSnippet(text, [CHAZAKA]), '');
});

test('makeSnippet marks whole words, points and quote marks included', () => {
  const cases = [
    [[DMEIKARA], PHRASE.replace(POINTED_DMEIKARA, `<mark>${POINTED_DMEIKARA}</mark>`)],
    [[YB], PHRASE.replace(YUD_BET, `<mark>${YUD_BET}</mark>`)],
    [[CHAZAKA.slice(0, 3)], PHRASE.replace(PHRASE.split(' ')[0], `<mark>${PHRASE.split(' ')[0]}</mark>`)],
    [[DMEIKARA.slice(1)], PHRASE],
    [[], PHRASE],
  ];
  for (const [terms, snippet] of cases) assert.equal(makeSnippet(PHRASE, terms), snippet, terms.join());
  assert.equal(makeSnippet(`${YB} x ${YB}`, [YB]), `<mark>${YB}</mark> x <mark>${YB}</mark>`);
});

test('makeSnippet escapes the text around the marks and collapses white space', () => {
  assert.equal(
    makeSnippet(`  <b>${CHAZAKA}</b>\n\n\t& "${YB}"  `, [YB]),
    `&lt;b&gt;${CHAZAKA}&lt;/b&gt; &amp; &quot;<mark>${YB}</mark>&quot;`,
  );
  assert.equal(makeSnippet('a <mark> b', []), 'a &lt;mark&gt; b');
});

test('makeSnippet without a match shows the beginning up to the end of a word', () => {
  const text = `${CHAZAKA} `.repeat(60); // words start every 5 code units; 220 starts a word
  assert.equal(CHAZAKA.length, 4);
  assert.equal(makeSnippet(text, ['zzz']), text.slice(0, 224) + '\u2026');
  assert.equal(makeSnippet(text.slice(0, 150), ['zzz']), text.slice(0, 149));
  assert.equal(makeSnippet(text, ['zzz'], 10), text.slice(0, 24) + '\u2026');
});

test('makeSnippet centres the window on the first match and widens it to whole words', () => {
  const filler = 'abcdefghijklm '; // 13 letters and a blank
  const left = filler.repeat(36).slice(0, 499) + ' ';
  const text = (left + 'targetword ' + filler.repeat(120)).slice(0, 2000);
  assert.equal(text.length, 2000);
  assert.equal(text.indexOf('target'), 500);
  // 390 falls inside the word 378..390 and 610 inside the word 609..621.
  const expected = `\u2026${text.slice(378, 500)}<mark>targetword</mark>${text.slice(510, 622).trimEnd()}\u2026`;
  assert.equal(makeSnippet(text, ['target']), expected);
});

test('makeSnippet skips a match that reaches outside the window', () => {
  // The window ends at the gershayim inside the second word: no widening over a mark.
  const head = ' '.repeat(100);
  const text = `${head}${YB}${' '.repeat(8)}${YUD_BET} tail`;
  const centre = head.length;
  const straddling = text.indexOf(YUD_BET);
  const radius = straddling + 1 - centre;
  assert.equal(text.charAt(centre + radius), '\u05F4');
  assert.equal(makeSnippet(text, [YB], radius), `\u2026<mark>${YB}</mark> ${YUD_BET[0]}\u2026`);
});

test('makeSnippet does not split a character outside the Basic Multilingual Plane', () => {
  const text = '\u{1F600}'.repeat(200) + ' target';
  const snippet = makeSnippet(text, ['target'], 7);
  assert.equal(snippet, `\u2026${'\u{1F600}'.repeat(3)} <mark>target</mark>`);
  const wide = makeSnippet('\u{1D400}'.repeat(300) + ' target', ['target'], 7);
  assert.equal(wide, `${'\u{1D400}'.repeat(300)} <mark>target</mark>`);
});

test('footnoteText reads the footnote bodies as plain text', () => {
  const note = (body) =>
    `<span class="fn"><input type="checkbox" id="n"><label for="n">1</label>` +
    `<span class="fn-body">${body}</span></span>`;
  const cases = [
    [undefined, ''],
    [null, ''],
    ['', ''],
    ['<p>no notes <span class="fn-body">unclosed</span></p>', ''],
    [`<p>a${note(' first <b>bold</b> ')}b</p>`, 'first bold'],
    [note('&quot;q&quot; &#39;s&#39; &lt;x&gt; &amp;amp;'), `"q" 's' <x> &amp;`],
    [note('&amp;lt;'), '&lt;'],
    [note('a <span>b</span> c'), 'a b c'],
    [note('one') + note(' <i> </i> ') + note('two\nlines'), 'one\ntwo\nlines'],
  ];
  for (const [html, text] of cases) assert.equal(footnoteText(html), text, String(html));
});
