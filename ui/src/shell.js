// The frame around the views: router, render, status line, automatic sync, and the one click handler and
// one submit handler, which hand every button and form to the view on screen.
import { BODY_CONTAINER, isBodyLinkThatLeaves, pageElement, putInPlace } from './articleBody.js';
import { appVersion, invoke, onEvent } from './bridge.js';
import { NO_ARTICLES, storedOfTotal, waitingCount } from './counts.js';
import { errorText } from './errorText.js';
import { formsHoldInput } from './formInput.js';
import { createPlaces } from './places.js';
import { escapeHtml, firstChars, firstUnlessChanged } from './queries.js';
import { NEAR_END_MARGIN, REST_SELECTOR, SLICE_MS, drawRest } from './slices.js';
import { parseStoredUtc } from './storedTime.js';
import * as article from './views/article.js';
import * as browse from './views/browse.js';
import * as importing from './views/import.js';
import * as search from './views/search.js';
import * as selftest from './views/selftest.js';
import * as send from './views/send.js';
import * as storage from './views/storage.js';

export const SYNC_INTERVAL = 900_000;
export const NO_CONNECTION = 'אין חיבור לאתר.';
export const STATUS_SQL =
  "SELECT count(*) AS n, count(body_html) AS d, (SELECT value FROM kv WHERE key = 'synced_at') AS synced, (SELECT value FROM kv WHERE key = 'cursor') AS cursor, (SELECT count(*) FROM outbox) AS waiting FROM articles";
const NOT_FOUND = '<h1>לא נמצא</h1><p><a href="#/">לדף הבית</a></p>';
const LIST_ITEM = 'li.item';
// Rows of the view being left that the next view's writing takes down at once (see takeDown).
export const TAKEN_DOWN_AT_ONCE = 500;
// Rows taken down between two looks at the clock.
const TAKEDOWN_STEP = 50;
const UPDATES_UNAVAILABLE = 'בדיקת העדכונים לא זמינה: ';
const SYNC_COUNTS = ['added', 'updated', 'removed', 'bodies', 'sent', 'failed'];
// ---------------------------------------------------------------------------------------------------------
// Routes

// "#/name/arg?query": the name and argument of the path, and the query up to a second "?".
export function splitHash(hash) {
  const text = hash.startsWith('#') ? hash.slice(1) : hash;
  const mark = text.indexOf('?');
  const path = mark < 0 ? text : text.slice(0, mark);
  const query = mark < 0 ? '' : text.slice(mark + 1).split('?')[0];
  const pieces = path.split('/');
  return { name: pieces[1] ?? '', arg: pieces[2] ? pieces[2] : null, query };
}

// Every view module exports `renders`, its views by name: (...route arguments, options) => markup, or null
// for the not-found page. It may export
//   actions      {data-action: (element, page) => promise}, the buttons of its markup;
//   submits      {form class: (form, page) => promise}, its forms;
//   shown        (main, page) => void, once its markup is in place;
//   holdsInput   (main, {closedDialogs}) => whether the view holds what the user typed or chose (default: any form
//                on screen does; with closedDialogs, a form in a closed dialog too);
//   left         () => void, once another view has replaced it: it forgets what was chosen in it;
//   rests        {kind: {read, draw}}, how the rest of a long list in its markup is drawn (see slices.js).
// `page` is what a view may ask of the shell: its element and document, render, refreshStatus, syncNow and print.
const VIEW_MODULES = [browse, search, article, importing, storage, send, selftest];

// View name -> the module that renders it.
export const VIEWS = Object.freeze(
  Object.fromEntries(VIEW_MODULES.flatMap((module) => Object.keys(module.renders).map((name) => [name, module]))),
);

// The view of a hash and its arguments; null for the not-found page.
export function resolveRoute(hash) {
  const { name, arg, query } = splitHash(hash);
  switch (name) {
    case '':
      return { view: 'homeView', args: [] };
    case 'search':
      return { view: 'searchView', args: [new URLSearchParams(query)] };
    case 'shas':
      return arg === null ? { view: 'shasView', args: [] } : { view: 'masechtaView', args: [arg] };
    case 'topics':
      return arg === null ? { view: 'topicsView', args: [] } : { view: 'topicView', args: [arg] };
    case 'zarvela':
      return { view: 'articleView', args: [Number(arg ?? '')] };
    case 'import':
      return { view: 'importView', args: [] };
    case 'storage':
      return { view: 'storageView', args: [] };
    case 'send':
      return { view: 'sendView', args: [new URLSearchParams(query)] };
    case 'selftest':
      return { view: 'selftestView', args: [] };
    default:
      return null;
  }
}

