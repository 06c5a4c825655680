import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  TITLE_SHOWN_CHARS,
  TITLE_TOOLTIP_CHARS,
  TYPES,
  articleItem,
  authorLabel,
  escapeHtml,
  firstChars,
  formatSize,
  titleParts,
  typeLabel,
  viewsLabel,
} from '../src/renderers.js';

const ANONYMOUS = 'עילום שם';
const ONE_READING = 'קריאה אחת';
const READINGS = ' קריאות';
const NOT_ON_COMPUTER = 'לא במחשב';
const SHIUR = 'שיעור';
const TYPE_LABELS = [
  ['zarvela', 'זרוולה'],
  ['article', 'מאמר'],
  ['shiur', SHIUR],
  ['kovetz', 'קובץ'],
  ['heara', 'הערה'],
];

test('escapeHtml escapes the four markup characters once and leaves apostrophes', () => {
  const cases = [
    [`&<>"'`, `&amp;&lt;&gt;&quot;'`],
    ['&amp;', '&amp;amp;'],
    ['<a href="x">', '&lt;a href=&quot;x&quot;&gt;'],
    ['plain', 'plain'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [42, '42'],
  ];
  for (const [input, expected] of cases) assert.equal(escapeHtml(input), expected, String(input));
});

test('firstChars cuts by code points, never inside a surrogate pair', () => {
  const emoji = '\u{1F4D6}';
  const cases = [
    ['', 10, ''],
    ['2026-03-01 12:00:00', 10, '2026-03-01'],
    ['short', 10, 'short'],
    [`${'א'.repeat(9)}${emoji}x`, 10, `${'א'.repeat(9)}${emoji}`],
    [`${emoji}${emoji}${emoji}`, 2, `${emoji}${emoji}`],
    // A lone half already in the text counts as one character and is kept as it is.
    ['a\uD800b', 2, 'a\uD800'],
  ];
  for (const [text, count, cut] of cases) assert.equal(firstChars(text, count), cut, JSON.stringify(text));
});

test('formatSize picks decimal units on the exact count and isolates the text left to right', () => {
  const cases = [
    [0, '0 KB'],
    [null, '0 KB'],
    [undefined, '0 KB'],
    [1, '1 KB'],
    [499, '1 KB'],
    [1_499, '1 KB'],
    [1_500, '2 KB'],
    [999_499, '999 KB'],
    [999_500, '1000 KB'],
    [999_999, '1000 KB'],
    [1_000_000, '1.0 MB'],
    [12_345_678, '12.3 MB'],
  ];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes), `\u2066${text}\u2069`, String(bytes));
  assert.equal(formatSize(), '\u20660 KB\u2069');
});

test('type labels follow the table; an unknown type is its own label', () => {
  assert.deepEqual([...TYPES], TYPE_LABELS.map(([type]) => type));
  for (const [type, label] of TYPE_LABELS) assert.equal(typeLabel(type), label);
  assert.equal(typeLabel('podcast'), 'podcast');
  assert.equal(typeLabel('toString'), 'toString');
});

test('authorLabel hides anonymous and missing authors', () => {
  const cases = [
    [{ anonymous: 1, author_name: 'Reuven' }, ANONYMOUS],
    [{ anonymous: 0, author_name: null }, ANONYMOUS],
    [{ anonymous: 0, author_name: '' }, ANONYMOUS],
    [{ anonymous: 0 }, ANONYMOUS],
    [{ anonymous: 0, author_name: 'Reuven' }, 'Reuven'],
  ];
  for (const [row, label] of cases) assert.equal(authorLabel(row), label, JSON.stringify(row));
});

test('viewsLabel has a singular and groups digits the Hebrew way', () => {
  assert.equal(viewsLabel(1), ONE_READING);
  assert.equal(viewsLabel(2), '2' + READINGS);
  assert.equal(viewsLabel(1234), '1,234' + READINGS);
  assert.equal(viewsLabel(1234567), '1,234,567' + READINGS);
});

const baseRow = {
  id: 7,
  title: 'Title',
  type: 'zarvela',
  author_name: 'Author',
  anonymous: 0,
  institution: null,
  main_source: 'Source',
  date_hebrew: 'Date',
  views: 0,
  summary: null,
  downloaded: 1,
};

const metaParts = (markup) => [...markup.matchAll(/<span>(.*?)<\/span>/g)].map((found) => found[1]);

