// Draws the map page's own images (the tracker's record icons, the logo and
// the favicon) and Vistaro's program icon from small SVG drawings with
// headless Chromium, so the PNGs in map/assets and the icons in map/app can
// be made again: node tools/map-icons/draw_icons.mjs
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const assets = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'map', 'assets');
const app = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'map', 'app');
const chromiumPath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

// A badge with the simulator's short name; "on" adds the red recording dot.
function recordIcon(text, colour, on) {
  const dot = on ? '<circle cx="50" cy="14" r="10" fill="#ff2d2d" stroke="#fff" stroke-width="3"/>' : '';
  const size = text.length > 3 ? 15 : 19;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
    <circle cx="32" cy="34" r="26" fill="${colour}" stroke="#ffffff" stroke-opacity="0.85" stroke-width="3"/>
    <text x="32" y="${34 + size / 2.8}" font-family="DejaVu Sans, sans-serif" font-weight="700"
      font-size="${size}" fill="#fff" text-anchor="middle">${text}</text>${dot}</svg>`;
}

const offIcon = `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <circle cx="32" cy="34" r="26" fill="#59636e" stroke="#fff" stroke-opacity="0.6" stroke-width="3"/>
  <circle cx="32" cy="34" r="9" fill="none" stroke="#d0d6dc" stroke-width="4"/>
  <line x1="16" y1="50" x2="48" y2="18" stroke="#d0d6dc" stroke-width="4" stroke-linecap="round"/></svg>`;

const logo = (size) => `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 64 64">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#2f8cff"/><stop offset="1" stop-color="#0b3d91"/></linearGradient></defs>
  <rect x="2" y="2" width="60" height="60" rx="14" fill="url(#g)"/>
  <circle cx="32" cy="32" r="19" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="2"/>
  <path d="M32 10 L36 28 L54 34 L54 38 L36 35 L35 48 L41 52 L41 55 L32 53 L23 55 L23 52 L29 48 L28 35 L10 38 L10 34 L28 28 Z"
    fill="#ffffff"/></svg>`;

// Vistaro: a folded map with the aircraft's red dot. Small sizes get wider
// lines, so the folds still show at 16 pixels.
const vistaroIcon = (size) => {
  const line = size <= 32 ? 9 : 5.5;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 96 96">
  <rect width="96" height="96" rx="${size <= 32 ? 10 : 16}" fill="#0b1822"/>
  <path d="M17 24 L38 16 L58 24 L79 16 L79 74 L58 82 L38 74 L17 82 Z M38 16 L38 74 M58 24 L58 82"
    fill="none" stroke="#1ea7ff" stroke-width="${line}" stroke-linejoin="round"/>
  <circle cx="48" cy="46" r="${size <= 32 ? 10 : 8}" fill="#ff4040"/></svg>`;
};

const drawings = {
  'assets/record_icons/record_off.png': [offIcon, 64],
  'ombrix_logo.png': [logo(128), 128],
};
for (const [name, text, colour] of [['fs2024', 'MS24', '#1f7a4d'], ['fs2020', 'MS20', '#2a6fb5'],
  ['p3d', 'P3D', '#8a4fc0'], ['xp', 'XP', '#c06a1f']]) {
  drawings[`assets/record_icons/record_${name}_on.png`] = [recordIcon(text, colour, true), 64];
  drawings[`assets/record_icons/record_${name}_off.png`] = [recordIcon(text, colour, false), 64];
}

const browser = await chromium.launch({ executablePath: chromiumPath,
  args: ['--headless', '--disable-gpu', '--no-first-run'] });
const page = await browser.newPage();
async function render(svg, size) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
}
for (const [file, [svg, size]] of Object.entries(drawings)) {
  writeFileSync(join(assets, file), await render(svg, size));
}
// An icon directory of PNG images (width and height 0 stand for 256).
function icoFile(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length);
  header.writeUInt16LE(0, 0); header.writeUInt16LE(1, 2); header.writeUInt16LE(pngs.length, 4);
  let offset = header.length;
  pngs.forEach(([size, png], i) => {
    const entry = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, entry); header.writeUInt8(size >= 256 ? 0 : size, entry + 1);
    header.writeUInt8(0, entry + 2); header.writeUInt8(0, entry + 3);
    header.writeUInt16LE(1, entry + 4); header.writeUInt16LE(32, entry + 6);
    header.writeUInt32LE(png.length, entry + 8); header.writeUInt32LE(offset, entry + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...pngs.map(([, png]) => png)]);
}
// favicon.ico: one 32x32 PNG image.
writeFileSync(join(assets, 'favicon.ico'), icoFile([[32, await render(logo(32), 32)]]));
// Vistaro's window and task-bar icon, at the sizes desktops ask for, under
// the first name the desktop run looks for; and the desktop entry's icon.
const sizes = [16, 24, 32, 48, 64, 128, 256];
const pngs = [];
for (const size of sizes) pngs.push([size, await render(vistaroIcon(size), size)]);
writeFileSync(join(app, 'data', 'zozazedev_icon.ico'), icoFile(pngs));
writeFileSync(join(app, 'vistaro_icon.png'), await render(vistaroIcon(96), 96));
await browser.close();
