// Texts that hold a count. Hebrew nouns, verbs and pronouns agree with the count: one thing is said in
// the singular ("זרוולה אחת", "היא תגיע"), so that no text reads "1 זרוולות" or "תוצאה אחת ... הן יגיעו".

const countFormat = new Intl.NumberFormat('he-IL');

// The status line's text for an empty archive.
export const NO_ARTICLES = 'אין זרוולות במחשב';

// "זרוולה אחת", "5 זרוולות".
export function articleCount(n) {
  return n === 1 ? 'זרוולה אחת' : `${n} זרוולות`;
}

// How many of the archive's articles have their text on this computer: "3 מתוך 5 זרוולות".
export function storedOfTotal(d, n) {
  return `${d} מתוך ${articleCount(n)}`;
}

// The search's count line, before the part about a reference.
export function resultCount(total) {
  if (total === 0) return 'לא נמצאו תוצאות';
  return total === 1 ? 'תוצאה אחת' : `${total} תוצאות`;
}

// The site's hits that have not reached this computer; empty text when there are none.
export function siteMoreText(missing) {
  if (missing <= 0) return '';
  if (missing === 1) return 'באתר יש עוד תוצאה אחת שעוד לא הגיעה למחשב. היא תגיע בסנכרון הבא.';
  return `באתר יש עוד ${missing} תוצאות שעוד לא הגיעו למחשב. הן יגיעו בסנכרון הבא.`;
}

// What the search reads inside, when some article texts are not on this computer (d < n).
export function coverageText(d, n) {
  const rest = 'את השאר הוא מוצא רק לפי כותרת, כותב, ישיבה ומקור.';
  if (d === 0) return 'החיפוש בתוך הטקסט לא כולל אף זרוולה — אף אחת עוד לא במחשב. הוא מוצא זרוולות רק לפי כותרת, כותב, ישיבה ומקור.';
  if (d === 1) return `החיפוש בתוך הטקסט כולל זרוולה אחת מתוך ${n} — זו שבמחשב. ${rest}`;
  return `החיפוש בתוך הטקסט כולל ${d} מתוך ${n} זרוולות — אלה שבמחשב. ${rest}`;
}

// The parts of an import's outcome, each only when its count is not zero.
export function importParts(result) {
  const parts = [];
  const add = (count, one, many) => {
    if (count) parts.push(count === 1 ? one : `${count} ${many}`);
  };
  add(result.added, 'זרוולה חדשה אחת', 'זרוולות חדשות');
  add(result.updated, 'זרוולה אחת עודכנה', 'עודכנו');
  add(result.removed, 'זרוולה אחת הוסרה', 'הוסרו');
  add(result.skipped_older, 'זרוולה אחת כבר חדשה יותר במחשב', 'כבר חדשות יותר במחשב');
  return parts;
}

// The sendings that wait in the outbox: "שליחה אחת ממתינה", "3 שליחות ממתינות".
export function waitingCount(n) {
  return n === 1 ? 'שליחה אחת ממתינה' : `${n} שליחות ממתינות`;
}

// How often an article was read, the count written with the locale's digit grouping: "קריאה אחת",
// "1,234 קריאות".
export function readingCount(n) {
  return n === 1 ? 'קריאה אחת' : `${countFormat.format(n)} קריאות`;
}
