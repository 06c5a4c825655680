// Browse views: home, the tractate grid, one tractate by daf, the topics and one topic.
import { articleCount } from '../counts.js';
import { placeholders } from '../localSearch.js';
import { ARTICLE, all, allUnlessChanged, articleItem, downloadMode, escapeHtml, followButton, formatSize, isWanted } from '../queries.js';
import { FIRST_SLICE, inIdOrder, placeMarkup, restMarker } from '../slices.js';
import { MASECHTOT, SEDARIM, dafLabel, masechtaBySlug } from '../talmudRefs.js';
import { follow } from './wanted.js';

const COUNTS_SQL = 'SELECT masechta, count(*) AS n FROM articles WHERE masechta IS NOT NULL GROUP BY masechta';
const NEWEST = ' ORDER BY a.published_at DESC LIMIT 10';
export const BY_MASECHTA = ' WHERE a.masechta = ? ORDER BY a.daf_sort, a.published_at DESC';
const TOPICS_SQL =
  'SELECT t.value AS name, count(*) AS n FROM articles a, json_each(a.topics) t WHERE a.topics IS NOT NULL GROUP BY t.value ORDER BY t.value';
export const BY_TOPIC = ' WHERE EXISTS (SELECT 1 FROM json_each(a.topics) t WHERE t.value = ?) ORDER BY a.published_at DESC';
// A tractate's or topic's list is read as its ids (and sizes, for the follow button) in list order; the
// rows themselves are read a slice at a time, by id.
export const LISTED = 'SELECT a.id, a.size FROM articles a';
export const BY_IDS = ' WHERE a.id IN (';

const items = (rows, showSource) => rows.map((row) => articleItem(row, showSource)).join('');
const list = (rows, showSource) => `<ul class="list">${items(rows, showSource)}</ul>`;
const totalSize = (rows) => rows.reduce((sum, row) => sum + (Number(row.size) || 0), 0);

// The article rows of `ids`, in that order.
export async function articlesById(ids) {
  if (ids.length === 0) return [];
  return inIdOrder(ids, await all(`${ARTICLE}${BY_IDS}${placeholders(ids.length)})`, ...ids));
}

// A long list in the view's markup: its first rows, read now, and the ids of the rest for the slices.
async function firstSliceOf(listed) {
  const ids = listed.map((row) => row.id);
  return { rows: await articlesById(ids.slice(0, FIRST_SLICE)), rest: ids.slice(FIRST_SLICE) };
}

export async function masechtaCounts() {
  const counts = new Map();
  for (const row of await all(COUNTS_SQL)) counts.set(row.masechta, row.n);
  return counts;
}

export async function shasGrid() {
  return shasGridMarkup(await masechtaCounts());
}

function shasGridMarkup(counts) {
  const sedarim = SEDARIM.map((seder) => {
    const rows = MASECHTOT.filter((row) => row.seder === seder);
    if (rows.length === 0) return '';
    const items = rows.map((row) => {
      const n = counts.get(row.slug) ?? 0;
      return (
        `<li><a href="#/shas/${escapeHtml(row.slug)}" class="${n === 0 ? 'none' : ''}">` +
        `<span>${escapeHtml(row.he)}</span>${n !== 0 ? `<span class="n">${n}</span>` : ''}</a></li>`
      );
    });
    return `<div class="seder"><h3>סדר ${escapeHtml(seder)}</h3><ul>${items.join('')}</ul></div>`;
  });
  return `<div class="shas">${sedarim.join('')}</div>`;
}

export async function homeView() {
  // Both reads go out together; an archive with no newest article is empty.
  const [newest, counts] = await Promise.all([all(ARTICLE + NEWEST), masechtaCounts()]);
  if (newest.length === 0) {
    return (
      '<section class="section"><h1>ברוכים הבאים</h1>' +
      '<p>עוד אין זרוולות במחשב הזה. אפשר להכניס את כל המאגר מקובץ מאגר — מורידים אותו באתר במחשב שיש בו רשת, ומעבירים בדיסק-און-קי.</p>' +
      '<p><a class="button" href="#/import">ייבוא קובץ מאגר</a></p></section>'
    );
  }
  return (
    `<section class="section"><div class="section-head"><h2>חדש במאגר</h2></div>${list(newest, true)}</section>` +
    `<section class="section"><div class="section-head"><h2>הש"ס</h2></div>${shasGridMarkup(counts)}</section>`
  );
}

export async function shasView() {
  return `<h1>ש"ס</h1>${await shasGrid()}`;
}

// Consecutive articles with one label form a group; a label may head several groups.
export function groupByDaf(articles) {
  const groups = [];
  for (const article of articles) {
    const label = dafLabel(article);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.items.push(article);
    else groups.push({ label, items: [article] });
  }
  return groups;
}

