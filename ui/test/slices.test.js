import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  DRAWN_UNASKED,
  FIRST_SLICE,
  MAX_SLICE,
  MIN_SLICE,
  SLICE,
  SLICE_MS,
  drawRest,
  inIdOrder,
  nextSliceSize,
  restMarker,
} from '../src/slices.js';
import { parse } from './support/dom.js';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const range = (from, count) => Array.from({ length: count }, (_, index) => from + index);

// A list of FIRST_SLICE rows drawn and `count` rows after them, the rest drawn into a fake DOM. Frames
// are painted when the test says (`paint`), and the reader comes near the list's end or leaves it when the
// test says (`near`). A row takes `rowMs` to lay out: by default as long as keeps a slice at SLICE rows.
// `list` gives the list's ids as the slicer reads them (by default the drawn ones, then the rest).
function listOf(count, { read, list, rowMs = SLICE_MS / SLICE } = {}) {
  let clock = 0;
  let drawnRows = 0;
  const drawn = range(1, FIRST_SLICE);
  const root = parse(`<ul class="list"></ul>${restMarker('rows', 'כתובות', drawn)}`);
  const rest = root.querySelector('[data-rest]');
  const reads = [];
  const frames = [];
  let nearChanged = null;
  let watching = false;
  const kinds = {
    rows: {
      list: async (key) => {
        assert.equal(key, 'כתובות');
        return list ? list() : [...drawn, ...range(FIRST_SLICE + 1, count)];
      },
      read: async (slice) => {
        reads.push(slice);
        return read ? read(slice) : slice.map((id) => ({ id }));
      },
      draw: (rows, marker) => {
        const items = rows.map((row) => `<li class="item">${row.id}</li>`).join('');
        const template = marker.ownerDocument.createElement('template');
        template.innerHTML = items;
        marker.previousElementSibling.append(template.content);
        drawnRows = rows.length;
      },
    },
  };
  const env = {
    nextFrame: () => new Promise((resolve) => frames.push(resolve)),
    nearEnd: (element, onChange) => {
      assert.equal(element, rest);
      nearChanged = onChange;
      watching = true;
      return () => {
        watching = false;
      };
    },
    now: () => clock,
    layOut: () => {
      clock += drawnRows * rowMs;
    },
  };
  const slicer = drawRest(rest, kinds, env);
  return {
    root,
    slicer,
    reads,
    drawnIds: () => root.querySelectorAll('li.item').map((li) => Number(li.textContent)),
    marker: () => root.querySelector('[data-rest]'),
    watching: () => watching,
    // Paints the frames asked for so far, and lets what follows run.
    async paint() {
      for (const resolve of frames.splice(0)) resolve();
      await settle();
    },
    async near(on) {
      nearChanged(on);
      await settle();
    },
    framesAsked: () => frames.length,
  };
}

test('the marker names the list and holds the ids drawn already', () => {
  assert.equal(restMarker('list', 'a"b<', [5, 3, 9]), '<div data-rest="list" data-key="a&quot;b&lt;" data-drawn="5,3,9"></div>');
});

test('the rest is every id of the list not drawn yet, in list order: none twice, none lost', async () => {
  // Since the first rows were read, 1000 came first in the list and 3 went; the rows drawn already, 2 among
  // them, stand elsewhere in it.
  const list = listOf(0, { list: () => [1000, ...range(4, FIRST_SLICE - 3), 2, 70, 1, 71] });
  for (let round = 0; round < 5; round++) await list.paint();
  assert.deepEqual(list.drawnIds(), [1000, 70, 71]);
  assert.equal(list.marker(), null);
});

test('a list whose ids cannot be read ends with its first rows', async () => {
  const list = listOf(SLICE, {
    list: () => {
      throw new Error('disk I/O error');
    },
  });
  const waiting = list.slicer.drawUntil(1);
  await list.paint();
  assert.equal(await waiting, false);
  assert.deepEqual(list.reads, []);
  assert.notEqual(list.marker(), null);
  assert.equal(list.watching(), false);
});

test('the rest is drawn a slice per task with a frame painted between, unasked up to its measure, then as the reader nears its end', async () => {
  const count = DRAWN_UNASKED - FIRST_SLICE + 2 * SLICE + 7;
  const list = listOf(count);
  await settle();
  // One slice, then nothing more until its frame is painted.
  assert.equal(list.reads.length, 1);
  assert.equal(list.framesAsked(), 1);
  assert.deepEqual(list.drawnIds(), range(FIRST_SLICE + 1, SLICE));

  // Unasked: on to DRAWN_UNASKED rows in all, a frame after each slice.
  for (let round = 0; round < 20; round++) await list.paint();
  const unasked = Math.ceil((DRAWN_UNASKED - FIRST_SLICE) / SLICE);
  assert.equal(list.reads.length, unasked);
  assert.ok(list.reads.every((slice) => slice.length === SLICE));
  assert.equal(list.slicer.drawn(), unasked * SLICE);
  assert.ok(FIRST_SLICE + list.slicer.drawn() >= DRAWN_UNASKED);
  assert.notEqual(list.marker(), null);

  // The reader comes near the end: slices follow while near, and the marker goes once the list is whole.
  await list.near(true);
  for (let round = 0; round < 5; round++) await list.paint();
  assert.deepEqual(list.drawnIds(), range(FIRST_SLICE + 1, count));
  assert.deepEqual(list.reads.flat(), range(FIRST_SLICE + 1, count));
  assert.equal(list.marker(), null);
  assert.equal(list.watching(), false);
});

