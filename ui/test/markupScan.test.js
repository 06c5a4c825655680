import { test } from 'node:test';
import assert from 'node:assert/strict';

import { enclosedRuns, withoutTags } from '../src/markupScan.js';
import { footnoteText, plainText } from '../src/snippets.js';
import { addToc } from '../src/views/article.js';
import { callOnOwnThread } from './support/ownThread.js';

// What the scans must find: the patterns they stand in for, fine on short texts.
const lazyRuns = (text, pattern) => [...text.matchAll(pattern)].map((found) => [found.index, found.index + found[0].length]);
const HEADING = /<(h[23])>([\s\S]*?)<\/\1>/g;
const FOOTNOTE_BODY = /<span class="fn-body">([\s\S]*?)<\/span><\/span>/g;
const TAG = /<[^>]+>/g;
const HEADING_KINDS = [
  { open: '<h2>', close: '</h2>' },
  { open: '<h3>', close: '</h3>' },
];
const FOOTNOTE_KIND = [{ open: '<span class="fn-body">', close: '</span></span>' }];

// Texts made of the pieces that matter, in every order a small seeded generator gives.
function pieceText(seed, count, pieces) {
  let state = seed;
  const next = (n) => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return state % n;
  };
  let text = '';
  for (let i = 0; i < count; i++) text += pieces[next(pieces.length)];
  return text;
}

test('the scans find what the lazy patterns find, start for start and end for end', () => {
  const pieces = ['<h2>', '</h2>', '<h3>', '</h3>', '<h2', 'h3>', '<', '>', '<>', 'a', ' ', '\n', '<b>', '</b>',
    '<span class="fn-body">', '</span>', '</span></span>', '<span class="fn">'];
  for (let seed = 1; seed <= 400; seed++) {
    const text = pieceText(seed, 1 + (seed % 40), pieces);
    const runs = (kinds) => enclosedRuns(text, kinds).map((run) => [run.start, run.end]);
    assert.deepEqual(runs(HEADING_KINDS), lazyRuns(text, HEADING), `headings of ${JSON.stringify(text)}`);
    assert.deepEqual(runs(FOOTNOTE_KIND), lazyRuns(text, FOOTNOTE_BODY), `footnotes of ${JSON.stringify(text)}`);
    assert.equal(withoutTags(text), text.replace(TAG, ''), `tags of ${JSON.stringify(text)}`);
    const contents = enclosedRuns(text, HEADING_KINDS).map((run) => text.slice(run.contentStart, run.contentEnd));
    assert.deepEqual(contents, [...text.matchAll(HEADING)].map((found) => found[2]));
  }
});

// Bodies of many starts and no end, and tags that never close: each scan of them on its own thread, which
// the timeout ends if it reads the rest of the text again from every start. (Read that way, the smallest of
// them takes about a minute.)
const BODY_SHAPES = [
  {
    name: 'a heading start repeated, never closed',
    call: ['addToc', `<p>x</p>${'<h2>'.repeat(150_000)}`],
    expect: (result, [html]) => assert.deepEqual(result, { html, toc: [] }),
  },
  {
    name: 'the two heading starts in turn, never closed',
    call: ['addToc', '<h2><h3>'.repeat(75_000)],
    expect: (result, [html]) => assert.deepEqual(result, { html, toc: [] }),
  },
  {
    name: 'a heading holding a tag that never ends',
    call: ['addToc', `<h2>${'<'.repeat(150_000)}</h2>`],
    expect: (result) => {
      assert.equal(result.html.slice(0, 16), '<h2 id="s-1"><<<');
      assert.deepEqual(result.toc.map((entry) => [entry.id, entry.text.length, entry.level]), [['s-1', 150_000, 2]]);
    },
  },
  {
    name: 'plain text of tag starts without an end',
    call: ['plainText', '<a'.repeat(150_000)],
    expect: (result, [html]) => assert.equal(result, html),
  },
  {
    name: 'a footnote body start repeated, never closed',
    call: ['footnoteText', '<span class="fn-body">'.repeat(100_000)],
    expect: (result) => assert.equal(result, ''),
  },
  {
    name: 'footnote bodies closed once each, never twice',
    call: ['footnoteText', '<span class="fn-body">x</span>'.repeat(40_000)],
    expect: (result) => assert.equal(result, ''),
  },
  {
    name: 'many footnotes, each whole',
    call: ['footnoteText', '<span class="fn-body"><b>x</b></span></span>'.repeat(100_000)],
    expect: (result) => assert.equal(result, Array(100_000).fill('x').join('\n')),
  },
];

const MODULES = {
  addToc: new URL('../src/views/article.js', import.meta.url),
  plainText: new URL('../src/snippets.js', import.meta.url),
  footnoteText: new URL('../src/snippets.js', import.meta.url),
};

test('hostile bodies are read in time linear in their length', async (t) => {
  for (const { name, call, expect } of BODY_SHAPES) {
    const [fn, ...args] = call;
    await t.test(name, { timeout: 10_000 }, async () => {
      expect(await callOnOwnThread(MODULES[fn], fn, ...args), args);
    });
  }
});

test('the table of contents and the footnotes of ordinary bodies are as before', () => {
  const body = '<h2>א <b>ב</b></h2><p>x<span class="fn"><label>1</label><span class="fn-body">הערה <i>א</i></span></span></p>' +
    '<h3>ג &amp;amp; <span>ד</span></h3><h2 class="x">לא</h2>';
  assert.deepEqual(addToc(body).toc, [
    { id: 's-1', text: 'א ב', level: 2 },
    { id: 's-2', text: 'ג &amp; ד', level: 3 },
  ]);
  assert.equal(footnoteText(body), 'הערה א');
  assert.equal(plainText(' <p>a<b>b</b></p> '), 'ab');
});
