// Browse views: home, the tractate grid, one tractate by daf, the topics and one topic.
import { NO_ARTICLES, articleCount } from '../counts.js';
import { placeholders } from '../localSearch.js';
import {
  ARTICLE,
  all,
  allUnlessChanged,
  articleItem,
  downloadMode,
  escapeHtml,
  first,
  followButton,
  formatSize,
  isWanted,
} from '../queries.js';
import { FIRST_SLICE, inIdOrder, placeMarkup, restMarker } from '../slices.js';
import { MASECHTOT, SEDARIM, dafLabel, masechtaBySlug } from '../talmudRefs.js';
import { follow } from './wanted.js';

const COUNTS_SQL = 'SELECT masechta, count(*) AS n FROM articles WHERE masechta IS NOT NULL GROUP BY masechta';
const IN_MASECHTA = ' WHERE a.masechta = ?';
const DAF_ORDER = ' ORDER BY a.daf_sort, a.published_at DESC';
export const BY_MASECHTA = IN_MASECHTA + DAF_ORDER;
const TOPICS_SQL =
  'SELECT t.value AS name, count(*) AS n FROM articles a, json_each(a.topics) t WHERE a.topics IS NOT NULL GROUP BY t.value ORDER BY t.value';
const WITH_TOPIC = ' WHERE EXISTS (SELECT 1 FROM json_each(a.topics) t WHERE t.value = ?)';
const NEWEST_FIRST = ' ORDER BY a.published_at DESC';
const NEWEST = `${NEWEST_FIRST} LIMIT 10`;
export const BY_TOPIC = WITH_TOPIC + NEWEST_FIRST;
// A tractate's or topic's view reads its count and its first rows only; the rest is drawn in slices
// (slices.js), which read the list's ids once the view is on screen, then its rows a slice at a time, by id.
export const FIRST_ROWS = ` LIMIT ${FIRST_SLICE}`;
export const COUNTED = 'SELECT count(*) AS n FROM articles a';
// The follow button's size: the sum over the list, read only when the button shows it.
export const SIZED = 'SELECT coalesce(sum(a.size), 0) AS size FROM articles a';
export const LISTED = 'SELECT a.id FROM articles a';
export const BY_IDS = ' WHERE a.id IN (';

const items = (rows, showSource) => rows.map((row) => articleItem(row, showSource)).join('');
const list = (rows, showSource) => `<ul class="list">${items(rows, showSource)}</ul>`;

// The article rows of `ids`, in that order.
export async function articlesById(ids) {
  if (ids.length === 0) return [];
  return inIdOrder(ids, await all(`${ARTICLE}${BY_IDS}${placeholders(ids.length)})`, ...ids));
}

// What a tractate's or topic's view reads: its first rows, how many articles it lists, the download mode
// and whether it is followed, and in the mode "chosen" what following it would download.
async function listFacts(where, order, kind, value) {
  const [rows, counted, mode, followed] = await Promise.all([
    all(ARTICLE + where + order + FIRST_ROWS, value),
    first(COUNTED + where, value),
    downloadMode(),
    isWanted(kind, value),
  ]);
  const count = counted?.n ?? 0;
  const size = mode === 'chosen' && !followed && count > 0 ? (await first(SIZED + where, value)).size : 0;
  return { rows, count, chosen: mode === 'chosen', followed, size };
}

// The marker of the rest of a list whose first rows are drawn, when the list holds more.
const restAfter = (kind, key, facts) => (facts.count > facts.rows.length ? restMarker(kind, key, facts.rows.map((row) => row.id)) : '');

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
  const facts = await listFacts(IN_MASECHTA, DAF_ORDER, 'masechta', slug);

  let follow = '';
  if (facts.count > 0 && facts.chosen) {
    const name = escapeHtml(row.he);
    const text = facts.followed
      ? `הפסק לעקוב אחרי מסכת ${name}`
      : `עקוב והורד את כל מסכת ${name} (${articleCount(facts.count)}, ${formatSize(facts.size)})`;
    follow = followLine('masechta', slug, facts.followed, text);
  }

  const count = facts.count > 0 ? articleCount(facts.count) : NO_ARTICLES;
  return (
    `<h1>מסכת ${escapeHtml(row.he)}</h1>` +
    `<p class="muted">סדר ${escapeHtml(row.seder)} · ${count}</p>` +
    follow +
    groupByDaf(facts.rows).map(dafSection).join('') +
    restAfter('daf', slug, facts)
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
  const facts = await listFacts(WITH_TOPIC, NEWEST_FIRST, 'topic', name);
  if (facts.count === 0) return null;

  let follow = '';
  if (facts.chosen) {
    const text = facts.followed
      ? 'הפסק לעקוב אחרי הנושא'
      : `עקוב והורד את כל הנושא (${articleCount(facts.count)}, ${formatSize(facts.size)})`;
    follow = followLine('topic', name, facts.followed, text);
  }

  const count = articleCount(facts.count);
  const search = `#/search?${new URLSearchParams({ q: name })}`;
  return (
    '<p class="small"><a class="muted" href="#/topics">כל הנושאים</a></p>' +
    `<h1>${escapeHtml(name)}</h1>` +
    `<p class="muted">${count} · <a href="${escapeHtml(search)}">חיפוש המילים בתוך הזרוולות</a></p>` +
    follow +
    list(facts.rows, true) +
    restAfter('list', name, facts)
  );
}

export const renders = Object.freeze({ homeView, shasView, masechtaView, topicsView, topicView });

const listedIds = async (sql, value) => (await all(sql, value)).map((row) => row.id);

export const rests = Object.freeze({
  daf: { list: (slug) => listedIds(LISTED + BY_MASECHTA, slug), read: articlesById, draw: drawDafRows },
  list: { list: (name) => listedIds(LISTED + BY_TOPIC, name), read: articlesById, draw: drawListRows },
});

export const actions = Object.freeze({ follow });
