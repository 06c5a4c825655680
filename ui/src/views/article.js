// The article view ("#/zarvela/<id>"), its table of contents and its two dialogs.
import { BODY_BUDGET, bodyContainer, pageElement, putInPlace } from '../articleBody.js';
import { invoke } from '../bridge.js';
import { errorText } from '../errorText.js';
import { breakLongWords } from '../longWords.js';
import { enclosedRuns } from '../markupScan.js';
import { plainText } from '../snippets.js';
import { masechtaByEnglish } from '../talmudRefs.js';
import {
  ARTICLE,
  all,
  articleHref,
  articleItem,
  authorLabel,
  downloadMode,
  escapeHtml,
  first,
  formatSize,
  isPresent,
  isWanted,
  isolated,
  isolatedMarkup,
  titleParts,
  typeLabel,
  viewsLabel,
} from '../queries.js';
import { EMAIL_PLACEHOLDER, SEND_ERRORS, emailLooksValid } from './send.js';
import { setWanted } from './wanted.js';

const MISSING_BODY_SQL = 'SELECT 1 AS x FROM articles WHERE id = ? AND body_html IS NULL';
export const WITH_BODY = ARTICLE.replace('a.size,', 'a.size, a.body_html,');
export const BY_ID = ' WHERE a.id = ?';
const SOURCES_SQL = 'SELECT ref, source_text, is_main FROM refs WHERE article_id = ? ORDER BY position';
export const RESPONSES = ' WHERE a.responds_to = ? ORDER BY a.published_at';
const TRAILING_DAF = / [0-9]+[ab]?$/;

// Only bare <h2> and <h3> start tags are listed; headings with attributes stay as they are.
const HEADINGS = Object.freeze([
  { open: '<h2>', close: '</h2>', tag: 'h2', level: 2 },
  { open: '<h3>', close: '</h3>', tag: 'h3', level: 3 },
]);

export function addToc(html) {
  if (!html) return { html: '', toc: [] };
  const toc = [];
  const pieces = [];
  let written = 0;
  for (const { kind, start, end, contentStart, contentEnd } of enclosedRuns(html, HEADINGS)) {
    const id = `s-${toc.length + 1}`;
    const content = html.slice(contentStart, contentEnd);
    toc.push({ id, text: plainText(content), level: kind.level });
    pieces.push(html.slice(written, start), `<${kind.tag} id="${id}">${content}</${kind.tag}>`);
    written = end;
  }
  pieces.push(html.slice(written));
  return { html: pieces.join(''), toc };
}

const closeButton = '<button type="button" class="ghost link-button" data-action="close-dlg" aria-label="סגירה">✕</button>';

export function shareDialog(id) {
  return (
    // novalidate: a blank or malformed address gets the dialog's own message, not the engine's bubble.
    `<dialog class="app-dlg share-dlg" id="share-dlg"><form class="share-form" method="dialog" data-id="${Number(id)}" novalidate>` +
    `<div class="share-head"><h2>שליחה במייל</h2>${closeButton}</div>` +
    '<div class="field"><label for="share-to">לאיזה מייל לשלוח</label>' +
    `<input type="email" id="share-to" name="to" required placeholder="${EMAIL_PLACEHOLDER}"></div>` +
    '<div class="field"><span class="label">מה לשלוח</span><div class="seg" role="radiogroup">' +
    '<label><input type="radio" name="kind" value="full" checked>הזרוולה עצמה</label>' +
    '<label><input type="radio" name="kind" value="link">קישור בלבד</label></div></div>' +
    '<p class="share-msg" role="status" aria-live="polite"></p>' +
    '<button type="submit">שליחה</button></form></dialog>'
  );
}

export function sourceDialog() {
  return (
    '<dialog class="app-dlg source-dlg" id="source-dlg">' +
    `<div class="share-head"><h2 class="source-title">מקור</h2>${closeButton}</div>` +
    // Focusable, so that it takes the focus when the dialog opens and the arrow keys scroll a long text.
    '<div class="source-text" aria-live="polite" tabindex="-1"></div></dialog>'
  );
}