const followLine = (kind, value, followed, text) => `<p>${followButton(kind, value, followed, text)}</p>`;

const dafSection = (group) => `<section class="daf"><h2>${escapeHtml(group.label)}</h2>${list(group.items, false)}</section>`;

// The next slice of a tractate's rows, drawn before its marker: rows that carry on the last group join its
// list, the others open groups of their own.
function drawDafRows(rows, rest) {
  const last = rest.previousElementSibling;
  const lastGroup = last?.matches('section.daf') ? last : null;
  const groups = groupByDaf(rows);
  if (lastGroup && groups.length > 0 && groups[0].label === lastGroup.querySelector('h2').textContent) {
    placeMarkup(lastGroup.querySelector('ul.list'), 'append', items(groups.shift().items, false), rest.ownerDocument);
  }
  if (groups.length > 0) placeMarkup(rest, 'before', groups.map(dafSection).join(''), rest.ownerDocument);
}

// The next slice of a topic's rows, at the end of its list (the element before the marker).
function drawListRows(rows, rest) {
  placeMarkup(rest.previousElementSibling, 'append', items(rows, true), rest.ownerDocument);
}

export async function masechtaView(slug) {
  const row = masechtaBySlug(slug);
  if (!row) return null;
  const [listed, mode, followed] = await Promise.all([all(LISTED + BY_MASECHTA, slug), downloadMode(), isWanted('masechta', slug)]);
  const first = await firstSliceOf(listed);

  let follow = '';
  if (listed.length > 0 && mode === 'chosen') {
    const name = escapeHtml(row.he);
    const text = followed
      ? `הפסק לעקוב אחרי מסכת ${name}`
      : `עקוב והורד את כל מסכת ${name} (${articleCount(listed.length)}, ${formatSize(totalSize(listed))})`;
    follow = followLine('masechta', slug, followed, text);
  }

  const count = listed.length > 0 ? articleCount(listed.length) : 'אין זרוולות במחשב';
  return (
    `<h1>מסכת ${escapeHtml(row.he)}</h1>` +
    `<p class="muted">סדר ${escapeHtml(row.seder)} · ${count}</p>` +
    follow +
    groupByDaf(first.rows).map(dafSection).join('') +
    restMarker('daf', first.rest)
  );
}

export async function topicsView() {
  // Every article's topics are read to count them: again only once the archive has changed.
  const topics = await allUnlessChanged(TOPICS_SQL);
  let body;
  if (topics.length > 0) {
    body =
      '<ul class="topic-index">' +
      topics
        .map(
          (topic) =>
            `<li><a href="#/topics/${escapeHtml(encodeURIComponent(topic.name))}"><span>${escapeHtml(topic.name)}</span>` +
            `<span class="n">${topic.n}</span></a></li>`,
        )
        .join('') +
      '</ul>';
  } else {
    body = '<p class="empty">עדיין אין זרוולות מסווגות לפי נושא. אפשר <a href="#/shas">לגלוש לפי הש"ס</a> או לחפש.</p>';
  }
  return '<h1>נושאים</h1><p class="muted">נושאים שחוצים מסכתות. המספר הוא כמה זרוולות יש בכל נושא.</p>' + body;
}

// The topic a route names; null when its escapes are broken ("%E0%A4%A"), which name no topic.
function topicName(encoded) {
  try {
    return decodeURIComponent(encoded ?? '').trim();
  } catch {
    return null;
  }
}

export async function topicView(encoded) {
  const name = topicName(encoded);
  if (!name) return null;
  const [listed, mode, followed] = await Promise.all([all(LISTED + BY_TOPIC, name), downloadMode(), isWanted('topic', name)]);
  if (listed.length === 0) return null;
  const first = await firstSliceOf(listed);

  let follow = '';
  if (mode === 'chosen') {
    const text = followed
      ? 'הפסק לעקוב אחרי הנושא'
      : `עקוב והורד את כל הנושא (${articleCount(listed.length)}, ${formatSize(totalSize(listed))})`;
    follow = followLine('topic', name, followed, text);
  }

  const count = articleCount(listed.length);
  const search = `#/search?${new URLSearchParams({ q: name })}`;
  return (
    '<p class="small"><a class="muted" href="#/topics">כל הנושאים</a></p>' +
    `<h1>${escapeHtml(name)}</h1>` +
    `<p class="muted">${count} · <a href="${escapeHtml(search)}">חיפוש המילים בתוך הזרוולות</a></p>` +
    follow +
    list(first.rows, true) +
    restMarker('list', first.rest)
  );
}

export const renders = Object.freeze({ homeView, shasView, masechtaView, topicsView, topicView });

export const rests = Object.freeze({
  daf: { read: articlesById, draw: drawDafRows },
  list: { read: articlesById, draw: drawListRows },
});

export const actions = Object.freeze({ follow });
