import { test } from 'node:test';
import assert from 'node:assert/strict';

import { LONGEST_UNBROKEN, breakLongWords, wordBreaks } from '../src/longWords.js';
import { parse } from './support/dom.js';

const K = LONGEST_UNBROKEN;
const ALEF = 'א';
const SHEVA = '\u05b0'; // a Hebrew point: it belongs to the letter before it
const DOUBLE_STRUCK_A = '\u{1d538}'; // two code units
const TREMOLO = '\u{1d167}'; // a combining mark outside the first plane
const THUMB = '\u{1f44d}';
const SKIN_TONE = '\u{1f3fd}';
const FLAG_IL = '\u{1f1ee}\u{1f1f1}'; // two regional indicators
const FLAG_ENGLAND = '\u{1f3f4}\u{e0067}\u{e0062}\u{e0065}\u{e006e}\u{e0067}\u{e007f}';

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
    // Only space, tab and line feed are blanks to the line breaker: a carriage return, a form feed, a
    // no-break space join the letters around them.
    [`${ALEF.repeat(K - 1)}\r${ALEF.repeat(K - 1)}`, [K]],
    [`${ALEF.repeat(K - 1)}\f${ALEF.repeat(K - 1)}`, [K]],
    // An astral mark clings as a Hebrew point does, and a run of them breaks at twice the length, between
    // two of them, never inside one.
    [`${ALEF.repeat(K)}${TREMOLO}${ALEF}`, [K + 2]],
    [`${ALEF}${TREMOLO.repeat(K + 1)}`, [2 * K + 1]],
    // Emoji sequences stay whole: a thumb and its skin tone, a flag's two halves, a flag of tags.
    [`${ALEF.repeat(K - 2)}${THUMB}${SKIN_TONE}${ALEF}`, [K + 2]],
    [`${ALEF.repeat(K - 2)}${FLAG_IL}${ALEF}`, [K + 2]],
    [`${ALEF.repeat(K - 4)}${FLAG_IL}${FLAG_IL}${ALEF}`, [K]],
    [`${ALEF.repeat(K - 2)}${FLAG_ENGLAND}${ALEF}`, [K + 12]],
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

test('a run goes on across inline elements and comments, and ends at a block, a line break or a <wbr>', () => {
  const half = ALEF.repeat(K / 2 + 8);
  const cases = [
    [`<p>${half}<b>${half}</b></p>`, `<p>${half}<b>${ALEF.repeat(K / 2 - 8)}<wbr>${ALEF.repeat(16)}</b></p>`],
    [`<p>${half}<i></i>${half}</p>`, `<p>${half}<i></i>${ALEF.repeat(K / 2 - 8)}<wbr>${ALEF.repeat(16)}</p>`],
    [`<p>${half}<!---->${half}</p>`, `<p>${half}${ALEF.repeat(K / 2 - 8)}<wbr>${ALEF.repeat(16)}</p>`],
    // A break that falls on the edge of a text goes before it, with no empty text.
    [`<p>${ALEF.repeat(K)}<span>${half}</span></p>`, `<p>${ALEF.repeat(K)}<span><wbr>${half}</span></p>`],
    [`<p>${half}</p><p>${half}</p>`, null],
    [`<ul><li>${half}</li><li>${half}</li></ul>`, null],
    [`<p>${half}<br>${half}</p>`, null],
    [`<p>${half}<wbr>${half}</p>`, null],
    [`<div>${half}<p></p>${half}</div>`, null],
    [`<div><p>${half}</p>${half}</div>`, null],
  ];
  for (const [markup, broken] of cases) {
    const root = parse(markup);
    breakLongWords(root);
    assert.equal(root.innerHTML, broken ?? markup.replace('<!---->', ''), markup);
  }
});
