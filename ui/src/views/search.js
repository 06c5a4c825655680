// The search view ("#/search") and the count of the site's further hits.
import { pageElement } from '../articleBody.js';
import { invoke } from '../bridge.js';
import { coverageText, resultCount, siteMoreText } from '../counts.js';
import { PER_PAGE, localSearch, placeholders } from '../localSearch.js';
import { TYPES, all, allUnlessChanged, archiveDb, articleItem, escapeHtml, firstChars, firstUnlessChanged, typeLabel } from '../queries.js';
import { MASECHTOT, masechtaBySlug } from '../talmudRefs.js';

const MAX_QUERY_LENGTH = 200;

const HELP =
  'אפשר לחפש מקור ("כתובות יג", "ב״מ כא."), נושא ("חזקה דמעיקרא") או מילים מתוך הזרוולה. החיפוש מוצא גם צורות עם ו, ה, ב, כ, ל, מ, ש בתחילת המילה, ולא משנה אם יש ניקוד או איזה גרשיים.';

const PRESENT_SQL = 'SELECT DISTINCT masechta FROM articles WHERE masechta IS NOT NULL';
const COUNTS_SQL = 'SELECT count(*) AS n, count(body_html) AS d FROM articles';
export const KNOWN_SQL = 'SELECT id FROM articles WHERE id IN (';

// Query parameters of the route, as the view reads them.
export function searchState(params) {
  const q = firstChars((params.get('q') ?? '').trim(), MAX_QUERY_LENGTH);
  const mParam = params.get('m');
  const m = mParam !== null && masechtaBySlug(mParam) ? mParam : null;
  const typeParam = params.get('type');
  const type = typeParam !== null && TYPES.includes(typeParam) ? typeParam : null;
  const pageNumber = Math.floor(Number(params.get('page')));
  const page = Number.isFinite(pageNumber) && pageNumber >= 1 ? pageNumber : 1;
  return { q, m, type, page };
}

// "#/search?" with q, m, type (and page last), empty values left out, in URL form encoding.
export function searchHref(state, changes = {}) {
  const next = { q: state.q, m: state.m, type: state.type, ...changes };
  const params = new URLSearchParams();
  for (const key of ['q', 'm', 'type', 'page']) {
    const value = next[key];
    if (value !== null && value !== undefined && value !== '') params.append(key, String(value));
  }
  return `#/search?${params}`;
}

const chip = (href, label, on) => `<a class="chip${on ? ' on' : ''}" href="${escapeHtml(href)}">${label}</a>`;

function filtersMarkup(state, present) {
  const set = state.m !== null || state.type !== null;
  const labels = [];
  if (state.m) labels.push(escapeHtml(masechtaBySlug(state.m).he));
  if (state.type) labels.push(escapeHtml(typeLabel(state.type)));
  let inner = '';
  if (present.length > 0) {
    inner +=
      '<div class="chips" aria-label="מסכת">' +
      chip(searchHref(state, { m: null }), 'כל הש"ס', state.m === null) +
      present.map((row) => chip(searchHref(state, { m: row.slug }), escapeHtml(row.he), state.m === row.slug)).join('') +
      '</div>';
  }
  inner +=
    '<div class="chips" aria-label="סוג">' +
    chip(searchHref(state, { type: null }), 'הכל', state.type === null) +
    TYPES.map((type) => chip(searchHref(state, { type }), escapeHtml(typeLabel(type)), state.type === type)).join('') +
    '</div>';
  return (
    `<details class="filters"${set ? ' open' : ''}>` +
    `<summary>סינון${set ? `: ${labels.join(', ')}` : ''}</summary>` +
    `<div class="inner">${inner}</div></details>`
  );
}

export function countLine(total, ref, refHitsOnPage) {
  let text = resultCount(total);
  if (ref && refHitsOnPage > 0) {
    text += total > 1 ? ` · ${refHitsOnPage} מהן על ${escapeHtml(ref.he)}` : ` · על ${escapeHtml(ref.he)}`;
  }
  return `<p class="count">${text}</p>`;
}

function pagerMarkup(state, pages) {
  const previous = state.page > 1 ? `<a href="${escapeHtml(searchHref(state, { page: state.page - 1 }))}">הקודם</a>` : '<span></span>';
  const next = state.page < pages ? `<a href="${escapeHtml(searchHref(state, { page: state.page + 1 }))}">הבא</a>` : '<span></span>';
  return (
    '<nav class="pager" aria-label="עמודים">' +
    previous +
    `<span class="muted small">עמוד ${state.page} מתוך ${pages}</span>` +
    next +
    '</nav>'
  );
}

export async function searchView(params) {
  const state = searchState(params);
  if (state.q === '') return `<h1>חיפוש</h1><p class="muted">${HELP}</p>`;

  // The tractates present and the counts do not depend on the search: they go out with it, and are read
  // again only when the archive has changed.
  const [result, presentRows, countsRow] = await Promise.all([
    localSearch(archiveDb, state.q, { masechta: state.m, type: state.type }, state.page, PER_PAGE),
    allUnlessChanged(PRESENT_SQL),
    firstUnlessChanged(COUNTS_SQL),
  ]);
  const presentSlugs = new Set(presentRows.map((row) => row.masechta));
  const present = MASECHTOT.filter((row) => presentSlugs.has(row.slug));
  const counts = countsRow ?? { n: 0, d: 0 };
  const pages = Math.ceil(result.total / PER_PAGE);
  const refHits = result.hits.filter((hit) => hit.bySource).length;

  let markup = `<h1>חיפוש: ${escapeHtml(state.q)}</h1>`;
  markup += filtersMarkup(state, present);
  markup += countLine(result.total, result.ref, refHits);
  if (counts.d < counts.n) {
    markup += `<p class="muted small">${coverageText(counts.d, counts.n)}</p>`;
  }
  markup += `<p class="muted small site-more" data-q="${escapeHtml(state.q)}"></p>`;
  if (result.hits.length > 0) {
    markup +=
      '<ul class="list">' +
      result.hits
        .map((hit) => articleItem(hit.article, true, hit.snippet))
        .join('') +
      '</ul>';
  }
  if (result.total === 0) {
    let tail = '';
    if (result.ref) {
      const masechta = result.ref.masechta;
      tail = ` או לראות את <a href="#/shas/${escapeHtml(masechta.slug)}">כל הזרוולות על מסכת ${escapeHtml(masechta.he)}</a>.`;
    }
    markup += `<p class="empty">אפשר לנסות מילה אחרת או פחות מילים.${tail}</p>`;
  }
  if (pages > 1) markup += pagerMarkup(state, pages);
  return markup;
}

// How many of the site's hits have not reached this computer; every failure leaves the paragraph empty.
export async function siteMore(element) {
  try {
    const q = element.getAttribute('data-q') ?? '';
    const reply = await invoke('site_search', { q });
    const ids = reply.hits.map((hit) => hit.article.id);
    if (ids.length === 0) return;
    const known = await all(`${KNOWN_SQL}${placeholders(ids.length)})`, ...ids);
    const text = siteMoreText(ids.length - known.length);
    if (text !== '') element.textContent = text;
  } catch {
    // The site's count is a bonus: no network, an error status or an odd reply shows nothing.
  }
}

export const renders = Object.freeze({ searchView });

// The site's count fills in after the view is shown, so it never holds the view back.
export function shown(main) {
  const more = pageElement(main, '.site-more');
  if (more) siteMore(more);
}
