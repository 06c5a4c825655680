import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createPlaces } from '../src/places.js';

// One entry of the window's history; `refuse` makes replaceState throw, as an engine does when a page
// changes its state too often.
function entry(state = null, { refuse = false } = {}) {
  return {
    state,
    writes: 0,
    replaceState(next) {
      if (refuse) throw new Error('SecurityError');
      this.writes++;
      this.state = structuredClone(next);
    },
  };
}

test('an entry is given its key once; a place is found only for an entry that was left', () => {
  const history = entry();
  const places = createPlaces(history);
  assert.equal(places.arrive(), null);
  const key = places.currentKey();
  assert.equal(typeof key, 'string');
  assert.equal(places.currentKey(), key);
  assert.equal(history.writes, 1);
  places.note(key, { y: 300, drawn: 100 });
  assert.deepEqual(places.arrive(), { y: 300, drawn: 100 });
});

test("what else the state holds stays; a key of the page's earlier load finds nothing", () => {
  const history = entry({ other: 1 });
  createPlaces(history).currentKey();
  assert.equal(history.state.other, 1);

  const again = createPlaces(history);
  assert.equal(again.arrive(), null);
});

test('a history that refuses the key: the entry has none and starts at the top', () => {
  const history = entry(null, { refuse: true });
  const places = createPlaces(history);
  assert.equal(places.currentKey(), null);
  places.note(null, { y: 300, drawn: 0 });
  assert.equal(places.arrive(), null);
});
