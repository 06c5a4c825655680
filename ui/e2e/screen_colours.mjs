// The colours a person sees in the window, read from its X display, for tests of what is marked and
// how readable it is.
import { execFileSync } from 'node:child_process';

// The pixels of a box of the window ({x, y, width, height} in the window's pixels), as [r, g, b].
export async function windowPixels(input, { x, y, width, height }) {
  const id = await input.focus();
  const shot = execFileSync('import', ['-window', id, 'png:-'], { env: input.env, maxBuffer: 64 << 20 });
  const text = execFileSync('convert', ['png:-', '-crop', `${width}x${height}+${x}+${y}`, '+repage', 'txt:-'], {
    input: shot,
    maxBuffer: 64 << 20,
  }).toString();
  return [...text.matchAll(/^\d+,\d+: \((\d+),(\d+),(\d+)/gm)].map((m) => [Number(m[1]), Number(m[2]), Number(m[3])]);
}

// A page box ({left, top, width, height} in CSS pixels of the view) as a box of the window, shrunk by
// `inset` pixels on each side so that no pixel of its surroundings is in it.
export async function windowBox(input, rect, inset = 1) {
  const { top, zoom } = await input.view();
  const x = Math.ceil(rect.left * zoom) + inset;
  const y = Math.ceil(top + rect.top * zoom) + inset;
  return {
    x,
    y,
    width: Math.floor((rect.left + rect.width) * zoom) - inset - x,
    height: Math.floor(top + (rect.top + rect.height) * zoom) - inset - y,
  };
}

const channel = (value) => {
  const c = value / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);

// The contrast ratio of two colours, 1 to 21, as readability guidelines measure it.
export function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (light + 0.05) / (dark + 0.05);
}

// How far apart two colours are (0 to 441): a mark of another hue on the page's ground is far from it
// even where the two are alike in lightness, as yellow and white are.
export function distance(a, b) {
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The colours of text on a ground: the ground is the commonest pixel, the ink the pixel that stands
// out from it the most (the core of a letter's stroke).
export function textColours(pixels) {
  const counts = new Map();
  for (const pixel of pixels) counts.set(String(pixel), (counts.get(String(pixel)) ?? 0) + 1);
  const ground = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  const ink = pixels.reduce((best, pixel) => (contrast(pixel, ground) > contrast(best, ground) ? pixel : best), ground);
  return { ground, ink };
}