// The trimmed text of the first h1 under `root` (the view's element once its markup is in), or empty text.
export function headingText(root) {
  return root.querySelector('h1')?.textContent.trim() ?? '';
}

export function errorNotice(error) {
  return `<p class="notice">שגיאה: ${errorText(error).replaceAll('<', '&lt;')}</p>`;
}

// ---------------------------------------------------------------------------------------------------------
// Status line

const roundHalfUp = (value) => Math.floor(value + 0.5);

export function relativeTime(text, now = Date.now()) {
  const at = parseStoredUtc(text);
  const minutes = roundHalfUp((now - at) / 60_000);
  if (!(minutes >= 1)) return 'לפני רגע';
  if (minutes < 60) return minutes === 1 ? 'לפני דקה' : `לפני ${minutes} דקות`;
  const hours = roundHalfUp(minutes / 60);
  if (hours < 24) {
    if (hours === 1) return 'לפני שעה';
    if (hours === 2) return 'לפני שעתיים';
    return `לפני ${hours} שעות`;
  }
  return new Date(at).toLocaleDateString('he-IL');
}

// sync: {pending, connected, lastError}
export function statusMarkup(row, sync, now = Date.now()) {
  const articles = row.n ? `${storedOfTotal(row.d, row.n)} במחשב` : NO_ARTICLES;
  let last = '';
  if (row.synced) last = `סונכרן ${relativeTime(row.synced, now)}`;
  else if (row.cursor) last = `עדכון אחרון ${firstChars(String(row.cursor), 10)}`;
  let connection = '';
  if (sync.pending) connection = 'מסנכרן…';
  else if (sync.connected === false) {
    const shown = sync.lastError !== '' && sync.lastError !== NO_CONNECTION;
    connection = `לא מחובר${shown ? ` (${escapeHtml(sync.lastError)})` : ''}`;
  } else if (sync.connected === true) connection = 'מחובר';
  let waiting = '';
  if (row.waiting) {
    waiting = `<a href="#/storage">${waitingCount(row.waiting)}</a>`;
  }
  const parts = [escapeHtml(articles), escapeHtml(last), connection, waiting].filter((part) => part !== '');
  const button = `<button type="button" class="ghost link-button" data-action="sync"${sync.pending ? ' disabled' : ''}>סנכרן עכשיו</button>`;
  return `${parts.join(' · ')} ${button}`;
}

export function syncBroughtChanges(result) {
  return result !== null && typeof result === 'object' && SYNC_COUNTS.some((key) => (result[key] ?? 0) !== 0);
}

// Whether a hash names a view (every other one is an in-page anchor, such as a table of contents' "#s-2").
export function namesView(hash) {
  return hash === '' || hash.startsWith('#/');
}

// ---------------------------------------------------------------------------------------------------------
// The shell over an environment: the page's elements and the window's services (tests give stand-ins).

