// Every text a user can type gives either no search or a MATCH expression that SQLite's FTS5 accepts, and
// a word written with points, quote marks or final letters still finds the article that holds it.
// The expressions run in one sqlite3 process against an in-memory table shaped like articles_fts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import { buildMatch } from '../src/fullTextMatch.js';
import { normalizeHebrew, tokenize } from '../src/hebrewNormal.js';

const RANDOM_QUERIES = 1500;
const DECORATED_QUERIES = 300;

// mulberry32: small, fast and fixed by its seed, so a failure can be replayed.
function randomSource(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (limit) => Math.floor(next() * limit);
  const pick = (list) => list[int(list.length)];
  const between = (low, high) => String.fromCodePoint(low + int(high - low + 1));
  return { next, int, pick, between };
}

const FINAL_LETTERS = new Set([0x05da, 0x05dd, 0x05df, 0x05e3, 0x05e5]);
const HEBREW_BASE_LETTERS = Array.from({ length: 27 }, (_, k) => 0x05d0 + k)
  .filter((codePoint) => !FINAL_LETTERS.has(codePoint))
  .map((codePoint) => String.fromCodePoint(codePoint));
// A final letter stands just before its base letter.
const FINAL_OF = new Map([...FINAL_LETTERS].map((final) => [String.fromCodePoint(final + 1), String.fromCodePoint(final)]));
const QUOTES = [...'"\'`\u05F3\u05F4\u2018\u2019\u201C\u201D\u201E\u00B4'];
const ASCII_PUNCTUATION = [...'!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~'];
const FTS5_SYNTAX = [' AND ', ' OR ', ' NOT ', 'NEAR(', 'NEAR/2', ')', '^', '*', ':', 'title:', '{title body}:', '+'];
const WHITE_SPACE = [' ', ' ', ' ', '\t', '\n', '\r\n', '\u00A0', '\u2003', '\u3000', '\u200B', '\uFEFF'];
const ODD_CHARACTERS = [
  ...['\uD800', '\uDBFF', '\uDC00', '\uDFFF'], // unpaired surrogates
  ...['\u{1F600}', '\u{1D400}', '\u{1E900}'], // beyond the Basic Multilingual Plane; Adlam is newer than FTS5's tables
  ...['\u0130', '\u1E9E', '\u00DF', '\u0301', '\u0000', '\uFFFD', '\uFB2A', '\u05C6'],
];

function randomPiece(random) {
  switch (random.int(12)) {
    case 0:
    case 1:
    case 2:
      return random.between(0x05d0, 0x05ea);
    case 3:
      return random.between(0x0591, 0x05c7);
    case 4:
      return random.pick(QUOTES);
    case 5:
      return random.pick(ASCII_PUNCTUATION);
    case 6:
      return random.pick(FTS5_SYNTAX);
    case 7:
      return random.pick(WHITE_SPACE);
    case 8:
      return random.pick([random.between(0x41, 0x5a), random.between(0x61, 0x7a), random.between(0x30, 0x39)]);
    case 9:
      return random.pick(ODD_CHARACTERS);
    case 10:
      return String.fromCharCode(random.int(0x10000));
    default:
      return String.fromCodePoint(random.int(0x110000));
  }
}

function randomText(random) {
  const length = random.next() < 0.02 ? 10_000 : random.int(40);
  let text = '';
  while (text.length < length) text += randomPiece(random);
  return text;
}

