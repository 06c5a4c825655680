import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const css = readFileSync(new URL('../src/styles.css', import.meta.url), 'utf8');

// The declarations of the first rule whose selector list is exactly `selector` inside `scope`.
function declarations(scope, selector) {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const found = new RegExp(`(?:^|[}\\s])${escaped}\\s*\\{([^}]*)\\}`, 'm').exec(scope);
  assert.ok(found, `no rule for ${selector}`);
  return Object.fromEntries(
    found[1]
      .split(';')
      .map((part) => part.trim())
      .filter(Boolean)
      .map((part) => [part.slice(0, part.indexOf(':')).trim(), part.slice(part.indexOf(':') + 1).trim()]),
  );
}

const block = (at) => {
  const start = css.indexOf(at);
  assert.ok(start >= 0, `no ${at}`);
  let depth = 0;
  for (let index = css.indexOf('{', start); index < css.length; index++) {
    if (css[index] === '{') depth++;
    if (css[index] === '}' && --depth === 0) return css.slice(start, index + 1);
  }
  throw new Error(`unclosed ${at}`);
};

test('the theme variables: light on the root, dark when the system prefers it', () => {
  const light = declarations(css, ':root');
  const dark = declarations(block('@media (prefers-color-scheme: dark)'), ':root');
  const expected = {
    '--bg': ['#ffffff', '#151515'],
    '--fg': ['#1c1c1c', '#e6e6e6'],
    '--muted': ['#707070', '#9a9a9a'],
    '--line': ['#e4e4e4', '#2d2d2d'],
    '--ink': ['#1c1c1c', '#e6e6e6'],
    '--surface': ['#f7f7f7', '#1d1d1d'],
    '--on-ink': ['#ffffff', '#151515'],
  };
  for (const [name, [lightValue, darkValue]] of Object.entries(expected)) {
    assert.equal(light[name], lightValue, name);
    assert.equal(dark[name], darkValue, name);
  }
  assert.deepEqual([light['color-scheme'], dark['color-scheme']], ['light', 'dark']);
  assert.equal(light['--font-display'], '"Frank Ruhl Libre", "David", "Times New Roman", serif');
  assert.equal(light['--font-body'], '"Assistant", "Arial Hebrew", "Segoe UI", Arial, sans-serif');
  assert.equal(light['--col'], '44rem');
});

// WCAG 2 contrast ratio of two colours written as #rgb or #rrggbb.
function contrast(a, b) {
  const luminance = (hex) => {
    const digits = hex.slice(1).length === 3 ? [...hex.slice(1)].map((d) => d + d).join('') : hex.slice(1);
    const [r, g, b] = [0, 2, 4].map((at) => {
      const c = parseInt(digits.slice(at, at + 2), 16) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

test('the error red reads on both backgrounds: #a00 on white, a lighter red on the dark theme\'s', () => {
  assert.equal(contrast('#a00', '#151515').toFixed(2), '2.36'); // the formula itself, on the old dark pair
  const light = declarations(css, ':root');
  const dark = declarations(block('@media (prefers-color-scheme: dark)'), ':root');
  assert.equal(light['--error'], '#a00');
  for (const theme of [light, dark]) {
    for (const background of ['--bg', '--surface']) {
      const ratio = contrast(theme['--error'], theme[background]);
      assert.ok(ratio >= 4.5, `${theme['--error']} on ${theme[background]}: ${ratio.toFixed(2)}`);
    }
  }
  // Every red of the page is that one.
  assert.doesNotMatch(css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/--error:[^;]*;/g, ''), /#a00\b|#aa0000\b/i);
  for (const selector of ['.error', '.checks td.fail', '.import-msg .error']) assert.equal(declarations(css, selector).color, 'var(--error)', selector);
});

test('print leaves out the header, footer, action rows, table of contents and share dialog', () => {
  const print = block('@media print');
  for (const selector of ['.site-head', '.site-foot', '.actions', '.toc', '.share-dlg']) assert.match(print, new RegExp(`\\${selector}\\b`));
  assert.match(print, /\bbutton \{/); // the source buttons too: a printed article has no buttons
  assert.match(print, /display:\s*none/);
});

test('narrow screens: 16px body, 17px prose, full-width submit buttons', () => {
  const narrow = block('@media (max-width: 560px)');
  assert.equal(declarations(narrow, 'body')['font-size'], '16px');
  assert.equal(declarations(narrow, '.prose')['font-size'], '17px');
  assert.match(narrow, /\.submit > button\[type="submit"\]\s*\{[^}]*width: 100%/);
});

test('empty error slots and the empty file line take no room', () => {
  assert.equal(declarations(css, '.err')['min-height'], '1.3em');
  assert.equal(declarations(css, '.err:empty')['min-height'], '0');
  assert.equal(declarations(css, '.files:empty').display, 'none');
});

test('the stylesheet loads no fonts itself and has no unbalanced braces', () => {
  assert.doesNotMatch(css, /@font-face\s*\{/);
  assert.equal((css.match(/\{/g) ?? []).length, (css.match(/\}/g) ?? []).length);
});
