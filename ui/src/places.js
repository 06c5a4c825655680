// Where the reader left each step of the window's history. A step back or forward shows its view again
// where the reader left it; a new step starts at the top. Each entry of the history is told apart by a key
// in its state (an entry the page has not seen yet has none); the places themselves stay in memory, for
// the life of the page.
const KEY = 'place';

// `history` is the window's (state, replaceState).
export function createPlaces(history) {
  const places = new Map();
  // Keys of an earlier load of the page mean nothing to this one.
  const load = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
  let made = 0;

  const keyOf = (state) => (state !== null && typeof state === 'object' && typeof state[KEY] === 'string' ? state[KEY] : null);

  // The current entry's key, given to it now when it has none; null when the history refuses the state.
  function currentKey() {
    const state = history.state;
    const known = keyOf(state);
    if (known !== null) return known;
    const key = `${load}-${++made}`;
    try {
      history.replaceState({ ...(state !== null && typeof state === 'object' ? state : {}), [KEY]: key }, '');
    } catch {
      return null; // too many state changes in a short time: this entry starts at the top
    }
    return key;
  }

  return {
    currentKey,
    // The place noted for the current entry (once the reader has left it), or null: a new entry.
    arrive() {
      const key = keyOf(history.state);
      const place = key === null ? null : places.get(key) ?? null;
      currentKey();
      return place;
    },
    // `place` is where the reader leaves the entry of `key`: {y, drawn}, the scroll and how far its long
    // list was drawn.
    note(key, place) {
      if (key !== null) places.set(key, place);
    },
  };
}