// The message a share's reply leaves in the dialog (markup), and whether the address field is emptied. The
// site's field errors share one line, each isolated: a right-to-left override in one reorders no other.
export function shareOutcome(reply) {
  if (reply?.status === 'queued') return { message: 'אין עכשיו רשת. המייל יישלח בסנכרון הבא.', clear: true };
  if (reply?.status === 'rejected') {
    const errors = reply.errors !== null && typeof reply.errors === 'object' ? Object.values(reply.errors) : [];
    return { message: errors.map(isolated).join(' '), clear: false };
  }
  const answer = reply?.answer;
  const message = answer !== null && typeof answer === 'object' && answer.message ? String(answer.message) : 'נשלח.';
  return { message: escapeHtml(message), clear: true };
}

const checkedValue = (form, name) => {
  for (const element of form.elements) if (element.name === name && element.checked) return element.value;
  return undefined;
};

export async function submitShare(form) {
  const field = form.querySelector('[name="to"]');
  const to = (field?.value ?? '').trim();
  const kind = checkedValue(form, 'kind');
  const message = form.querySelector('.share-msg');
  if (!emailLooksValid(to)) {
    message.textContent = SEND_ERRORS.email;
    return;
  }
  message.textContent = 'שולח…';
  try {
    const reply = await invoke('send', {
      kind: 'share',
      fields: { article: Number(form.getAttribute('data-id')), to, kind },
      files: [],
    });
    const outcome = shareOutcome(reply);
    message.innerHTML = outcome.message;
    if (outcome.clear && field) field.value = '';
  } catch (error) {
    message.textContent = errorText(error);
  }
  breakLongWords(message);
}

export async function showSource(dialog, ref, title) {
  const heading = dialog.querySelector('.source-title');
  const body = dialog.querySelector('.source-text');
  heading.textContent = title;
  breakLongWords(heading);
  body.textContent = 'טוען…';
  if (!dialog.open) dialog.showModal();
  body.focus();
  try {
    const reply = await invoke('source', { ref });
    body.innerHTML = (reply?.text ?? []).map((entry) => `<p>${escapeHtml(entry)}</p>`).join('');
  } catch (error) {
    body.textContent = errorText(error);
  }
  breakLongWords(body);
}

function metaItems(article, mainMasechta) {
  let source = '';
  if (isPresent(article.main_source)) {
    source = mainMasechta
      ? `<a href="#/shas/${escapeHtml(mainMasechta.slug)}">${escapeHtml(article.main_source)}</a>`
      : escapeHtml(article.main_source);
  }
  return [
    escapeHtml(authorLabel(article)),
    isPresent(article.institution) ? escapeHtml(article.institution) : '',
    source,
    article.type !== 'zarvela' && isPresent(article.type) ? escapeHtml(typeLabel(article.type)) : '',
    isPresent(article.date_hebrew) ? escapeHtml(article.date_hebrew) : '',
    article.version > 1 ? `גרסה ${article.version}` : '',
    article.views > 0 ? escapeHtml(viewsLabel(article.views)) : '',
  ].filter((item) => item !== '');
}

// The user has just removed the body from this computer: nothing failed, and the way back is in view.
export const REMOVED_NOTICE = 'הזרוולה הזאת הוסרה מהמחשב. כדי להחזיר אותה לוחצים על "שמור במחשב", או פותחים אותה שוב.';
// The body is on its way: the download may wait behind a sync, so the rest of the article is shown meanwhile.
export const FETCHING_NOTICE = 'הזרוולה יורדת מהאתר…';
// Marks the line shown while a body downloads; its value is the article's id.
const FETCHING = 'data-fetching';

function bodyPart(id, html, { downloadError, removed, fetching }) {
  if (!html && removed) return `<p class="notice">${REMOVED_NOTICE}</p>`;
  if (!html && fetching) return `<p class="notice" role="status" ${FETCHING}="${id}">${FETCHING_NOTICE}</p>`;
  if (!html) {
    const reason = downloadError === null ? '' : ` (${escapeHtml(downloadError.replace(/\.$/, ''))})`;
    return `<p class="notice">הזרוולה הזאת לא במחשב${reason}. היא תיפתח כשתהיה רשת, או אחרי ייבוא של קובץ מאגר חדש.</p>`;
  }
  const { html: withIds, toc } = addToc(html);
  // A table of contents past the budget is no guide, and costs the window more than the body itself.
  if (toc.length > BODY_BUDGET.headings) return bodyContainer(html, { plain: true });
  let nav = '';
  if (toc.length >= 2) {
    nav =
      '<nav class="toc" aria-label="תוכן הזרוולה"><ol>' +
      toc
        .map((entry) => `<li class="${entry.level === 3 ? 'sub' : ''}"><a href="#${entry.id}">${escapeHtml(entry.text)}</a></li>`)
        .join('') +
      '</ol></nav>';
  }
  return nav + bodyContainer(withIds);
}

