// Timed run of the map page: 2,000 airports in view, 5 Hz position.
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startVistaro, startFeed, launchBrowser, openPage } from '../../tests/map/assets/browser/harness.mjs';

const vistaro = process.argv[2];
if (!vistaro) { console.error('usage: run.mjs VISTARO'); process.exit(2); }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// 2,000 airports spread over the start view around Hamburg.
const dir = mkdtempSync(join(tmpdir(), 'map-bench-'));
let sql = 'CREATE TABLE airports(icao TEXT, iata TEXT, name TEXT, lat REAL, lon REAL, type TEXT, ' +
  'elevation_ft INTEGER, city TEXT, country TEXT);\nINSERT INTO airports VALUES\n';
const rows = [];
for (let i = 0; i < 2000; i += 1) {
  const lat = 53.2 + (i % 50) * 0.018;
  const lon = 9.2 + Math.floor(i / 50) * 0.04;
  rows.push(`('X${String(i).padStart(4, '0')}', '', 'Field ${i}', ${lat.toFixed(5)}, ${lon.toFixed(5)}, 'medium_airport', 50, NULL, 'DE')`);
}
sql += rows.join(',\n') + ';\n';
writeFileSync(join(dir, 'bench.sql'), sql);

const feed = await startFeed();
const server = await startVistaro({ vistaro, sql: join(dir, 'bench.sql'), config: {
  preferences_map: { zoom: '9', center_lat: '53.65', center_lon: '10.0' },
  preferences_aircraft: { follow_aircraft: 'no', center_aircraft: 'no' },
  preferences_icons: { airfields: 'no', landmarks: 'no', ombrix_destinations: 'no', traffic: 'no' },
} });
const browser = await launchBrowser();
let failed = false;
try {
  const { page } = await openPage(browser, server.url + '/', { width: 1600, height: 1000 });
  await page.waitForFunction(() => window.lastPositionData && boxState.airports.markers.size >= 2000,
    null, { timeout: 20000 });
  await page.evaluate(() => {
    window.benchPosition = [];
    const handle = window.onPositionRecord;
    window.onPositionRecord = function (record) {
      const start = performance.now();
      try { return handle(record); } finally { window.benchPosition.push(performance.now() - start); }
    };
    vistaroTimings.box.length = 0;
  });
  // Refreshes: each pan asks again; half of the markers stay, half are new.
  for (let i = 0; i < 20; i += 1) {
    await page.evaluate((k) => map.setView([53.65 + (k % 2) * 0.45, 10.0 + (k % 3) * 0.3], 9, { animate: false }), i);
    await sleep(1500);
  }
  await page.evaluate(() => map.setView([53.65, 10.0], 9, { animate: false }));
  await sleep(8000);
  const { position, box, airports } = await page.evaluate(() => ({
    position: window.benchPosition, box: vistaroTimings.box, airports: boxState.airports.markers.size,
  }));
  const stats = (list) => {
    const s = [...list].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return { n: s.length, median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
  };
  const p = stats(position);
  const b = stats(box);
  const f = (v) => v.toFixed(2) + ' ms';
  console.log(`airports in view: ${airports}`);
  console.log(`position update: n=${p.n} median=${f(p.median)} p95=${f(p.p95)} max=${f(p.max)} (goal <= 4 ms)`);
  console.log(`box refresh:     n=${b.n} median=${f(b.median)} p95=${f(b.p95)} max=${f(b.max)} (goal <= 50 ms)`);
  failed = p.p95 > 4 || b.p95 > 50;
} finally {
  await browser.close();
  await server.stop();
  await feed.stop();
}
process.exit(failed ? 1 : 0);