// Abbreviations come from the archive: valid text, in normal form, but otherwise anything at all.
function randomAbbreviations(random, query) {
  const tokens = tokenize(query);
  const side = () => {
    if (tokens.length > 0 && random.next() < 0.5) return random.pick(tokens);
    const text = normalizeHebrew(randomText(random).slice(0, 30));
    return text.replace(/[\uD800-\uDFFF]/gu, '\uFFFD').replace(/\u0000/g, '');
  };
  return Array.from({ length: random.int(4) }, () => ({ from: side(), to: side() }));
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

function randomWord(random) {
  const letters = Array.from({ length: 2 + random.int(6) }, () => random.pick(HEBREW_BASE_LETTERS));
  return letters.join('');
}

// The same word as a user might type it: points and quote marks between letters, a final letter at the end.
function decorate(random, word) {
  const letters = [...word];
  const last = letters.length - 1;
  if (FINAL_OF.has(letters[last]) && random.next() < 0.7) letters[last] = FINAL_OF.get(letters[last]);
  return letters
    .map((letter, k) => {
      let written = letter;
      if (random.next() < 0.5) written += random.between(0x05b0, 0x05bc);
      if (k < last && random.next() < 0.15) written += random.pick(QUOTES);
      return written;
    })
    .join('');
}

const sqlText = (text) => `'${text.replaceAll("'", "''")}'`;

function runSqlite(script) {
  const run = spawnSync('sqlite3', ['-batch', ':memory:'], { input: script, encoding: 'utf8', maxBuffer: 256 << 20 });
  assert.ifError(run.error);
  return run;
}

test('FTS5 accepts the MATCH expression of any typed text, and decorated words still find their article', () => {
  const random = randomSource(0x5eed);
  const articles = Array.from({ length: 20 }, () => Array.from({ length: 30 }, () => randomWord(random)));
  const statements = [
    'CREATE VIRTUAL TABLE articles_fts USING fts5(title, body, article_id UNINDEXED,' +
      " tokenize = 'unicode61 remove_diacritics 0');",
    ...articles.map((words, k) => {
      const title = sqlText(words.slice(0, 5).join(' '));
      const body = sqlText(words.join(' '));
      return `INSERT INTO articles_fts(rowid, title, body, article_id) VALUES (${k + 1}, ${title}, ${body}, ${k + 1});`;
    }),
  ];

  const expected = new Map();
  const query = (label, match, where = '') =>
    statements.push(
      `SELECT ${sqlText(label)}, count(*) FROM (SELECT rowid FROM articles_fts` +
        ` WHERE articles_fts MATCH ${sqlText(match)}${where} ORDER BY bm25(articles_fts, 4.0, 1.0) LIMIT 500);`,
    );

  for (let k = 0; k < RANDOM_QUERIES; k++) {
    const text = randomText(random);
    const abbreviations = randomAbbreviations(random, text);
    const result = buildMatch(text, abbreviations);
    const context = JSON.stringify({ text: text.slice(0, 200), abbreviations });
    if (result === null) {
      assert.deepEqual(tokenize(text), [], context);
      continue;
    }
    assert.ok(!LONE_SURROGATE.test(result.match), context);
    assert.ok(!result.match.includes('""'), context);
    assert.ok(!result.terms.includes(''), context);
    expected.set(`r${k}`, { match: result.match, context });
    query(`r${k}`, result.match);
  }

  for (let k = 0; k < DECORATED_QUERIES; k++) {
    const article = random.int(articles.length);
    const words = Array.from({ length: 1 + random.int(3) }, () => random.pick(articles[article]));
    const text = words.map((word) => decorate(random, word)).join(random.pick([' ', ', ', ' - ', '\u05BE']));
    const result = buildMatch(text);
    assert.deepEqual(tokenize(text), words, text);
    expected.set(`d${k}`, { match: result.match, context: text, atLeast: 1 });
    query(`d${k}`, result.match, ` AND rowid = ${article + 1}`);
  }

  const run = runSqlite(statements.join('\n') + '\n');
  assert.equal(run.stderr, '', run.stderr.slice(0, 2000));
  const counts = new Map(
    run.stdout
      .split('\n')
      .filter(Boolean)
      .map((line) => line.split('|'))
      .map(([label, count]) => [label, Number(count)]),
  );
  for (const [label, { match, context, atLeast = 0 }] of expected) {
    assert.ok(counts.has(label), `no answer for ${context}: ${match.slice(0, 300)}`);
    assert.ok(counts.get(label) >= atLeast, `${label} found nothing: ${context}`);
  }
  assert.ok(expected.size > RANDOM_QUERIES / 2, `only ${expected.size} expressions were built`);
});

test('the sqlite3 run reports an expression FTS5 refuses', () => {
  const run = runSqlite(
    "CREATE VIRTUAL TABLE f USING fts5(a, tokenize = 'unicode61 remove_diacritics 0');\n" +
      "SELECT 'ok', count(*) FROM f WHERE f MATCH '\"a\" *';\n" +
      "SELECT 'bad', count(*) FROM f WHERE f MATCH 'AND \"a\"';\n",
  );
  assert.match(run.stderr, /fts5: syntax error/);
  assert.equal(run.stdout.trim(), 'ok|0');
});
