// The send view ("#/send", "#/send?re=<id>"): a new article or a response, with files from the open dialog.
import { invoke, openDialog } from '../bridge.js';
import { errorText } from '../errorText.js';
import { formsHoldInput } from '../formInput.js';
import { breakLongWords } from '../longWords.js';
import { articleHref, escapeHtml, first, isolatedMarkup, titleParts } from '../queries.js';

export const EMAIL_PLACEHOLDER = 'name@example.com';
const ANSWERED_SQL = 'SELECT id, title FROM articles WHERE id = ?';
const ERROR_SLOTS = ['file', 'email', 'consent'];
export const SEND_ERRORS = Object.freeze({
  file: 'חסר קובץ. בחר את קובץ הזרוולה.',
  email: 'המייל לא נראה תקין. בדוק אותו ונסה שוב.',
  consent: 'צריך לסמן שאתה הכותב ושמותר לפרסם.',
});
// Characters other than blanks and "@", an "@", characters other than blanks and "@" with a "." that is
// neither their first nor their last. In two steps, each read once: as one pattern, the part after the
// "@" was read again from every "." it held.
const EMAIL_PARTS = /^[^\s@]+@([^\s@]+)$/;
// The address check of the send form and of the share dialog.
export function emailLooksValid(text) {
  const domain = EMAIL_PARTS.exec(text)?.[1];
  return domain !== undefined && domain.slice(1, -1).includes('.');
}
const FILE_FILTER = Object.freeze({ name: 'זרוולה', extensions: ['doc', 'docx', 'pdf', 'jpg', 'jpeg', 'png', 'heic'] });

// The files chosen in the form on screen; every render of the form starts without any.
let chosen = [];

export function chosenFiles() {
  return chosen;
}

const nounFor = (response) => (response ? 'ההערה' : 'הזרוולה');

export async function sendView(params) {
  chosen = [];
  const answered = Number(params.get('re'));
  const article = Number.isSafeInteger(answered) && answered !== 0 ? await first(ANSWERED_SQL, answered) : null;
  const n = nounFor(article !== null);

  let markup = `<h1>${article ? 'הערה על זרוולה' : 'שליחת זרוולה או מאמר'}</h1>`;
  if (article) {
    const title = titleParts(article.title);
    markup += `<p class="notice">על: <a href="${articleHref(article.id)}"${title.attribute}>${isolatedMarkup(title.markup)}</a></p>`;
  }
  markup +=
    // novalidate: the engine's own checks of the e-mail field would stop the submission before the form's
    // messages could show.
    `<form class="submit app-send" data-re="${article ? Number(article.id) : ''}" novalidate>` +
    '<div class="field"><span class="label">הקובץ</span><p style="margin:0">' +
    '<button type="button" class="ghost" data-action="pick-files">בחירת קובץ…</button> ' +
    '<span class="files muted small">Word, \u200FPDF או צילום, עד 25MB</span></p>' +
    '<span class="err" data-for="file"></span></div>' +
    '<div class="field"><label for="email">המייל שלך</label>' +
    `<input type="email" id="email" name="email" autocomplete="off" placeholder="${EMAIL_PLACEHOLDER}">` +
    `<span class="muted small">אליו יגיע הקישור לאישור, והודעה כש${n} מתפרסמת. הוא לא מוצג באתר.</span>` +
    '<span class="err" data-for="email"></span></div>' +
    '<div class="field"><span class="label">איך להציג</span><div class="seg" role="radiogroup">' +
    '<label><input type="radio" name="display" value="name" checked>בשמי</label>' +
    '<label><input type="radio" name="display" value="anon">בעילום שם</label></div></div>' +
    '<div class="field"><label for="name">שם (לא חובה)</label><input type="text" id="name" name="name"></div>' +
    '<div class="field"><label for="inst">ישיבה או כולל (לא חובה)</label><input type="text" id="inst" name="inst"></div>' +
    `<label class="check"><input type="checkbox" name="show_email" value="yes"> להציג את המייל שלי ליד ${n}, לתגובות</label>` +
    `<label class="check"><input type="checkbox" name="consent" value="yes"> אני הכותב, ומותר לפרסם את ${n} במאגר</label>` +
    '<span class="err" data-for="consent"></span>' +
    '<p class="send-msg" role="status" aria-live="polite"></p>' +
    '<button type="submit">שליחה</button>' +
    `<p class="muted small">אין רשת? ${n} תישמר במחשב ותישלח בסנכרון הבא. עד אז המייל והקובץ שמורים כאן, ונמחקים אחרי השליחה.</p>` +
    '</form>';
  return markup;
}