export function createShell(env) {
  const sync = { pending: null, connected: null, lastError: '' };
  let renderGeneration = 0;
  let statusGeneration = 0;

  // The view module whose markup is on screen: its actions, forms and input are the page's now. (The hash is
  // not enough: an in-page anchor such as "#s-2" changes it and leaves the view on screen.)
  let shownView = null;
  // The history entry that the view on screen stands for, and the drawing of its long list's rest.
  const places = createPlaces(env.history);
  let shownEntry = null;
  let slicer = null;
  // Set when the reader scrolls, types or clicks while a place is being restored: the reader's wins.
  let readerActed = false;

  // What a view may ask of the shell.
  const page = Object.freeze({
    main: env.main,
    document: env.document,
    render: (options) => render(options),
    refreshStatus: () => refreshStatus(),
    syncNow: () => syncNow(refreshStatus),
    print: () => env.print(),
  });

  // The module of the hash's view and its markup; null for the not-found page.
  async function route(options = {}) {
    const resolved = resolveRoute(env.location.hash);
    if (resolved === null) return null;
    const module = VIEWS[resolved.view];
    return { module, markup: await module.renders[resolved.view](...resolved.args, options) };
  }

  async function renderStatus(element) {
    const mine = ++statusGeneration;
    let row;
    try {
      row = await firstUnlessChanged(STATUS_SQL);
    } catch {
      return; // the line keeps what it showed
    }
    if (row === null || mine !== statusGeneration) return;
    element.innerHTML = statusMarkup(row, { pending: sync.pending !== null, connected: sync.connected, lastError: sync.lastError }, env.now());
  }

  function refreshStatus() {
    return renderStatus(env.status);
  }

  // Only the newest render writes the view: an older one that resolves late writes nothing. `place` is
  // where to show it, for a step back or forward; every other render starts at the top.
  async function render(options = {}, place = null) {
    const hash = env.location.hash;
    if (!namesView(hash)) return;
    const mine = ++renderGeneration;
    const { name, query } = splitHash(hash);
    if (!env.searchInputFocused()) env.searchInput.value = new URLSearchParams(query).get('q') ?? '';
    for (const link of env.navLinks) {
      if (link.getAttribute('data-nav') === name) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
    let view = null;
    let markup;
    try {
      const routed = await route(options);
      view = routed?.module ?? null;
      markup = routed?.markup ?? NOT_FOUND;
    } catch (error) {
      markup = errorNotice(error);
    }
    if (mine !== renderGeneration) return;
    slicer?.stop();
    slicer = null;
    if (!(await takeDown(mine))) return;
    putInPlace(env.main, markup, env.document);
    env.hideView(false);
    if (shownView !== view) shownView?.left?.();
    shownView = view;
    shownEntry = places.currentKey();
    const rest = view?.rests ? pageElement(env.main, REST_SELECTOR) : null;
    if (rest) {
      slicer = drawRest(rest, view.rests, {
        nextFrame: () => env.nextFrame(),
        nearEnd: (...args) => env.nearEnd(...args),
        now: () => env.clock(),
        layOut: () => env.layOut(),
      });
    }
    env.setTitle(headingText(env.main) || env.productName);
    showAt(place, mine);
    env.rendered?.(hash);
    view?.shown?.(env.main, page);
    await refreshStatus();
  }

  // The engine takes a drawn row down in some 40 µs or more, and a list the reader has gone far down holds
  // thousands: before the next view is written, the rows of the view being left are taken down for about
  // as long as a slice of a list is drawn in, then again in a task of its own, the view hidden meanwhile,
  // until few enough are left to go with the rest of the view. False when a newer render has come meanwhile
  // (it goes on from here).
  async function takeDown(mine) {
    const rows = [...env.main.querySelectorAll(LIST_ITEM)];
    for (;;) {
      const started = env.clock();
      while (rows.length > TAKEN_DOWN_AT_ONCE && env.clock() - started < SLICE_MS) {
        for (const row of rows.splice(-TAKEDOWN_STEP)) row.remove();
      }
      if (rows.length <= TAKEN_DOWN_AT_ONCE) return true;
      env.hideView(true);
      await env.nextTask();
      if (mine !== renderGeneration) return false;
    }
  }

  // The view just written goes to the top, or to `place`: at once when the rows above it are drawn,
  // else from the top once the slices that hold them are (unless the reader has moved on meanwhile).
  function showAt(place, mine) {
    readerActed = false;
    const own = slicer;
    if (place === null || place.y <= 0) return env.scrollTo(0);
    if (env.maxScrollY() >= place.y || own === null) return env.scrollTo(place.y);
    env.scrollTo(0);
    const restore = async () => {
      while (env.maxScrollY() < place.y && own.drawn() < place.drawn) {
        const drawn = own.drawn();
        const more = await own.drawUntil(drawn + 1);
        if (mine !== renderGeneration || readerActed) return;
        if (!more || own.drawn() === drawn) break; // the list is whole, or ended, short of the place
      }
      env.scrollTo(place.y);
    };
    restore();
  }

  // The reader's place in the view on screen, noted for its entry as the reader scrolls.
  function noteShown() {
    places.note(shownEntry, { y: env.scrollY(), drawn: slicer?.drawn() ?? 0 });
  }
  env.onScroll(noteShown);
  env.onReaderInput(() => {
    readerActed = true;
  });

  // A step of the history (a link followed, back, forward): the entry stepped to is shown where the reader
  // left it, or from the top when it is new. The place of the view being left is the one noted as the
  // reader scrolled: by now the engine may have moved it (to an anchor, or to where it last saw the entry
  // stepped to).
  function stepped() {
    const place = places.arrive();
    if (namesView(env.location.hash)) {
      // Until the next view is written, the scroll (as the view being left is taken down, say) is no one's.
      shownEntry = null;
      return render({}, place);
    }
    // An in-page anchor: the view stays, and now stands for this entry.
    shownEntry = places.currentKey();
    if (place !== null) env.scrollTo(place.y);
    return Promise.resolve();
  }

  function syncNow(refresh) {
    if (sync.pending) return sync.pending;
    const promise = invoke('sync_now')
      .then(
        (result) => {
          sync.connected = true;
          sync.lastError = '';
          return result;
        },
        (error) => {
          sync.connected = false;
          sync.lastError = errorText(error);
          return null;
        },
      )
      .then((value) => {
        sync.pending = null;
        refresh();
        return value;
      });
    sync.pending = promise;
    refresh();
    return promise;
  }

  function startAutoSync(refresh, rerender) {
    const tick = async () => {
      if (syncBroughtChanges(await syncNow(refresh))) rerender();
    };
    tick();
    env.setInterval(tick, SYNC_INTERVAL);
    env.onOnline(tick);
  }

  function viewHoldsInput(options) {
    return (shownView?.holdsInput ?? formsHoldInput)(env.main, options);
  }

  // After an automatic sync: a form the user is filling in is left alone; the next navigation renders.
  function rerenderUnlessTyping() {
    if (!viewHoldsInput()) render();
  }

  // The buttons outside the views: the status line's and the footer's.
  const shellActions = {
    updates: async () => {
      try {
        await invoke('windows_check_for_updates');
      } catch (error) {
        env.alert(UPDATES_UNAVAILABLE + errorText(error));
      }
    },
    // The user may have been filling in a form, and closed a dialog to reach this button (a modal dialog
    // leaves it out of reach): what was typed there stays, the status line alone shows the outcome.
    sync: async () => {
      if ((await syncNow(refreshStatus)) && !viewHoldsInput({ closedDialogs: true })) await render();
    },
  };

  function actionNamed(name) {
    const own = shownView?.actions;
    if (own && Object.hasOwn(own, name)) return own[name];
    return Object.hasOwn(shellActions, name) ? shellActions[name] : null;
  }

  // The handler of a form of the view on screen, by the form's class.
  function submitFor(form) {
    const submits = shownView?.submits ?? {};
    const name = Object.keys(submits).find((className) => form.classList.contains(className));
    return name === undefined ? null : submits[name];
  }

  // Resolves when the action has ended; a failing command just ends it, without a message.
  function handleClick(event) {
    if (event.button !== 0) return handleAuxClick(event);
    if (isBodyLinkThatLeaves(event.target)) event.preventDefault();
    const element = event.target?.closest?.('[data-action]');
    if (!element) return Promise.resolve();
    // An article body is HTML from the site or a pack: nothing in it may act for the page.
    if (element.closest(BODY_CONTAINER)) return Promise.resolve();
    const action = actionNamed(element.getAttribute('data-action'));
    if (action === null) return Promise.resolve();
    return Promise.resolve()
      .then(() => action(element, page))
      .catch(() => {});
  }

  // Only the left button acts on the page. Another one comes as "auxclick", whose default follows the link
  // under the pointer: a link within the page is followed right here, and for any other the engine starts
  // connecting before the new window it asks for is refused.
  function handleAuxClick(event) {
    event.preventDefault();
    return Promise.resolve();
  }

  function handleSubmit(event) {
    const form = event.target;
    if (!form?.classList) return Promise.resolve();
    if (form.closest(BODY_CONTAINER)) {
      event.preventDefault(); // a form in an article body neither acts nor leaves the page
      return Promise.resolve();
    }
    const submit = submitFor(form);
    if (submit === null) return Promise.resolve();
    event.preventDefault();
    return submit(form, page)
      .catch(() => {})
      .then(() => refreshStatus());
  }

  function handleSearch(event) {
    event.preventDefault();
    const value = env.searchInput.value.trim();
    if (value === '') return;
    env.location.hash = `#/search?${new URLSearchParams({ q: value })}`;
  }

  function start() {
    env.document.addEventListener('click', handleClick);
    env.document.addEventListener('auxclick', handleAuxClick);
    env.document.addEventListener('submit', handleSubmit);
    env.searchForm.addEventListener('submit', handleSearch);
    env.window.addEventListener('hashchange', () => stepped());
    onEvent('archive-changed', () => {
      render();
      refreshStatus();
    }).catch(() => {});
    render();
    startAutoSync(refreshStatus, rerenderUnlessTyping);
    appVersion().then(
      (version) => {
        if (env.versionElement) env.versionElement.textContent = String(version);
      },
      () => {},
    );
  }

  return {
    route,
    render,
    renderStatus,
    refreshStatus,
    syncNow,
    startAutoSync,
    rerenderUnlessTyping,
    handleClick,
    handleAuxClick,
    handleSubmit,
    handleSearch,
    stepped,
    start,
    syncState: () => ({ ...sync }),
  };
}

// Starts the page once the document is parsed.
export function startShell(doc = globalThis.document, win = globalThis.window) {
  let firstViewMarked = false;
  // The page puts each view where it belongs itself (see showAt).
  win.history.scrollRestoration = 'manual';
  const searchInput = doc.getElementById('q');
  const main = doc.getElementById('view');
  const env = {
    document: doc,
    window: win,
    location: win.location,
    main,
    status: doc.getElementById('status'),
    searchForm: doc.querySelector('form.search'),
    searchInput,
    navLinks: [...doc.querySelectorAll('nav.links a[data-nav]')],
    versionElement: doc.querySelector('.app-version'),
    productName: doc.title,
    searchInputFocused: () => doc.activeElement === searchInput,
    setTitle: (title) => {
      doc.title = title;
    },
    history: win.history,
    scrollY: () => win.scrollY,
    scrollTo: (y) => win.scrollTo(0, y),
    // Out of sight by its opacity alone: hiding it (visibility) or undisplaying it would restyle or take
    // down every row at once, which is what taking them down a while at a time avoids.
    hideView: (on) => {
      main.style.opacity = on ? '0' : '';
    },
    maxScrollY: () => doc.documentElement.scrollHeight - win.innerHeight,
    layOut: () => void main.offsetHeight,
    clock: () => win.performance.now(),
    // Once a frame is painted, and the input that came meanwhile has had its turn.
    nextFrame: () => new Promise((resolve) => win.requestAnimationFrame(() => win.setTimeout(resolve, 0))),
    // Once the input that came meanwhile has had its turn.
    nextTask: () => new Promise((resolve) => win.setTimeout(resolve, 0)),
    nearEnd: (element, onChange) => {
      const observer = new win.IntersectionObserver((entries) => onChange(entries.at(-1).isIntersecting), {
        rootMargin: NEAR_END_MARGIN,
      });
      observer.observe(element);
      return () => observer.disconnect();
    },
    onScroll: (fn) => win.addEventListener('scroll', fn, { passive: true }),
    onReaderInput: (fn) => {
      for (const type of ['keydown', 'wheel', 'mousedown', 'touchstart']) win.addEventListener(type, fn, { capture: true, passive: true });
    },
    print: () => win.print(),
    alert: (text) => win.alert(text),
    setInterval: (fn, ms) => win.setInterval(fn, ms),
    onOnline: (fn) => win.addEventListener('online', fn),
    now: () => Date.now(),
    // Marks for end-to-end tests and benchmarks: the first view, and every view as it lands.
    rendered: (hash) => {
      if (!firstViewMarked) {
        firstViewMarked = true;
        globalThis.performance?.mark?.('first-view');
      }
      win.dispatchEvent(new CustomEvent('view-rendered', { detail: { hash } }));
    },
  };
  const shell = createShell(env);
  shell.start();
  return shell;
}
