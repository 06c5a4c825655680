// Browse views: home, the tractate grid, one tractate by daf, the topics and one topic.
import { articleCount } from '../counts.js';
import { ARTICLE, all, allUnlessChanged, articleItem, downloadMode, escapeHtml, followButton, formatSize, isWanted } from '../queries.js';
import { MASECHTOT, SEDARIM, dafLabel, masechtaBySlug } from '../talmudRefs.js';
import { follow } from './wanted.js';

const COUNTS_SQL = 'SELECT masechta, count(*) AS n FROM articles WHERE masechta IS NOT NULL GROUP BY masechta';
const NEWEST = ' ORDER BY a.published_at DESC LIMIT 10';
export const BY_MASECHTA = ' WHERE a.masechta = ? ORDER BY a.daf_sort, a.published_at DESC';
const TOPICS_SQL =
  'SELECT t.value AS name, count(*) AS n FROM articles a, json_each(a.topics) t WHERE a.topics IS NOT NULL GROUP BY t.value ORDER BY t.value';
export const BY_TOPIC = ' WHERE EXISTS (SELECT 1 FROM json_each(a.topics) t WHERE t.value = ?) ORDER BY a.published_at DESC';

const list = (rows, showSource) => `<ul class="list">${rows.map((row) => articleItem(row, showSource)).join('')}</ul>`;
const totalSize = (rows) => rows.reduce((sum, row) => sum + (Number(row.size) || 0), 0);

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

export async function masechtaView(slug) {
  const row = masechtaBySlug(slug);
  if (!row) return null;
  const [articles, mode, followed] = await Promise.all([all(ARTICLE + BY_MASECHTA, slug), downloadMode(), isWanted('masechta', slug)]);

  let follow = '';
  if (articles.length > 0 && mode === 'chosen') {
    const name = escapeHtml(row.he);
    const text = followed
      ? `הפסק לעקוב אחרי מסכת ${name}`
      : `עקוב והורד את כל מסכת ${name} (${articleCount(articles.length)}, ${formatSize(totalSize(articles))})`;
    follow = followLine('masechta', slug, followed, text);
  }

  const count = articles.length > 0 ? articleCount(articles.length) : 'אין זרוולות במחשב';
  const groups = groupByDaf(articles)
    .map((group) => `<section class="daf"><h2>${escapeHtml(group.label)}</h2>${list(group.items, false)}</section>`)
    .join('');
  return (
    `<h1>מסכת ${escapeHtml(row.he)}</h1>` +
    `<p class="muted">סדר ${escapeHtml(row.seder)} · ${count}</p>` +
    follow +
    groups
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
  const [articles, mode, followed] = await Promise.all([all(ARTICLE + BY_TOPIC, name), downloadMode(), isWanted('topic', name)]);
  if (articles.length === 0) return null;

  let follow = '';
  if (mode === 'chosen') {
    const text = followed
      ? 'הפסק לעקוב אחרי הנושא'
      : `עקוב והורד את כל הנושא (${articleCount(articles.length)}, ${formatSize(totalSize(articles))})`;
    follow = followLine('topic', name, followed, text);
  }

  const count = articleCount(articles.length);
  const search = `#/search?${new URLSearchParams({ q: name })}`;
  return (
    '<p class="small"><a class="muted" href="#/topics">כל הנושאים</a></p>' +
    `<h1>${escapeHtml(name)}</h1>` +
    `<p class="muted">${count} · <a href="${escapeHtml(search)}">חיפוש המילים בתוך הזרוולות</a></p>` +
    follow +
    list(articles, true)
  );
}

export const renders = Object.freeze({ homeView, shasView, masechtaView, topicsView, topicView });

export const actions = Object.freeze({ follow });
