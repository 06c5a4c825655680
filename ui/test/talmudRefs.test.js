import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  GEMATRIA,
  MASECHTA_NAMES,
  MASECHTOT,
  SEDARIM,
  dafLabel,
  fromHebrewNumber,
  masechtaByEnglish,
  masechtaBySlug,
  parseRef,
  refOf,
  toHebrewNumber,
} from '../src/talmudRefs.js';
import { normalizeHebrew } from '../src/hebrewNormal.js';

const KETUBOT_13 = 'כתובות יג';
const KETUBOT_13_HE = 'כתובות יג';
const BM_21A = 'ב״מ כא.';
const BM_21_HE = 'בבא מציעא כא';
const AMUD_A_SUFFIX = ' ע״א';
const AMUD_WORD = 'עמוד';
const AMUD_ABBREVIATION = 'ע';
const KETUBOT_12_B = 'כתובות יב ב';
const SHABBAT_157_A = 'בשבת קנז.';
const BERAKHOT_1 = 'ברכות א';
const BERAKHOT_64 = 'ברכות סד';
const BERAKHOT_65 = 'ברכות סה';
const SHABBAT_158 = 'שבת קנח';
const GLUED = 'כתובותיג';
const DAF_DOT_AMUD = 'יג.ב';
const SHABBAT_THEN_BERAKHOT = 'שבת ב ברכות ג';
const NIDDAH_ALIAS = 'נידה עג';
const NIDDAH_GERSHAYIM = 'נדה ע״ג';
const ROSH_HASHANAH_ABBR = 'ר"ה';
const ROSH_HASHANAH_DAF = 'ב';
const TAMID_20 = 'תמיד כ';
const FIFTEEN = 'טו';
const N270 = 'רע';
const SIXTEEN = 'טז';
const N115 = 'קטו';
const N116 = 'קטז';
const N176 = 'קעו';
const DAF_13_A_LABEL = 'דף יג ע״א';
const GENERAL = 'כללי';
const DAF_WORD = 'דף ';
const AMUD_B_SUFFIX = ' ע״ב';
const SIX_ORDERS = ['זרעים', 'מועד', 'נשים', 'נזיקין', 'קדשים', 'טהרות'];
const GERESH = '\u05F3';
const GERSHAYIM = '\u05F4';

const [ketubotName, daf13] = KETUBOT_13.split(' ');
const slug = (he) => MASECHTOT.find((masechta) => masechta.he === he || masechta.aliases.includes(he))?.slug;

// parseRef's result in a comparable shape: [slug, daf, amud, ref, he, sort], or null.
function parsed(query) {
  const found = parseRef(query);
  return found && [found.masechta.slug, found.daf, found.amud, found.ref, found.he, found.sort];
}

test('the tractate table has 38 rows in six orders, each reachable by slug and English name', () => {
  assert.equal(MASECHTOT.length, 38);
  // The tractates, walked in their order, pass through the six orders in theirs.
  assert.deepEqual([...new Set(MASECHTOT.map((masechta) => masechta.seder))], SIX_ORDERS);
  let order = 0;
  for (const masechta of MASECHTOT) {
    assert.ok(SEDARIM.indexOf(masechta.seder) >= order, masechta.slug);
    order = SEDARIM.indexOf(masechta.seder);
    assert.ok(masechta.lastDaf >= 14, masechta.slug);
    assert.equal(masechtaBySlug(masechta.slug), masechta);
    assert.equal(masechtaByEnglish(masechta.en), masechta);
  }
  assert.equal(new Set(MASECHTOT.map((masechta) => masechta.slug)).size, 38);
  assert.equal(masechtaBySlug('Ketubot'), null);
  assert.equal(masechtaBySlug(undefined), null);
  assert.equal(masechtaByEnglish('ketubot'), null);
  assert.ok(Object.isFrozen(MASECHTOT) && MASECHTOT.every(Object.isFrozen));
});

