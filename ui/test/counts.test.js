import { test } from 'node:test';
import assert from 'node:assert/strict';

import { articleCount, coverageText, importParts, readingCount, resultCount, siteMoreText, storedOfTotal, waitingCount } from '../src/counts.js';

// Every count text for the counts the page can show it with: one in the singular, throughout.
test('count texts agree with their count', () => {
  const cases = [
    [articleCount, [1], 'זרוולה אחת'],
    [articleCount, [2], '2 זרוולות'],
    [articleCount, [38], '38 זרוולות'],

    [storedOfTotal, [0, 0], '0 מתוך 0 זרוולות'],
    [storedOfTotal, [0, 1], '0 מתוך זרוולה אחת'],
    [storedOfTotal, [1, 1], '1 מתוך זרוולה אחת'],
    [storedOfTotal, [1, 2], '1 מתוך 2 זרוולות'],
    [storedOfTotal, [120, 500], '120 מתוך 500 זרוולות'],

    [waitingCount, [1], 'שליחה אחת ממתינה'],
    [waitingCount, [2], '2 שליחות ממתינות'],
    [readingCount, [1], 'קריאה אחת'],
    [readingCount, [2], '2 קריאות'],
    [readingCount, [1234], '1,234 קריאות'],

    [resultCount, [0], 'לא נמצאו תוצאות'],
    [resultCount, [1], 'תוצאה אחת'],
    [resultCount, [2], '2 תוצאות'],
    [resultCount, [700], '700 תוצאות'],

    [siteMoreText, [0], ''],
    [siteMoreText, [1], 'באתר יש עוד תוצאה אחת שעוד לא הגיעה למחשב. היא תגיע בסנכרון הבא.'],
    [siteMoreText, [2], 'באתר יש עוד 2 תוצאות שעוד לא הגיעו למחשב. הן יגיעו בסנכרון הבא.'],
    [siteMoreText, [17], 'באתר יש עוד 17 תוצאות שעוד לא הגיעו למחשב. הן יגיעו בסנכרון הבא.'],

    [coverageText, [0, 1], 'החיפוש בתוך הטקסט לא כולל אף זרוולה — אף אחת עוד לא במחשב. הוא מוצא זרוולות רק לפי כותרת, כותב, ישיבה ומקור.'],
    [coverageText, [0, 30], 'החיפוש בתוך הטקסט לא כולל אף זרוולה — אף אחת עוד לא במחשב. הוא מוצא זרוולות רק לפי כותרת, כותב, ישיבה ומקור.'],
    [coverageText, [1, 2], 'החיפוש בתוך הטקסט כולל זרוולה אחת מתוך 2 — זו שבמחשב. את השאר הוא מוצא רק לפי כותרת, כותב, ישיבה ומקור.'],
    [coverageText, [1, 30], 'החיפוש בתוך הטקסט כולל זרוולה אחת מתוך 30 — זו שבמחשב. את השאר הוא מוצא רק לפי כותרת, כותב, ישיבה ומקור.'],
    [coverageText, [2, 3], 'החיפוש בתוך הטקסט כולל 2 מתוך 3 זרוולות — אלה שבמחשב. את השאר הוא מוצא רק לפי כותרת, כותב, ישיבה ומקור.'],
    [coverageText, [12, 30], 'החיפוש בתוך הטקסט כולל 12 מתוך 30 זרוולות — אלה שבמחשב. את השאר הוא מוצא רק לפי כותרת, כותב, ישיבה ומקור.'],
  ];
  for (const [fn, args, text] of cases) assert.equal(fn(...args), text, `${fn.name}(${args})`);
});

test('an import\'s counts: each part in the singular for one, left out for none', () => {
  const result = (count) => ({ added: count, updated: count, removed: count, skipped_older: count, bodies: 9 });
  assert.deepEqual(importParts(result(0)), []);
  assert.deepEqual(importParts(result(1)), ['זרוולה חדשה אחת', 'זרוולה אחת עודכנה', 'זרוולה אחת הוסרה', 'זרוולה אחת כבר חדשה יותר במחשב']);
  assert.deepEqual(importParts(result(2)), ['2 זרוולות חדשות', '2 עודכנו', '2 הוסרו', '2 כבר חדשות יותר במחשב']);
  assert.deepEqual(importParts(result(1500)), ['1500 זרוולות חדשות', '1500 עודכנו', '1500 הוסרו', '1500 כבר חדשות יותר במחשב']);
  assert.deepEqual(importParts({ added: 0, updated: 1, removed: 0, skipped_older: 3 }), ['זרוולה אחת עודכנה', '3 כבר חדשות יותר במחשב']);
});
