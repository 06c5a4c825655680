import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  buildMatch,
  footnoteText,
  makeSnippet,
  normalizeHebrew,
  normalizeHebrewChar,
  prefixVariants,
  tokenize,
} from '../src/hebrewSearch.js';

const PHRASE = 'חֲזָקָה דְּמֵעִיקָּרָא בִּכְתֻבּוֹת י״ב';
const PHRASE_NORMAL = 'חזקה דמעיקרא בכתבות יב';
const [, POINTED_DMEIKARA, , YUD_BET] = PHRASE.split(' ');
const [CHAZAKA, DMEIKARA, , YB] = PHRASE_NORMAL.split(' ');

const PREFIXES_IN_ORDER = ['ו', 'ה', 'ב', 'כ', 'ל', 'מ', 'ש', 'וה', 'וב', 'וכ', 'ול', 'ומ', 'וש', 'כש', 'וכש', 'שה', 'מה', 'שב', 'של', 'דה', 'ד', 'וד'];
const QUOTE_STYLES = [
  'ב"מ',
  'ב״מ',
  'ב׳׳מ',
];
const EXAMPLE_ABBR = 'במ';
const EXAMPLE_EXPANSION = 'בבא מציעא';
const EXAMPLE_QUERY = 'ב״מ כא.';
const EXAMPLE_TOKENS = [
  'במ',
  'כא',
];
const EXAMPLE_FIRST_PREFIXED = 'ובמ';
const EXAMPLE_LAST_PREFIXED = 'ודבמ';

const char = (codePoint) => String.fromCodePoint(codePoint);
const range = (from, to) => Array.from({ length: to - from + 1 }, (_, k) => from + k);
const DELETED_MARKS = [
  ...range(0x0591, 0x05af),
  ...range(0x05b0, 0x05bd),
  ...[0x05bf, 0x05c1, 0x05c2, 0x05c4, 0x05c5, 0x05c7],
];
const QUOTES = [0x22, 0x27, 0x60, 0x05f3, 0x05f4, 0x2018, 0x2019, 0x201c, 0x201d, 0x201e, 0xb4];
const SEPARATORS = [0x05be, 0x05c0, 0x05c3];
const FINALS = [
  [0x05da, 0x05db],
  [0x05dd, 0x05de],
  [0x05df, 0x05e0],
  [0x05e3, 0x05e4],
  [0x05e5, 0x05e6],
];

test('the self-test phrase reaches its normal form', () => {
  assert.equal(normalizeHebrew(PHRASE), PHRASE_NORMAL);
  assert.deepEqual(tokenize(PHRASE), PHRASE_NORMAL.split(' '));
});

test('normalizeHebrew removes points and quotes, splits at word separators and unifies letters', () => {
  const [y, b] = YB;
  const cases = [
    ...DELETED_MARKS.map((mark) => [y + char(mark) + b, YB]),
    ...QUOTES.map((quote) => [y + char(quote) + b, YB]),
    ...SEPARATORS.map((separator) => [CHAZAKA + char(separator) + YB, `${CHAZAKA} ${YB}`]),
    ...FINALS.map(([final, base]) => [char(final) + YB + char(final), char(base) + YB + char(base)]),
    [y + '\u05C6' + b, y + '\u05C6' + b],
    ['\uFB2A' + b, '\u05E9' + b],
    ['\uFB2B', '\u05E9'],
    ['ABC Def 123', 'abc def 123'],
    ['\u0130', 'i\u0307'],
    ['  a\t\n b  ', '  a\t\n b  '],
    ['a.b,c!(d)*', 'a.b,c!(d)*'],
    ['', ''],
  ];
  for (const [input, normal] of cases) assert.equal(normalizeHebrew(input), normal, JSON.stringify(input));
});

test('every quote style of an abbreviation gives one token', () => {
  const tokens = QUOTE_STYLES.map(tokenize);
  assert.deepEqual(tokens, [[EXAMPLE_TOKENS[0]], [EXAMPLE_TOKENS[0]], [EXAMPLE_TOKENS[0]]]);
});

test('normalizeHebrewChar maps one character without composing', () => {
  const cases = [
    ...DELETED_MARKS.map((mark) => [char(mark), '']),
    ...QUOTES.map((quote) => [char(quote), '']),
    ...SEPARATORS.map((separator) => [char(separator), ' ']),
    ...FINALS.map(([final, base]) => [char(final), char(base)]),
    ['\u05C6', '\u05C6'],
    ['\uFB2A', '\uFB2A'],
    ['A', 'a'],
    ['\u0130', 'i\u0307'],
    ['\u05D0', '\u05D0'],
    ['7', '7'],
    [' ', ' '],
  ];
  for (const [input, normal] of cases) assert.equal(normalizeHebrewChar(input), normal, JSON.stringify(input));
});

test('tokenize cuts normal-form text into runs of letters and digits', () => {
  const cases = [
    ['', []],
    [' .,;:!?-"\u05F4\u05F3()* ', []],
    [CHAZAKA + '\u05BE' + YB, [CHAZAKA, YB]],
    [`${CHAZAKA}.${YB}`, [CHAZAKA, YB]],
    ['\u05D0\u05C6\u05D1', ['\u05D0', '\u05D1']],
    ['Abc12 x_y 3.5', ['abc12', 'x', 'y', '3', '5']],
  ];
  for (const [input, tokens] of cases) assert.deepEqual(tokenize(input), tokens, JSON.stringify(input));
});