test('the tractate names are normal forms, longest first, in table order within a length', () => {
  assert.equal(MASECHTA_NAMES.length, 47);
  const tableOrder = MASECHTOT.flatMap((masechta) => [masechta.he, ...masechta.aliases].map(normalizeHebrew));
  for (let k = 0; k < MASECHTA_NAMES.length; k++) {
    const { name } = MASECHTA_NAMES[k];
    assert.match(name, /^[\u05D0-\u05EA ]+$/);
    if (k === 0) continue;
    const before = MASECHTA_NAMES[k - 1].name;
    const sameLength = before.length === name.length;
    assert.ok(before.length > name.length || (sameLength && tableOrder.indexOf(before) < tableOrder.indexOf(name)));
  }
});

test('parseRef reads the documented references', () => {
  const ketubot = slug(ketubotName);
  const bavaMetzia = 'bava-metzia';
  const shabbat157 = `${masechtaBySlug('shabbat').he} ${SHABBAT_157_A.split(' ')[1].replace('.', '')}`;
  const berakhot3 = SHABBAT_THEN_BERAKHOT.split(' ').slice(2).join(' ');
  const cases = [
    [KETUBOT_13, [ketubot, 13, null, 'Ketubot 13', KETUBOT_13_HE, 26]],
    [BM_21A, [bavaMetzia, 21, 'a', 'Bava Metzia 21a', BM_21_HE + AMUD_A_SUFFIX, 42]],
    [BM_21A.replace('.', ':'), [bavaMetzia, 21, 'b', 'Bava Metzia 21b', BM_21_HE + AMUD_B_SUFFIX, 43]],
    [KETUBOT_12_B, [ketubot, 12, 'b', 'Ketubot 12b', KETUBOT_12_B.replace(/ \S+$/, '') + AMUD_B_SUFFIX, 25]],
    [SHABBAT_157_A, ['shabbat', 157, 'a', 'Shabbat 157a', shabbat157 + AMUD_A_SUFFIX, 314]],
    [BERAKHOT_1, null],
    [BERAKHOT_64, ['berakhot', 64, null, 'Berakhot 64', BERAKHOT_64, 128]],
    [BERAKHOT_65, null],
    [SHABBAT_158, null],
    [GLUED, null],
    [SHABBAT_THEN_BERAKHOT, ['berakhot', 3, null, 'Berakhot 3', berakhot3, 6]],
    [TAMID_20, ['tamid', 20, null, 'Tamid 20', TAMID_20, 40]],
  ];
  for (const [query, expected] of cases) assert.deepEqual(parsed(query), expected, query);
});

