// Hebrew numerals, the tractates of the Talmud and references to their dafim. Pure functions and constant
// tables, no DOM and no commands.
import { FINAL_TO_BASE, QUOTE_MARKS, normalizeHebrew } from './hebrewNormal.js';

// ---------------------------------------------------------------------------------------------------------
// Hebrew numbers

export const GEMATRIA = Object.freeze([
  [400, 'ת'],
  [300, 'ש'],
  [200, 'ר'],
  [100, 'ק'],
  [90, 'צ'],
  [80, 'פ'],
  [70, 'ע'],
  [60, 'ס'],
  [50, 'נ'],
  [40, 'מ'],
  [30, 'ל'],
  [20, 'כ'],
  [10, 'י'],
  [9, 'ט'],
  [8, 'ח'],
  [7, 'ז'],
  [6, 'ו'],
  [5, 'ה'],
  [4, 'ד'],
  [3, 'ג'],
  [2, 'ב'],
  [1, 'א'],
].map(Object.freeze));

const LETTER_VALUE = new Map(GEMATRIA.map(([value, letter]) => [letter, value]));
for (const [final, base] of Object.entries(FINAL_TO_BASE)) LETTER_VALUE.set(final, LETTER_VALUE.get(base));

// 15 and 16 are never written as the letters of the divine name.
const FIFTEEN = 'טו';
const SIXTEEN = 'טז';
const GERESH = '\u05F3';
const GERSHAYIM = '\u05F4';

export function toHebrewNumber(number, marks = false) {
  let rest = number % 1000;
  let letters = '';
  for (const [value, letter] of GEMATRIA) {
    while (rest >= value) {
      if (rest === 15 || rest === 16) {
        letters += rest === 15 ? FIFTEEN : SIXTEEN;
        rest = 0;
        break;
      }
      letters += letter;
      rest -= value;
    }
  }
  if (!marks || letters === '') return letters;
  return letters.length === 1 ? letters + GERESH : letters.slice(0, -1) + GERSHAYIM + letters.slice(-1);
}

const HEBREW_LETTERS = /^[\u05D0-\u05EA]+$/;

export function fromHebrewNumber(text) {
  const letters = String(text ?? '').replace(QUOTE_MARKS, '');
  if (!HEBREW_LETTERS.test(letters)) return null;
  let sum = 0;
  for (const letter of letters) sum += LETTER_VALUE.get(letter);
  return sum;
}

// ---------------------------------------------------------------------------------------------------------
// Tractates

export const SEDARIM = Object.freeze(['זרעים', 'מועד', 'נשים', 'נזיקין', 'קדשים', 'טהרות']);

const row = (slug, he, en, seder, lastDaf, aliases) =>
  Object.freeze({ slug, he, en, seder, lastDaf, aliases: Object.freeze(aliases) });

export const MASECHTOT = Object.freeze([
  row('berakhot', 'ברכות', 'Berakhot', 'זרעים', 64, []),
  row('shabbat', 'שבת', 'Shabbat', 'מועד', 157, []),
  row('eruvin', 'עירובין', 'Eruvin', 'מועד', 105, ['ערובין']),
  row('pesachim', 'פסחים', 'Pesachim', 'מועד', 121, []),
  row('shekalim', 'שקלים', 'Shekalim', 'מועד', 22, []),
  row('yoma', 'יומא', 'Yoma', 'מועד', 88, []),
  row('sukkah', 'סוכה', 'Sukkah', 'מועד', 56, []),
  row('beitzah', 'ביצה', 'Beitzah', 'מועד', 40, []),
  row('rosh-hashanah', 'ראש השנה', 'Rosh Hashanah', 'מועד', 35, ['ר"ה']),
  row('taanit', 'תענית', 'Taanit', 'מועד', 31, []),
  row('megillah', 'מגילה', 'Megillah', 'מועד', 32, []),
  row('moed-katan', 'מועד קטן', 'Moed Katan', 'מועד', 29, ['מו"ק']),
  row('chagigah', 'חגיגה', 'Chagigah', 'מועד', 27, []),
  row('yevamot', 'יבמות', 'Yevamot', 'נשים', 122, []),
  row('ketubot', 'כתובות', 'Ketubot', 'נשים', 112, []),
  row('nedarim', 'נדרים', 'Nedarim', 'נשים', 91, []),
  row('nazir', 'נזיר', 'Nazir', 'נשים', 66, []),
  row('sotah', 'סוטה', 'Sotah', 'נשים', 49, []),
  row('gittin', 'גיטין', 'Gittin', 'נשים', 90, []),
  row('kiddushin', 'קידושין', 'Kiddushin', 'נשים', 82, ['קדושין']),
  row('bava-kamma', 'בבא קמא', 'Bava Kamma', 'נזיקין', 119, ['ב"ק']),
  row('bava-metzia', 'בבא מציעא', 'Bava Metzia', 'נזיקין', 119, ['ב"מ']),
  row('bava-batra', 'בבא בתרא', 'Bava Batra', 'נזיקין', 176, ['ב"ב']),
  row('sanhedrin', 'סנהדרין', 'Sanhedrin', 'נזיקין', 113, []),
  row('makkot', 'מכות', 'Makkot', 'נזיקין', 24, []),
  row('shevuot', 'שבועות', 'Shevuot', 'נזיקין', 49, []),
  row('avodah-zarah', 'עבודה זרה', 'Avodah Zarah', 'נזיקין', 76, ['ע"ז']),
  row('horayot', 'הוריות', 'Horayot', 'נזיקין', 14, []),
  row('zevachim', 'זבחים', 'Zevachim', 'קדשים', 120, []),
  row('menachot', 'מנחות', 'Menachot', 'קדשים', 110, []),
  row('chullin', 'חולין', 'Chullin', 'קדשים', 142, []),
  row('bekhorot', 'בכורות', 'Bekhorot', 'קדשים', 61, []),
  row('arakhin', 'ערכין', 'Arakhin', 'קדשים', 34, []),
  row('temurah', 'תמורה', 'Temurah', 'קדשים', 34, []),
  row('keritot', 'כריתות', 'Keritot', 'קדשים', 28, []),
  row('meilah', 'מעילה', 'Meilah', 'קדשים', 22, []),
  row('tamid', 'תמיד', 'Tamid', 'קדשים', 33, []),
  row('niddah', 'נדה', 'Niddah', 'טהרות', 73, ['נידה']),
]);