test('articleItem writes the list item with its meta parts in order', () => {
  assert.equal(
    articleItem(baseRow),
    '<li class="item"><a class="t" href="#/zarvela/7">Title</a>' +
      '<div class="by"><span>Author</span><span>Source</span><span>Date</span></div></li>',
  );

  const cases = [
    [{}, true, ['Author', 'Source', 'Date']],
    [{}, false, ['Author', 'Date']],
    [{ type: 'shiur' }, true, ['Author', 'Source', SHIUR, 'Date']],
    [{ type: 'podcast' }, false, ['Author', 'podcast', 'Date']],
    [{ type: null }, true, ['Author', 'Source', 'Date']],
    [{ institution: 'Yeshiva' }, true, ['Author', 'Yeshiva', 'Source', 'Date']],
    [{ institution: '', main_source: '', date_hebrew: null }, true, ['Author']],
    [{ views: 1 }, true, ['Author', 'Source', 'Date', ONE_READING]],
    [{ views: 1234 }, true, ['Author', 'Source', 'Date', '1,234' + READINGS]],
    [{ downloaded: 0 }, true, ['Author', 'Source', 'Date', NOT_ON_COMPUTER]],
    [{ downloaded: undefined, anonymous: 1 }, true, [ANONYMOUS, 'Source', 'Date', NOT_ON_COMPUTER]],
  ];
  for (const [change, showSource, parts] of cases) {
    assert.deepEqual(metaParts(articleItem({ ...baseRow, ...change }, showSource)), parts, JSON.stringify(change));
  }
});

test('articleItem marks an item whose body is not on the computer', () => {
  assert.match(articleItem({ ...baseRow, downloaded: 0 }), /^<li class="item absent">/);
  assert.match(articleItem({ ...baseRow, downloaded: undefined }), /^<li class="item absent">/);
  assert.match(articleItem(baseRow), /^<li class="item">/);
});

test('articleItem prefers a snippet, falls back to the summary, else shows neither', () => {
  const snippet = 'a <mark>hit</mark> here';
  const cases = [
    [{ summary: 'Sum' }, snippet, `<p class="snip">${snippet}</p>`],
    [{ summary: 'Sum & more' }, '', '<p class="snip">Sum &amp; more</p>'],
    [{ summary: 'Sum' }, undefined, '<p class="snip">Sum</p>'],
    [{ summary: '' }, '', ''],
    [{ summary: null }, undefined, ''],
    [{ summary: null }, snippet, `<p class="snip">${snippet}</p>`],
  ];
  for (const [change, snip, paragraph] of cases) {
    const markup = articleItem({ ...baseRow, ...change }, true, snip);
    assert.ok(markup.endsWith(`</div>${paragraph}</li>`), markup);
  }
});

test('articleItem escapes every archive text and writes the id as a number', () => {
  const markup = articleItem({
    ...baseRow,
    id: 12,
    title: '<script>"x"</script>',
    author_name: 'A & B',
    institution: '<i>',
    main_source: '"quoted"',
    date_hebrew: '>',
    summary: '<b>bold</b>',
  });
  assert.equal(
    markup,
    '<li class="item"><a class="t" href="#/zarvela/12">&lt;script&gt;&quot;x&quot;&lt;/script&gt;</a>' +
      '<div class="by"><span>A &amp; B</span><span>&lt;i&gt;</span><span>&quot;quoted&quot;</span>' +
      '<span>&gt;</span></div><p class="snip">&lt;b&gt;bold&lt;/b&gt;</p></li>',
  );
  assert.match(articleItem({ ...baseRow, id: '5" onclick="x' }), /href="#\/zarvela\/NaN"/);
});

test('a title past its generous length is shown cut with "…", and whole in the title attribute up to its own length', () => {
  const fits = 'א'.repeat(TITLE_SHOWN_CHARS - 1) + '\u{1d538}';
  assert.deepEqual(titleParts(fits), { markup: fits, attribute: '' });
  assert.deepEqual(titleParts('<b>'), { markup: '&lt;b&gt;', attribute: '' });
  const longer = `${fits}"`;
  assert.deepEqual(titleParts(longer), { markup: `${fits}\u2026`, attribute: ` title="${fits}&quot;"` });
  const tooltip = 'ב'.repeat(TITLE_TOOLTIP_CHARS);
  assert.equal(titleParts(tooltip).attribute, ` title="${tooltip}"`);
  // Cut by characters: a pair that straddles either length stays whole, outside the cut.
  const long = `${'&'.repeat(TITLE_SHOWN_CHARS - 1)}\u{1d538}${'ב'.repeat(TITLE_TOOLTIP_CHARS - TITLE_SHOWN_CHARS - 1)}\u{1d538}${'ב'.repeat(1_000_000)}`;
  const { markup, attribute } = titleParts(long);
  assert.equal(markup, `${'&amp;'.repeat(TITLE_SHOWN_CHARS - 1)}\u{1d538}\u2026`);
  assert.equal(attribute, ` title="${escapeHtml([...long].slice(0, TITLE_TOOLTIP_CHARS).join(''))}\u2026"`);
  assert.ok(attribute.endsWith('\u{1d538}\u2026"'));
  const item = articleItem({ ...baseRow, id: 3, title: long });
  assert.ok(item.startsWith(`<li class="item"><a class="t" href="#/zarvela/3"${attribute}>${markup}</a><div class="by">`), item.slice(0, 200));
});