test('parseRef understands daf words, amud words, prefixes and punctuation around the reference', () => {
  const [dafWord, inDafWord] = [DAF_WORD.trim(), 'ב' + DAF_WORD.trim()];
  const ketubot13 = (amud) => ['ketubot', 13, amud];
  const cases = [
    [`${ketubotName} ${dafWord} ${daf13}`, ketubot13(null)],
    [`${ketubotName} ${inDafWord} ${daf13}`, ketubot13(null)],
    [`${ketubotName} ${daf13} ${AMUD_WORD} ב`, ketubot13('b')],
    [`${ketubotName} ${daf13} ${AMUD_WORD} א.`, ketubot13('a')],
    [`${ketubotName} ${daf13} ${AMUD_ABBREVIATION}${GERSHAYIM}א`, ketubot13('a')],
    [`${ketubotName} ${daf13} ${AMUD_ABBREVIATION}"ב`, ketubot13('b')],
    [`${ketubotName} ${daf13}:`, ketubot13('b')],
    [`${ketubotName} ${daf13}. ${AMUD_ABBREVIATION}${GERSHAYIM}ב`, ketubot13('a')],
    [`(${ketubotName} ${daf13})`, ketubot13(null)],
    [`${ketubotName}, ${daf13};`, ketubot13(null)],
    [`${ketubotName}-${daf13}\u2013`, ketubot13(null)],
    [`ו${ketubotName}\t\n ${daf13}.`, ketubot13('a')],
    [`של${ketubotName} ${daf13}`, ketubot13(null)],
    [`ושל${ketubotName} ${daf13}`, null],
    [`${ketubotName} ${daf13}${GERSHAYIM}`, ketubot13(null)],
    [`${ketubotName} ${DAF_DOT_AMUD}`, ketubot13(null)],
    [`${ketubotName} ${daf13}.${AMUD_ABBREVIATION}`, ketubot13(null)],
    [`${ketubotName} ${daf13}א`, ['ketubot', 14, null]],
    [`${ketubotName} ${toHebrewNumber(13)}${toHebrewNumber(100)}${toHebrewNumber(1)}`, null],
    [`${ketubotName} ${dafWord}`, ['ketubot', fromHebrewNumber(dafWord), null]],
    [`${ketubotName}${daf13}`, null],
    [`x${ketubotName} ${daf13}`, null],
    [`${ketubotName}`, null],
    ['', null],
    [`${SHABBAT_158} ${BERAKHOT_64}`, ['berakhot', 64, null]],
    [`${SHABBAT_158} ${SHABBAT_158.split(' ')[0]} ${toHebrewNumber(2)}`, ['shabbat', 2, null]],
    [NIDDAH_ALIAS, ['niddah', 73, null]],
    [NIDDAH_GERSHAYIM, ['niddah', 73, null]],
    [`${ROSH_HASHANAH_ABBR} ${ROSH_HASHANAH_DAF}`, ['rosh-hashanah', 2, null]],
  ];
  for (const [query, expected] of cases) {
    const found = parseRef(query);
    assert.deepEqual(found && [found.masechta.slug, found.daf, found.amud], expected, query);
  }
});

test('parseRef reaches every tractate by each of its names and quote styles, within its dafim', () => {
  for (const masechta of MASECHTOT) {
    const names = [masechta.he, ...masechta.aliases];
    for (const alias of masechta.aliases.filter((name) => name.includes('"'))) {
      names.push(alias.replace('"', GERSHAYIM), alias.replace('"', GERESH + GERESH), alias.replace('"', '\u201D'));
    }
    for (const name of names) {
      for (const daf of [2, masechta.lastDaf]) {
        const found = parseRef(`${name} ${toHebrewNumber(daf)}`);
        assert.deepEqual(found && [found.masechta.slug, found.daf], [masechta.slug, daf], `${name} ${daf}`);
      }
      for (const daf of [1, masechta.lastDaf + 1]) {
        assert.equal(parseRef(`${name} ${toHebrewNumber(daf)}`), null, `${name} ${daf}`);
      }
    }
  }
});

test('parseRef in strict mode needs a daf word, punctuation or an amud', () => {
  assert.equal(parseRef(KETUBOT_13, true), null);
  assert.equal(parseRef(BM_21A, true)?.sort, 42);
  assert.equal(parseRef(KETUBOT_12_B, true)?.sort, 25);
  assert.equal(parseRef(`${ketubotName} ${DAF_WORD}${daf13}`, true)?.sort, 26);
  assert.equal(parseRef(`${ketubotName} ${DAF_WORD}`, true), null);
});

test('toHebrewNumber writes gematria without the divine name and drops thousands', () => {
  const cases = [
    [0, ''],
    [1000, ''],
    [15, FIFTEEN],
    [16, SIXTEEN],
    [1015, FIFTEEN],
    [115, N115],
    [116, N116],
    [176, N176],
    [270, N270],
    [13, daf13],
  ];
  for (const [number, letters] of cases) assert.equal(toHebrewNumber(number), letters, String(number));

  const letterOf = new Map(GEMATRIA.map(([value, letter]) => [value, letter]));
  for (let hundreds = 100; hundreds <= 900; hundreds += 100) {
    const [tav, rest] = [letterOf.get(400), hundreds % 400];
    const expected = tav.repeat(Math.floor(hundreds / 400)) + (rest ? letterOf.get(rest) : '');
    assert.equal(toHebrewNumber(hundreds), expected, String(hundreds));
  }
});

