import { test } from 'node:test';
import assert from 'node:assert/strict';

import { LONGEST_UNBROKEN, breakLongWords, wordBreaks } from '../src/longWords.js';
import { parse } from './support/dom.js';

const K = LONGEST_UNBROKEN;
const ALEF = 'א';
const SHEVA = '\u05b0'; // a Hebrew point: it belongs to the letter before it
const DOUBLE_STRUCK_A = '\u{1d538}'; // two code units

test('wordBreaks: a break after every LONGEST_UNBROKEN characters of a longer run, and nowhere else', () => {
  const cases = [
    ['', []],
    [ALEF.repeat(K), []],
    [`${ALEF.repeat(K - 1)} ${ALEF.repeat(K)}\n${ALEF.repeat(K)}`, []],
    [ALEF.repeat(K + 1), [K]],
    [ALEF.repeat(3 * K + 5), [K, 2 * K, 3 * K]],
    // White space starts a new run.
    [`${ALEF.repeat(K - 1)} ${ALEF.repeat(K + 1)}`, [2 * K]],
    [`${ALEF.repeat(K + 1)}\t${ALEF.repeat(K + 1)}`, [K, 2 * K + 2]],
    // No-break spaces do not: the line breaker does not break there either.
    [`${ALEF.repeat(K - 1)}\u00a0${ALEF.repeat(K - 1)}`, [K]],
    // Never between a letter and its point, nor inside a surrogate pair.
    [(ALEF + SHEVA).repeat(K + 1), [K, 2 * K]],
    [`${ALEF.repeat(K - 1)}${ALEF}${SHEVA}${SHEVA}${ALEF}`, [K + 2]],
    [DOUBLE_STRUCK_A.repeat(K), [K]],
    [`${ALEF}${DOUBLE_STRUCK_A.repeat(K)}`, [K + 1]],
    // A joined sequence stays whole up to twice the length; a run of marks alone still breaks.
    [`${ALEF.repeat(K - 1)}\u{1f469}\u200d\u{1f4bb}x`, [K + 4]],
    [SHEVA.repeat(5 * K), [2 * K, 4 * K]],
  ];
  for (const [text, breaks] of cases) assert.deepEqual(wordBreaks(text), breaks, JSON.stringify(text));
});

test('breakLongWords puts a <wbr> at each break of the text it lays out, and changes no text', () => {
  const long = ALEF.repeat(2 * K + 1);
  const root = parse(
    `<p>קצר <b>${long}</b> קצר</p><ul><li><a href="#x">${long}</a></li></ul><textarea>${long}</textarea>` +
      `<p>${'מילה '.repeat(100)}</p>`,
  );
  const before = root.textContent;
  breakLongWords(root);
  assert.equal(root.textContent, before);
  assert.equal(root.querySelector('b').innerHTML, `${ALEF.repeat(K)}<wbr>${ALEF.repeat(K)}<wbr>${ALEF}`);
  assert.equal(root.querySelector('a').innerHTML, `${ALEF.repeat(K)}<wbr>${ALEF.repeat(K)}<wbr>${ALEF}`);
  assert.equal(root.querySelector('textarea').innerHTML, long);
  assert.equal(root.querySelectorAll('p')[1].querySelectorAll('wbr').length, 0);
  // Done again, it finds nothing more to do.
  const once = root.innerHTML;
  breakLongWords(root);
  assert.equal(root.innerHTML, once);
});
