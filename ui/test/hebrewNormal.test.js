import { test } from 'node:test';
import assert from 'node:assert/strict';

import { normalizeHebrew, normalizeHebrewChar, tokenize } from '../src/hebrewNormal.js';

const PHRASE = 'חֲזָקָה דְּמֵעִיקָּרָא בִּכְתֻבּוֹת י״ב';
const PHRASE_NORMAL = 'חזקה דמעיקרא בכתבות יב';
const [CHAZAKA, , , YB] = PHRASE_NORMAL.split(' ');

const QUOTE_STYLES = [
  'ב"מ',
  'ב״מ',
  'ב׳׳מ',
];
const EXAMPLE_TOKENS = [
  'במ',
  'כא',
];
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