const bySlug = new Map(MASECHTOT.map((masechta) => [masechta.slug, masechta]));
const byEnglish = new Map(MASECHTOT.map((masechta) => [masechta.en, masechta]));

export function masechtaBySlug(slug) {
  return bySlug.get(slug) ?? null;
}

export function masechtaByEnglish(en) {
  return byEnglish.get(en) ?? null;
}

// Longest first, so a name wins over a shorter name inside it; the sort is stable, keeping table order.
export const MASECHTA_NAMES = Object.freeze(
  MASECHTOT.flatMap((masechta) =>
    [masechta.he, ...masechta.aliases].map((name) => Object.freeze({ name: normalizeHebrew(name), masechta })),
  ).sort((a, b) => b.name.length - a.name.length),
);

// ---------------------------------------------------------------------------------------------------------
// References

const AMUD_SUFFIX = Object.freeze({
  a: ' ע״א',
  b: ' ע״ב',
});

export function refOf(masechta, daf, amud) {
  return {
    ref: `${masechta.en} ${daf}${amud ?? ''}`,
    he: `${masechta.he} ${toHebrewNumber(daf)}${amud ? AMUD_SUFFIX[amud] : ''}`,
    sort: daf * 2 + (amud === 'b' ? 1 : 0),
  };
}

const REF_PREFIX_LETTERS = 'ובדלמהש';
const DAF_WORDS = ['בדפ ', 'דפ '];
const AMUD_WORD = 'עמוד ';
const AMUD_ABBREVIATION = 'ע';
const AMUD_A = 'א';
const AMUD_B = 'ב';
const REF_PUNCTUATION = /[(),;\-\u2013]/g;

// What may follow a tractate name: daf word, daf letters, "." or ":", amud; then white space, "." or ":".
// Backtracking gives an optional part back when the rest would not fit otherwise.
const DAF_AFTER_NAME = new RegExp(
  `^(${DAF_WORDS.join('|')})?([\\u05D0-\\u05EA]{1,3})([.:])?` +
    `(?:\\s+(?:${AMUD_WORD})?${AMUD_ABBREVIATION}?([${AMUD_A}${AMUD_B}])(?=[\\s.:]))?(?=[\\s.:])`,
);

const namePlaces = new Map(
  MASECHTA_NAMES.map(({ name }) => [name, new RegExp(`(?<= )[${REF_PREFIX_LETTERS}]{0,2}${name} `, 'g')]),
);

function readDaf(masechta, rest, strict) {
  const found = DAF_AFTER_NAME.exec(rest);
  if (!found) return null;
  const [, dafWord, letters, punctuation, amudLetter] = found;
  if (strict && !dafWord && !punctuation && !amudLetter) return null;
  const daf = fromHebrewNumber(letters);
  if (daf < 2 || daf > masechta.lastDaf) return null;
  let amud = null;
  if (punctuation) amud = punctuation === '.' ? 'a' : 'b';
  else if (amudLetter) amud = amudLetter === AMUD_A ? 'a' : 'b';
  return { masechta, daf, amud, ...refOf(masechta, daf, amud) };
}

export function parseRef(query, strict = false) {
  const text = ` ${normalizeHebrew(query).replace(REF_PUNCTUATION, ' ').replace(/\s+/g, ' ')} `;
  for (const { name, masechta } of MASECHTA_NAMES) {
    const place = namePlaces.get(name);
    place.lastIndex = 0;
    for (let found = place.exec(text); found; found = place.exec(text)) {
      const parsed = readDaf(masechta, text.slice(found.index + found[0].length), strict);
      if (parsed) return parsed;
      place.lastIndex = found.index + 1;
    }
  }
  return null;
}

const GENERAL = 'כללי';
const DAF_WORD = 'דף ';

export function dafLabel(article) {
  const sort = article.daf_sort;
  const daf = typeof sort === 'number' && sort !== 0 ? Math.trunc(sort / 2) : 0;
  if (daf === 0) return GENERAL;
  const mainRef = typeof article.main_ref === 'string' ? article.main_ref : '';
  const amud = mainRef.endsWith('a') ? 'a' : mainRef.endsWith('b') ? 'b' : null;
  return DAF_WORD + toHebrewNumber(daf) + (amud ? AMUD_SUFFIX[amud] : '');
}