test('the reader leaving the end stops the slices at the next one', async () => {
  const list = listOf(DRAWN_UNASKED + 5 * SLICE);
  for (let round = 0; round < 20; round++) await list.paint();
  const unasked = list.reads.length;
  await list.near(true);
  await list.paint();
  await list.near(false);
  for (let round = 0; round < 5; round++) await list.paint();
  assert.ok(list.reads.length <= unasked + 2, `${list.reads.length} reads`);
  assert.notEqual(list.marker(), null);
});

test('drawUntil draws past what is drawn unasked, and says whether the rows came', async () => {
  const list = listOf(DRAWN_UNASKED + 3 * SLICE);
  const wanted = DRAWN_UNASKED + SLICE + 1;
  let reached = null;
  list.slicer.drawUntil(wanted).then((value) => {
    reached = value;
  });
  for (let round = 0; round < 20 && reached === null; round++) await list.paint();
  assert.equal(reached, true);
  assert.ok(list.slicer.drawn() >= wanted);
  // Rows already drawn: at once. More rows than the list has: as many as there are.
  assert.equal(await list.slicer.drawUntil(1), true);
  const all = list.slicer.drawUntil(Number.MAX_SAFE_INTEGER);
  for (let round = 0; round < 20; round++) await list.paint();
  assert.equal(await all, true);
  assert.equal(list.marker(), null);
});

test('once stopped (a newer render owns the view), a slice that comes back writes nothing and waiters hear false', async () => {
  let answer;
  const held = new Promise((resolve) => {
    answer = resolve;
  });
  const list = listOf(3 * SLICE, { read: () => held });
  await settle();
  const waiting = list.slicer.drawUntil(2 * SLICE);
  list.slicer.stop();
  answer([{ id: FIRST_SLICE + 1 }]);
  await settle();
  assert.equal(await waiting, false);
  assert.deepEqual(list.drawnIds(), []);
  assert.equal(list.framesAsked(), 0);
  assert.equal(list.watching(), false);
  assert.equal(await list.slicer.drawUntil(1), false);
});

test('a slice that cannot be read ends the drawing where it is', async () => {
  let reads = 0;
  const list = listOf(3 * SLICE, {
    read: (slice) => {
      reads++;
      if (reads === 2) throw new Error('disk I/O error');
      return slice.map((id) => ({ id }));
    },
  });
  const waiting = list.slicer.drawUntil(3 * SLICE);
  for (let round = 0; round < 5; round++) await list.paint();
  assert.equal(await waiting, false);
  assert.equal(list.drawnIds().length, SLICE);
  assert.notEqual(list.marker(), null);
  assert.equal(list.watching(), false);
});

test('each slice is sized by how long the one before took to lay out, within bounds', () => {
  const cases = [
    // [rows, ms, next]
    [100, SLICE_MS, 100],
    [100, SLICE_MS * 2, 50],
    [100, SLICE_MS / 2, 200],
    [100, SLICE_MS * 100, 25], // a quarter at most down
    [100, 1, 200], // twice at most up
    [400, 1, MAX_SLICE],
    [12, SLICE_MS * 10, MIN_SLICE],
    [100, 0, 200], // too quick to measure
  ];
  for (const [rows, ms, next] of cases) assert.equal(nextSliceSize(rows, ms), next, `${rows} rows in ${ms} ms`);
});

test('a machine that lays rows out slowly draws smaller slices, a quick one larger', async () => {
  const slow = listOf(DRAWN_UNASKED, { rowMs: (4 * SLICE_MS) / SLICE });
  for (let round = 0; round < 4; round++) await slow.paint();
  assert.deepEqual(slow.reads.slice(0, 3).map((slice) => slice.length), [SLICE, SLICE / 4, SLICE / 4]);
  const quick = listOf(DRAWN_UNASKED, { rowMs: SLICE_MS / SLICE / 4 });
  for (let round = 0; round < 4; round++) await quick.paint();
  assert.deepEqual(quick.reads.slice(0, 3).map((slice) => slice.length), [SLICE, 2 * SLICE, 4 * SLICE]);
});

test('rows come back in the order of their ids; an id without a row is left out', () => {
  const rows = [{ id: 3, t: 'c' }, { id: 1, t: 'a' }, { id: 7, t: 'g' }];
  assert.deepEqual(inIdOrder([7, 2, 1, 3], rows).map((row) => row.t), ['g', 'a', 'c']);
  assert.deepEqual(inIdOrder([], rows), []);
});
