// Times the native side stores in UTC, as SQLite's datetime('now') writes them ("2026-12-15 00:51:07"),
// read as instants and shown in the computer's own time zone.
import { firstChars } from './renderers.js';

const STORED_UTC = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}(:\d{2})?$/;

// Milliseconds since the epoch; NaN for a text of another shape.
export function parseStoredUtc(text) {
  return Date.parse(`${String(text).replace(' ', 'T')}Z`);
}

const two = (number) => String(number).padStart(2, '0');

// "2026-12-15 02:51" for "2026-12-15 00:51:07" in Israel in winter: date, hours and minutes in local
// time. A text of another shape is shown as it is, cut to the same length.
export function localMinutes(text) {
  const stored = String(text ?? '');
  const at = STORED_UTC.test(stored) ? parseStoredUtc(stored) : NaN;
  if (Number.isNaN(at)) return firstChars(stored, 16);
  const local = new Date(at);
  return `${local.getFullYear()}-${two(local.getMonth() + 1)}-${two(local.getDate())} ${two(local.getHours())}:${two(local.getMinutes())}`;
}