function mainMasechtaOf(article) {
  if (!isPresent(article.main_ref)) return null;
  return masechtaByEnglish(String(article.main_ref).replace(TRAILING_DAF, '')) ?? null;
}

// What is inside the `article` element, or null when the archive has no such article. How a missing body
// is told: `removed`, the user removed it while the view was on screen; `fetching`, it is being
// downloaded; else it could not be, for `downloadError` (null when no download was tried).
async function articleContent(id, body) {
  // The reads that do not depend on each other go out together.
  const [article, sources, responses, mode, kept] = await Promise.all([
    first(WITH_BODY + BY_ID, id),
    all(SOURCES_SQL, id),
    all(ARTICLE + RESPONSES, id),
    downloadMode(),
    isWanted('article', String(id)),
  ]);
  if (article === null) return null;
  const parent = article.responds_to !== null && article.responds_to !== undefined ? await first(ARTICLE + BY_ID, article.responds_to) : null;
  const topics = article.topics ? JSON.parse(article.topics) : [];
  const hasBody = isPresent(article.body_html);

  // Just removed, the keep button stays: it is the way to bring the body back.
  let keep = '';
  if (mode === 'chosen' && (hasBody || body.removed)) {
    keep = kept
      ? `<button type="button" class="ghost" data-id="${id}" data-action="unkeep">הסר מהמחשב</button>`
      : `<button type="button" class="ghost" data-id="${id}" data-action="keep">שמור במחשב</button>`;
  }

  let head = '<header class="article-head">';
  if (parent) {
    const parentTitle = titleParts(parent.title);
    head +=
      `<p class="responds-to small">הערה על <a href="${articleHref(parent.id)}"${parentTitle.attribute}>` +
      `${isolatedMarkup(parentTitle.markup)}</a></p>`;
  }
  const title = titleParts(article.title);
  head += `<h1${title.attribute}>${title.markup}</h1>`;
  head += `<ul class="meta-list">${metaItems(article, mainMasechtaOf(article)).map((item) => `<li>${item}</li>`).join('')}</ul>`;
  head += '</header>';

  let actions = '<div class="actions article-actions">';
  if (hasBody) actions += '<button type="button" class="ghost" data-action="print">הדפסה</button>';
  actions += keep;
  actions += '<button type="button" class="ghost" data-action="share">שליחה במייל</button>';
  actions += `<a class="button ghost" href="#/send?re=${id}">הערה על הזרוולה</a>`;
  if (!hasBody) actions += `<span class="muted small">${formatSize(article.size)}</span>`;
  actions += '</div>';

  const summary = isPresent(article.summary) ? `<p class="summary">${escapeHtml(article.summary)}</p>` : '';

  let answers = '<section class="responses"><h2>הערות והשגות</h2>';
  if (responses.length > 0) {
    answers = `<section class="responses"><h2>הערות והשגות <span class="muted">(${responses.length})</span></h2>`;
    answers += `<ul class="list">${responses.map((row) => articleItem(row, true)).join('')}</ul>`;
  } else {
    answers += '<p class="muted small">עדיין אין הערות על הזרוולה.</p>';
  }
  answers += '</section>';

  let sourceList = '';
  if (sources.length > 0) {
    sourceList =
      '<section class="app-sources"><h2>מקורות</h2><ul class="sources">' +
      sources
        .map((source) => {
          let item = `<li><span>${escapeHtml(source.source_text)}</span>`;
          if (source.is_main) item += '<span class="muted small"> · המקור המרכזי</span>';
          if (isPresent(source.ref)) {
            item +=
              `<button type="button" class="ghost link-button small" data-action="source" data-ref="${escapeHtml(source.ref)}" ` +
              `data-label="${escapeHtml(source.source_text)}">בספריא</button>`;
          }
          return `${item}</li>`;
        })
        .join('') +
      '</ul></section>';
  }

  let topicList = '';
  if (topics.length > 0) {
    topicList =
      '<section class="app-topics"><h2>נושאים</h2><div class="chips">' +
      topics.map((topic) => `<a class="chip" href="#/topics/${escapeHtml(encodeURIComponent(topic))}">${escapeHtml(topic)}</a>`).join('') +
      '</div></section>';
  }

  return `${head}${actions}${summary}${bodyPart(id, article.body_html, body)}${answers}${sourceList}${topicList}`;
}

