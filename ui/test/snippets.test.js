import { test } from 'node:test';
import assert from 'node:assert/strict';

import { LETTER_OR_DIGIT, TOKEN, normalizeHebrewChar } from '../src/hebrewNormal.js';
import { escapeHtml } from '../src/renderers.js';
import { WIDEST_WIDENING, footnoteText, makeSnippet } from '../src/snippets.js';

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
  const wide = makeSnippet('\u{1D400}'.repeat(30) + ' target', ['target'], 7);
  assert.equal(wide, `${'\u{1D400}'.repeat(30)} <mark>target</mark>`);
});

test('makeSnippet widens to whole words by WIDEST_WIDENING characters at most', () => {
  const cap = WIDEST_WIDENING;
  // Seven code units before the match reach three characters into the word before it; widening adds `cap`.
  const word = '\u{1D400}'.repeat(1_000_000);
  assert.equal(
    makeSnippet(`${word} target ${word}`, ['target'], 7),
    `\u2026${'\u{1D400}'.repeat(3 + cap)} <mark>target</mark> ${'\u{1D400}'.repeat(cap)}\u2026`,
  );
  // A match that is itself such a word reaches outside the window: it is shown, not marked.
  const letters = 'א'.repeat(1_000_000);
  assert.equal(makeSnippet(`מילה ${letters}`, ['אאא'], 10), `מילה ${'א'.repeat(10 + cap)}\u2026`);
});

// The excerpt read the plain way: the whole text normalised at once, every match found, then the window.
function wholeTextSnippet(text, terms, radius = 110) {
  const chars = [...text];
  let copy = '';
  const origin = [];
  let at = 0;
  for (const char of chars) {
    const normal = normalizeHebrewChar(char);
    for (let unit = 0; unit < normal.length; unit++) origin.push(at);
    copy += normal;
    at += char.length;
  }
  const matches = [...copy.matchAll(TOKEN)]
    .filter((found) => terms.some((term) => found[0].startsWith(term)))
    .map((found) => {
      const last = origin[found.index + found[0].length - 1];
      return { begin: origin[found.index], end: last + String.fromCodePoint(text.codePointAt(last)).length };
    });
  const centre = matches.length > 0 ? matches[0].begin : null;
  let start = centre === null ? 0 : Math.max(0, centre - radius);
  let end = centre === null ? Math.min(text.length, 2 * radius) : Math.min(text.length, centre + radius);
  const low = (i) => /[\uDC00-\uDFFF]/.test(text[i] ?? '') && /[\uD800-\uDBFF]/.test(text[i - 1] ?? '');
  if (low(start)) start -= 1;
  if (low(end)) end -= 1;
  const before = (i) => String.fromCodePoint(text.codePointAt(low(i - 1) ? i - 2 : i - 1));
  for (let taken = 0; taken < WIDEST_WIDENING && start > 0 && LETTER_OR_DIGIT.test(before(start)); taken++) start -= before(start).length;
  for (let taken = 0; taken < WIDEST_WIDENING && end < text.length && LETTER_OR_DIGIT.test(String.fromCodePoint(text.codePointAt(end))); taken++) {
    end += String.fromCodePoint(text.codePointAt(end)).length;
  }
  let markup = '';
  let written = start;
  for (const match of matches) {
    if (match.begin < start || match.end > end) continue;
    markup += escapeHtml(text.slice(written, match.begin)) + '<mark>' + escapeHtml(text.slice(match.begin, match.end)) + '</mark>';
    written = match.end;
  }
  markup = (markup + escapeHtml(text.slice(written, end))).replace(/\s+/g, ' ').trim();
  return (start > 0 ? '\u2026' : '') + markup + (end < text.length ? '\u2026' : '');
}

// Long texts of words, points, quote marks, maqaf, tabs, line feeds, long runs without a blank and characters
// outside the Basic Multilingual Plane, so that words fall on every side of the places where reading stops.
function longText(seed, words) {
  const pieces = ['חזקה', 'חֲזָקָה', 'בחזקת', 'רש״י', 'ספק', 'דמעיקרא', '𝔸𝔹', 'abc', '12', 'מ', 'וְהַחֲזָקָה'];
  const gaps = [' ', ' ', ' ', '\n', '\t', '־', ', ', '  ', '״', ''];
  let state = seed;
  const next = (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
  let text = '';
  for (let i = 0; i < words; i++) text += pieces[next(pieces.length)] + gaps[next(gaps.length)];
  return text;
}

test('makeSnippet of a long text is the excerpt of the whole text read at once', () => {
  const termSets = [['חזקה'], ['בחזק', 'ספק'], ['דמעיקר'], ['רשי'], ['𝔸'], ['12'], ['לא-נמצא']];
  for (let seed = 1; seed <= 60; seed++) {
    const text = longText(seed, 50 + seed * 37);
    for (const terms of termSets) {
      for (const radius of [110, 5, 600]) {
        assert.equal(makeSnippet(text, terms, radius), wholeTextSnippet(text, terms, radius), `seed ${seed} ${terms} ${radius}`);
      }
    }
  }
  // The only match lies far beyond the first pieces, behind one run with no blank at all.
  const far = `${'א'.repeat(3000)} ${'ב '.repeat(2000)}חזקה ${'ג '.repeat(300)}`;
  assert.equal(makeSnippet(far, ['חזקה']), wholeTextSnippet(far, ['חזקה']));
  assert.match(makeSnippet(far, ['חזקה']), /<mark>חזקה<\/mark>/);
  // A word that only ends with the term is no match, however long it is.
  for (let n = 1; n <= 1100; n++) {
    const text = `${'ב'.repeat(n)}חזקה ${'ג'.repeat(n % 300)} חזקה`;
    assert.equal(makeSnippet(text, ['חזקה']), wholeTextSnippet(text, ['חזקה']), `run of ${n}`);
  }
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
