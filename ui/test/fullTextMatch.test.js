import { test } from 'node:test';
import assert from 'node:assert/strict';

import { buildMatch, prefixVariants } from '../src/fullTextMatch.js';
import { normalizeHebrew } from '../src/hebrewNormal.js';

const PHRASE_NORMAL = 'חזקה דמעיקרא בכתבות יב';
const [CHAZAKA, , , YB] = PHRASE_NORMAL.split(' ');

const PREFIXES_IN_ORDER = ['ו', 'ה', 'ב', 'כ', 'ל', 'מ', 'ש', 'וה', 'וב', 'וכ', 'ול', 'ומ', 'וש', 'כש', 'וכש', 'שה', 'מה', 'שב', 'של', 'דה', 'ד', 'וד'];
const EXAMPLE_ABBR = 'במ';
const EXAMPLE_EXPANSION = 'בבא מציעא';
const EXAMPLE_QUERY = 'ב״מ כא.';
const EXAMPLE_TOKENS = [
  'במ',
  'כא',
];
const EXAMPLE_FIRST_PREFIXED = 'ובמ';
const EXAMPLE_LAST_PREFIXED = 'ודבמ';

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