test('toHebrewNumber and fromHebrewNumber round-trip every number below 1000', () => {
  for (let n = 1; n < 1000; n++) {
    const letters = toHebrewNumber(n);
    assert.equal(fromHebrewNumber(letters), n, String(n));
    assert.equal(fromHebrewNumber(toHebrewNumber(n, true)), n, `${n} with marks`);
    const values = [...letters].map((letter) => fromHebrewNumber(letter));
    if (n % 100 !== 15 && n % 100 !== 16) assert.deepEqual(values, [...values].sort((a, b) => b - a), String(n));
  }
});

test('toHebrewNumber with marks adds a geresh or gershayim', () => {
  assert.equal(toHebrewNumber(1, true), toHebrewNumber(1) + GERESH);
  assert.equal(toHebrewNumber(400, true), toHebrewNumber(400) + GERESH);
  assert.equal(toHebrewNumber(13, true), daf13[0] + GERSHAYIM + daf13[1]);
  assert.equal(toHebrewNumber(15, true), FIFTEEN[0] + GERSHAYIM + FIFTEEN[1]);
  assert.equal(toHebrewNumber(0, true), '');
});

test('fromHebrewNumber sums letters, finals as their base, and refuses anything else', () => {
  const finals = [['\u05DA', 20], ['\u05DD', 40], ['\u05DF', 50], ['\u05E3', 80], ['\u05E5', 90]];
  for (const [final, value] of finals) assert.equal(fromHebrewNumber(final), value);
  assert.equal(fromHebrewNumber(FIFTEEN), 15);
  assert.equal(fromHebrewNumber(toHebrewNumber(10) + toHebrewNumber(5)), 15);
  assert.equal(fromHebrewNumber([...FIFTEEN].reverse().join('')), 15);
  assert.equal(fromHebrewNumber(daf13[0] + GERSHAYIM + daf13[1]), 13);
  assert.equal(fromHebrewNumber(`${daf13[0]}"${daf13[1]}'`), 13);
  const refused = ['', ' ', '12', 'abc', `${daf13} `, `${daf13}.`, daf13[0] + '\u05B8' + daf13[1], GERSHAYIM];
  for (const text of [...refused, null, undefined]) {
    assert.equal(fromHebrewNumber(text), null, JSON.stringify(text));
  }
});

test('refOf writes the English, Hebrew and sort forms of a reference', () => {
  const ketubot = masechtaBySlug('ketubot');
  assert.deepEqual(refOf(ketubot, 13, null), { ref: 'Ketubot 13', he: KETUBOT_13_HE, sort: 26 });
  assert.deepEqual(refOf(ketubot, 13, 'a'), { ref: 'Ketubot 13a', he: KETUBOT_13_HE + AMUD_A_SUFFIX, sort: 26 });
  assert.deepEqual(refOf(ketubot, 13, 'b'), { ref: 'Ketubot 13b', he: KETUBOT_13_HE + AMUD_B_SUFFIX, sort: 27 });
});

test('dafLabel groups by daf, with the amud taken from the main reference', () => {
  const cases = [
    [{ daf_sort: 26, main_ref: 'Ketubot 13a' }, DAF_13_A_LABEL],
    [{ daf_sort: 27, main_ref: 'Ketubot 13a' }, DAF_13_A_LABEL],
    [{ daf_sort: 26, main_ref: 'Ketubot 13b' }, DAF_WORD + daf13 + AMUD_B_SUFFIX],
    [{ daf_sort: 27, main_ref: 'Ketubot 13' }, DAF_WORD + daf13],
    [{ daf_sort: 26, main_ref: null }, DAF_WORD + daf13],
    [{ daf_sort: 26 }, DAF_WORD + daf13],
    [{ daf_sort: null, main_ref: 'Ketubot 13a' }, GENERAL],
    [{ daf_sort: 0 }, GENERAL],
    [{ daf_sort: 1 }, GENERAL],
    [{}, GENERAL],
  ];
  for (const [row, label] of cases) assert.equal(dafLabel(row), label, JSON.stringify(row));
});