export const fileName = (path) => String(path).split(/[/\\]/).pop();

export async function pickFiles(form) {
  const picked = await openDialog({ multiple: true, filters: [FILE_FILTER] });
  if (picked === null || picked === undefined) return;
  chosen = Array.isArray(picked) ? [...picked] : [picked];
  const files = form.querySelector('.files');
  if (files) files.textContent = chosen.map(fileName).join(', ');
}

// The form's successful controls, as the browser would submit them (no file inputs in this form).
export function formEntries(form) {
  const entries = [];
  for (const element of form.elements) {
    if (!element.name || element.disabled) continue;
    if (element.type === 'checkbox' || element.type === 'radio') {
      if (element.checked) entries.push([element.name, element.value]);
    } else if (element.type !== 'submit' && element.type !== 'button' && element.type !== 'reset') {
      entries.push([element.name, element.value]);
    }
  }
  return entries;
}

export function sendFields(entries, re) {
  const fields = {};
  for (const [name, value] of entries) {
    if (typeof value !== 'string') continue;
    const trimmed = value.trim();
    if (trimmed !== '') fields[name] = trimmed;
  }
  if (re) fields.re = re;
  return fields;
}

export function sendErrors(fields, files) {
  const errors = {};
  if (files.length === 0) errors.file = SEND_ERRORS.file;
  if (!emailLooksValid(fields.email ?? '')) errors.email = SEND_ERRORS.email;
  if (fields.consent !== 'yes') errors.consent = SEND_ERRORS.consent;
  return errors;
}

export function showErrors(form, errors) {
  const messages = errors !== null && typeof errors === 'object' && !Array.isArray(errors) ? errors : {};
  for (const slot of form.querySelectorAll('.err')) {
    const name = slot.getAttribute('data-for');
    const message = ERROR_SLOTS.includes(name) && Object.hasOwn(messages, name) ? messages[name] : '';
    slot.textContent = message === null || message === undefined ? '' : String(message);
  }
  breakLongWords(form); // the site's messages
}

// The message line after a reply that was not a rejection.
export function sentMessage(reply, noun) {
  if (reply?.status === 'queued') return `<strong>${noun} נשמרה במחשב.</strong> אין עכשיו רשת; היא תישלח בסנכרון הבא.`;
  const answer = reply?.answer;
  if (answer !== null && typeof answer === 'object' && answer.sent === 'review') {
    return `<strong>${noun} התקבלה.</strong> המייל שלך כבר מאושר, אז היא עברה ישר לבדיקה.`;
  }
  return `<strong>${noun} התקבלה.</strong> שלחנו מייל עם קישור לאישור. אחרי שתלחץ עליו, היא תעבור לבדיקה.`;
}

export async function submitSend(form) {
  const fields = sendFields(formEntries(form), form.getAttribute('data-re') ?? '');
  const errors = sendErrors(fields, chosen);
  showErrors(form, errors);
  if (Object.keys(errors).length > 0) return;

  const button = form.querySelector('button[type="submit"]');
  const message = form.querySelector('.send-msg');
  if (button) button.disabled = true;
  message.textContent = 'שולח…';
  const noun = nounFor(Object.hasOwn(fields, 're'));
  try {
    const reply = await invoke('send', { kind: 'submit', fields, files: chosen });
    if (reply?.status === 'rejected') {
      showErrors(form, reply.errors);
      message.textContent = '';
    } else {
      form.reset();
      chosen = [];
      const files = form.querySelector('.files');
      if (files) files.textContent = '';
      message.innerHTML = sentMessage(reply, noun);
    }
  } catch (error) {
    message.innerHTML = `<span class="error">${escapeHtml(errorText(error))}</span>`;
  } finally {
    if (button) button.disabled = false;
  }
}

export const renders = Object.freeze({ sendView });

export const actions = Object.freeze({
  'pick-files': (element) => pickFiles(element.closest('form')),
});

export const submits = Object.freeze({ 'app-send': submitSend });

// Files chosen are forgotten with the form they were chosen in.
export function left() {
  chosen = [];
}

// Files chosen are input too, though no form field holds them.
export function holdsInput(main, options) {
  return chosen.length > 0 || formsHoldInput(main, options);
}