// `removed`: the user removed the body while the view was on screen: it is not downloaded again, and the
// view says what happened instead of why the body is missing. Any other missing body is downloaded once
// the view is on screen (`shown`), which shows the rest of the article meanwhile.
export async function articleView(id, { removed = false } = {}) {
  if (!Number.isSafeInteger(id)) return null;
  const fetching = !removed && (await first(MISSING_BODY_SQL, id)) !== null;
  const content = await articleContent(id, { removed, fetching, downloadError: null });
  return content === null ? null : `<article>${content}</article>${shareDialog(id)}${sourceDialog()}`;
}

// The body being downloaded: {id, done}, where done resolves with null or the failure's text. An article
// drawn again while its body is on the way (an automatic sync) waits for the same download.
let downloading = null;

function downloadOnce(id) {
  if (downloading?.id !== id) {
    const done = invoke('download', { ids: [id] }).then(
      () => null,
      (error) => errorText(error),
    );
    downloading = { id, done };
    done.then(() => {
      if (downloading?.done === done) downloading = null;
    });
  }
  return downloading.done;
}

// The article element on screen that still waits for this body, or null once the user has left it.
const waitingArticle = (main, id) => pageElement(main, `[${FETCHING}="${id}"]`)?.closest('article') ?? null;

// Downloads the body of the article on screen that waits for it, then draws that article again in place,
// with the body or the reason it is missing. The dialogs after it are left as they are, with what the
// user typed in them; a view the user has left is not brought back.
async function showWhenDownloaded(id, page) {
  const downloadError = await downloadOnce(id);
  // The status line counts the stored bodies, this one now too, whether or not the user is still here.
  if (downloadError === null) page.refreshStatus();
  if (waitingArticle(page.main, id) === null) return;
  let content;
  try {
    content = await articleContent(id, { removed: false, fetching: false, downloadError });
  } catch (error) {
    // The archive could not be read: the line says so, as a view that fails does.
    const line = pageElement(page.main, `[${FETCHING}="${id}"]`);
    if (line !== null) line.textContent = `שגיאה: ${errorText(error)}`;
    return;
  }
  const article = waitingArticle(page.main, id);
  if (content === null || article === null) return;
  putInPlace(article, content, page.document);
}

// Resolves once a body the view waited for is shown (tests wait for it; the shell does not).
export function shown(main, page) {
  const waiting = pageElement(main, `[${FETCHING}]`);
  return waiting === null ? Promise.resolve() : showWhenDownloaded(Number(waiting.getAttribute(FETCHING)), page);
}

// The article whose body the user removed while it was on screen. As long as it stays there (an automatic
// sync may draw it again) its body is not downloaded again; leaving it, opening another article or keeping
// it again ends that.
let removedOnScreen = null;

export const renders = Object.freeze({
  articleView: (id, { bodyJustRemoved } = {}) => {
    if (bodyJustRemoved === id) removedOnScreen = id;
    else if (removedOnScreen !== id) removedOnScreen = null;
    return articleView(id, { removed: removedOnScreen === id });
  },
});

export function left() {
  removedOnScreen = null;
}

const keepAction = (on) => (element, page) => {
  if (on) removedOnScreen = null;
  return setWanted(page, element, 'article', element.getAttribute('data-id'), on);
};

export const actions = Object.freeze({
  print: async (element, page) => page.print(),
  // Opened with the focus on the address, where a keyboard user types first (a dialog focuses its first
  // control, the close button, by itself).
  share: async (element, page) => {
    const dialog = pageElement(page.main, '#share-dlg');
    dialog?.showModal();
    dialog?.querySelector('#share-to')?.focus();
  },
  'close-dlg': async (element) => element.closest('dialog')?.close(),
  source: (element, page) => {
    const ref = element.getAttribute('data-ref');
    return showSource(pageElement(page.main, '#source-dlg'), ref, element.getAttribute('data-label') ?? ref);
  },
  keep: keepAction(true),
  unkeep: keepAction(false),
});

export const submits = Object.freeze({ 'share-form': submitShare });
