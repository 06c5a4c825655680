// Following a tractate or topic and keeping an article: the wanted rows, and the bodies they stop covering.
import { invoke } from '../bridge.js';
import { all } from '../queries.js';

const NOT_COVERED =
  " AND NOT EXISTS (SELECT 1 FROM wanted w WHERE w.kind = 'article' AND w.value = CAST(a.id AS TEXT)) AND NOT EXISTS (SELECT 1 FROM wanted w WHERE w.kind = 'masechta' AND w.value = a.masechta) AND NOT EXISTS (SELECT 1 FROM wanted w, json_each(a.topics) t WHERE w.kind = 'topic' AND w.value = t.value)";
const FOLLOWED_BY = Object.freeze({
  topic: 'EXISTS (SELECT 1 FROM json_each(a.topics) t WHERE t.value = ?)',
  masechta: 'a.masechta = ?',
});

// The articles of a tractate or topic whose bodies no remaining wanted row still covers.
export function uncoveredSql(kind) {
  return `SELECT a.id FROM articles a WHERE ${FOLLOWED_BY[kind]}${NOT_COVERED}`;
}

// On: a sync at once downloads what is now wanted. Off: the bodies nothing wanted covers any more are removed.
export async function setWanted(page, button, kind, value, on) {
  button.disabled = true;
  await invoke('set_wanted', { kind, value, on });
  if (on) {
    await page.syncNow();
    await page.render();
    return;
  }
  const ids = kind === 'article' ? [Number(value)] : (await all(uncoveredSql(kind), value)).map((row) => row.id);
  await invoke('remove', { ids });
  // The body was just cleared on purpose: the article's view, still on screen, must not download it again.
  await page.render(kind === 'article' ? { bodyJustRemoved: Number(value) } : {});
}

// The "follow" button of a tractate or topic (followButton's markup).
export function follow(element, page) {
  const on = element.getAttribute('data-on') === '1';
  return setWanted(page, element, element.getAttribute('data-kind'), element.getAttribute('data-value'), on);
}
