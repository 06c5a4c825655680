// The import view ("#/import"): an archive file chosen in the open dialog, imported by `import_pack`.
import { pageElement } from '../articleBody.js';
import { invoke, openDialog } from '../bridge.js';
import { importParts } from '../counts.js';
import { errorText } from '../errorText.js';
import { escapeHtml, firstChars } from '../queries.js';

const PACK_FILTER = Object.freeze({ name: 'קובץ מאגר', extensions: ['zarvelon'] });

export async function importView() {
  return (
    '<h1>ייבוא קובץ מאגר</h1>' +
    '<p>קובץ מאגר (קובץ שהסיומת שלו <span class="ltr">zarvelon</span>) מכיל את כל הזרוולות שפורסמו באתר עד יום הורדתו.' +
    ' מורידים אותו באתר במחשב שיש בו רשת, ומעבירים בדיסק-און-קי. הייבוא מוסיף זרוולות ומעדכן אותן,' +
    ' ולא מחזיר את המחשב לאחור: קובץ ישן לא ידרוס מה שכבר חדש יותר.</p>' +
    '<p><button type="button" data-action="import">בחירת קובץ…</button></p>' +
    '<p class="import-msg" role="status" aria-live="polite"></p>'
  );
}

export function importMessage(result) {
  const parts = importParts(result);
  const news = parts.length > 0 ? parts.map(escapeHtml).join(' · ') : 'לא היה בו שום דבר חדש';
  return `<strong>הקובץ יובא.</strong> ${news}. הקובץ מיום ${escapeHtml(firstChars(String(result.created ?? ''), 10))}.`;
}

export async function importFile(message) {
  const picked = await openDialog({ multiple: false, directory: false, filters: [PACK_FILTER] });
  if (picked === null || picked === undefined) return false;
  const path = Array.isArray(picked) ? picked[0] : picked;
  message.textContent = 'מייבא…';
  try {
    const result = await invoke('import_pack', { path });
    message.innerHTML = importMessage(result);
    return true;
  } catch (error) {
    message.innerHTML = `<span class="error">${escapeHtml(errorText(error))}</span>`;
    return false;
  }
}

export const renders = Object.freeze({ importView });

export const actions = Object.freeze({
  import: async (element, page) => {
    if (await importFile(pageElement(page.main, '.import-msg'))) await page.refreshStatus();
  },
});
