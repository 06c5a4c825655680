// A long list is drawn in slices. A view's markup holds the list's first rows and, after them, a marker
// that names the list; once the view is on screen the list's ids are read, and the rest is drawn a slice
// at a time, each slice in a task of its own with a frame painted before the next, so the page answers
// the reader all the while. Up to DRAWN_UNASKED rows are drawn on their own (a tractate or topic as the archive holds them
// is whole within a moment: End, Tab and the find bar reach all of it); past that, a slice is drawn only
// as the reader nears the end of what is drawn, so what the list holds grows with how far the reader has
// gone, never with the length of the list alone.
import { breakLongWords } from './longWords.js';
import { escapeHtml } from './renderers.js';

// Rows in the view's own markup: more than a screen holds at any width or zoom.
export const FIRST_SLICE = 50;
// Rows of the first later slice. Each one after is sized to be drawn and laid out in about SLICE_MS, by
// the time the one before took: a busy or slow machine draws smaller slices, a quick one larger.
export const SLICE = 100;
export const SLICE_MS = 50;
export const MIN_SLICE = 10;
export const MAX_SLICE = 500;
// Rows a list is drawn to before it waits for the reader to come near its end.
export const DRAWN_UNASKED = 1_000;
// How near the end of the drawn rows the reader comes before the next slice is drawn: three screens.
export const NEAR_END_MARGIN = '0px 0px 300% 0px';

const REST = 'data-rest';
const KEY = 'data-key';
const DRAWN = 'data-drawn';
export const REST_SELECTOR = `[${REST}]`;

// The marker after a list's first rows: how to read and draw the rest (`kind`, a name the view module
// knows, and `key`, the tractate or topic), and the ids of the rows drawn already.
export function restMarker(kind, key, drawnIds) {
  return `<div ${REST}="${kind}" ${KEY}="${escapeHtml(key)}" ${DRAWN}="${drawnIds.map(Number).join(',')}"></div>`;
}

// Writes `markup` next to `target` (where: "before" it, or "append" inside it at the end), as the view's
// own markup is written: long runs of text given their break points first.
export function placeMarkup(target, where, markup, doc) {
  const template = doc.createElement('template');
  template.innerHTML = markup;
  breakLongWords(template.content, doc);
  if (where === 'before') target.before(template.content);
  else target.append(template.content);
}

// The rows of the next slice, after one of `size` rows took `ms` to draw and lay out: never more than
// twice nor less than a quarter of the last, so one odd measure does not swing it.
export function nextSliceSize(size, ms) {
  const fitting = ms > 0 ? Math.round((size * SLICE_MS) / ms) : MAX_SLICE;
  const least = Math.max(MIN_SLICE, Math.floor(size / 4));
  const most = Math.min(MAX_SLICE, size * 2);
  return Math.min(most, Math.max(least, fitting));
}

// Rows in the order of `ids`; an id without a row (removed in the meantime) is left out.
export function inIdOrder(ids, rows) {
  const byId = new Map(rows.map((row) => [row.id, row]));
  return ids.flatMap((id) => (byId.has(id) ? [byId.get(id)] : []));
}

// Draws the rest of the list that `rest` marks. `kinds` maps the marker's kind to {list, read, draw}:
// list(key) gives the ids of the whole list in order, read(ids) the rows of those ids in that order, and
// draw(rows, rest) writes them. The rest is every id of the list not drawn already, in list order: an
// article that came or went since the first rows were read is neither drawn twice nor lost.
// `env` gives the window's part: nextFrame() settles once a frame is painted and input has had its turn;
// nearEnd(element, onChange) calls onChange(true or false) whenever the reader comes near the element or
// leaves it, until the function it returns is called; now() is the time in ms, and layOut() lays out what
// was drawn (so its time counts).
//
// The slicer's `drawn` () is how many rows of the rest are drawn; `drawUntil` (count) draws at least that
// many whatever the reader does, and resolves with true once they are (false when the list stops first).
// `stop` () ends it: nothing more is written (a newer render owns the view).
export function drawRest(rest, kinds, env) {
  const kind = Object.hasOwn(kinds, rest.getAttribute(REST)) ? kinds[rest.getAttribute(REST)] : null;
  const key = rest.getAttribute(KEY) ?? '';
  const drawnIds = new Set((rest.getAttribute(DRAWN) ?? '').split(',').filter((id) => id !== '').map(Number));
  let ids = null; // the rest's, once read
  let next = 0;
  let size = SLICE;
  let near = false;
  let target = 0;
  let ended = false;
  let wake = null;
  const waiting = [];

  const end = () => {
    ended = true;
    unwatch();
    for (const { resolve } of waiting.splice(0)) resolve(false);
    wake?.();
  };
  const settleWaiting = () => {
    for (let index = waiting.length - 1; index >= 0; index--) {
      if (next >= Math.min(waiting[index].count, ids?.length ?? Infinity)) waiting.splice(index, 1)[0].resolve(true);
    }
  };
  const wanted = () => near || next < target || FIRST_SLICE + next < DRAWN_UNASKED;
  const unwatch = kind
    ? env.nearEnd(rest, (isNear) => {
        near = isNear;
        if (near) wake?.();
      })
    : () => {};

  async function run() {
    let listed;
    try {
      listed = await kind.list(key);
    } catch {
      end(); // the list cannot be read now: it ends with its first rows until the view is rendered again
      return;
    }
    if (ended) return;
    ids = listed.filter((id) => !drawnIds.has(id));
    settleWaiting();
    while (!ended && next < ids.length) {
      if (!wanted()) {
        await new Promise((resolve) => {
          wake = resolve;
        });
        wake = null;
        continue;
      }
      const slice = ids.slice(next, next + size);
      let rows;
      try {
        rows = await kind.read(slice);
      } catch {
        break; // the rows cannot be read now: the list ends here until the view is rendered again
      }
      if (ended) return;
      const started = env.now();
      kind.draw(rows, rest);
      env.layOut();
      size = nextSliceSize(slice.length, env.now() - started);
      next += slice.length;
      if (next >= ids.length) break;
      settleWaiting();
      await env.nextFrame();
    }
    if (ended) return;
    if (next >= ids.length) rest.remove(); // whole
    settleWaiting();
    end();
  }

  if (kind) run();
  else end();

  return {
    drawn: () => next,
    drawUntil(count) {
      const wantedCount = ids === null ? count : Math.min(count, ids.length);
      if (next >= wantedCount) return Promise.resolve(true);
      if (ended) return Promise.resolve(false);
      target = Math.max(target, wantedCount);
      wake?.();
      return new Promise((resolve) => waiting.push({ count: wantedCount, resolve }));
    },
    stop: () => {
      if (!ended) end();
    },
  };
}