test('prefixVariants widens a Hebrew word by the 22 prefixes in order', () => {
  // Each variant is the word behind one to three prefix letters, and none comes twice.
  const variants = prefixVariants(CHAZAKA);
  assert.equal(new Set(variants).size, variants.length);
  for (const variant of variants.slice(1)) {
    assert.ok(variant.endsWith(CHAZAKA), variant);
    assert.match(variant.slice(0, -CHAZAKA.length), /^[\u05D1\u05D3\u05D4\u05DB\u05DC\u05DE\u05E9\u05D5]{1,3}$/u);
  }
  assert.deepEqual(prefixVariants(CHAZAKA), [CHAZAKA, ...PREFIXES_IN_ORDER.map((prefix) => prefix + CHAZAKA)]);
  assert.equal(prefixVariants(CHAZAKA).length, 23);
  for (const token of ['12', 'abc', '1' + YB, 'a' + YB]) assert.deepEqual(prefixVariants(token), [token]);
});

const written = (variant) => (variant.includes(' ') ? `"${variant}"` : `"${variant}" *`);
const group = (variants) => (variants.length > 1 ? `(${variants.map(written).join(' OR ')})` : written(variants[0]));
const hebrewVariants = (token) => [token, ...PREFIXES_IN_ORDER.map((prefix) => prefix + token)];

test('buildMatch writes the abbreviation example', () => {
  const pairs = [{ from: EXAMPLE_ABBR, to: EXAMPLE_EXPANSION }];
  const [abbr, daf] = EXAMPLE_TOKENS;
  const result = buildMatch(EXAMPLE_QUERY, pairs);
  const first = [...hebrewVariants(abbr), EXAMPLE_EXPANSION];
  assert.equal(first.length, 24);
  assert.equal(first[1], EXAMPLE_FIRST_PREFIXED);
  assert.equal(first[22], EXAMPLE_LAST_PREFIXED);
  assert.equal(result.match, `${group(first)} AND ${group(hebrewVariants(daf))}`);
  assert.deepEqual(result.terms, [...hebrewVariants(abbr), ...EXAMPLE_EXPANSION.split(' '), ...hebrewVariants(daf)]);
  assert.ok(result.match.includes(` OR "${EXAMPLE_EXPANSION}")`));
});

test('buildMatch gives null without a token', () => {
  for (const query of ['', '   ', '.,;!?', '"\u05F4\u05F3\u2018\u2019', '\u05B8\u05B0\u05BC', '\uD800', '***']) {
    assert.equal(buildMatch(query), null, JSON.stringify(query));
  }
});

test('buildMatch writes one prefix search for a token that does not begin with a Hebrew letter', () => {
  assert.deepEqual(buildMatch('12'), { match: '"12" *', terms: ['12'] });
  assert.deepEqual(buildMatch('ABC 12'), { match: '"abc" * AND "12" *', terms: ['abc', '12'] });
  assert.deepEqual(buildMatch('"and" OR near*'), {
    match: '"and" * AND "or" * AND "near" *',
    terms: ['and', 'or', 'near'],
  });
});

test('buildMatch keeps the first 12 tokens', () => {
  const words = Array.from({ length: 13 }, (_, k) => `w${k + 1}`);
  const result = buildMatch(words.join(' '));
  assert.equal(result.match, words.slice(0, 12).map((word) => `"${word}" *`).join(' AND '));
  assert.deepEqual(result.terms, words.slice(0, 12));
});

test('buildMatch finds an expansion from its abbreviation and the abbreviation from a one-word expansion', () => {
  const pairs = [{ from: YB, to: CHAZAKA }];
  assert.equal(buildMatch(CHAZAKA, pairs).match, group([...hebrewVariants(CHAZAKA), YB]));
  assert.equal(buildMatch(YB, pairs).match, group([...hebrewVariants(YB), CHAZAKA]));
  // A multi-word expansion typed out is several tokens, none equal to the whole pair side.
  const expansion = buildMatch(EXAMPLE_EXPANSION, [{ from: EXAMPLE_ABBR, to: EXAMPLE_EXPANSION }]);
  const typedOut = EXAMPLE_EXPANSION.split(' ').map((token) => group(hebrewVariants(token)));
  assert.equal(expansion.match, typedOut.join(' AND '));
});

test('buildMatch adds each variant once and strips double quotes from written variants', () => {
  const duplicate = [{ from: CHAZAKA, to: PREFIXES_IN_ORDER[0] + CHAZAKA }, { from: CHAZAKA, to: CHAZAKA }];
  assert.equal(buildMatch(CHAZAKA, duplicate).match, group(hebrewVariants(CHAZAKA)));
  const quoted = buildMatch('abc', [{ from: 'abc', to: 'x"y' }, { from: 'abc', to: 'p "q r"' }]);
  assert.equal(quoted.match, '("abc" * OR "xy" * OR "p q r")');
  assert.deepEqual(quoted.terms, ['abc', 'x"y', 'p', '"q', 'r"']);
});

test('buildMatch drops blank abbreviation sides and blank pieces', () => {
  const plain = buildMatch(EXAMPLE_QUERY);
  const blankSides = [
    { from: EXAMPLE_TOKENS[0], to: '' },
    { from: EXAMPLE_TOKENS[0], to: normalizeHebrew('\u05F4') },
    { from: EXAMPLE_TOKENS[0], to: '   ' },
    { from: '', to: EXAMPLE_TOKENS[0] },
    { from: ' ', to: EXAMPLE_TOKENS[1] },
  ];
  assert.deepEqual(buildMatch(EXAMPLE_QUERY, blankSides), plain);

  const padded = buildMatch(EXAMPLE_QUERY, [{ from: EXAMPLE_TOKENS[0], to: ` ${EXAMPLE_EXPANSION}  ` }]);
  assert.ok(!padded.terms.includes(''));
  assert.deepEqual(padded.terms.filter((term) => !plain.terms.includes(term)), EXAMPLE_EXPANSION.split(' '));
  assert.ok(!padded.match.includes('""'));
});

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
