// Timed run of the map page: 2,000 airports in view, 5 Hz position.
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startVistaro, startFeed, launchBrowser, openPage } from '../../tests/map/assets/browser/harness.mjs';

const vistaro = process.argv[2];
if (!vistaro) { console.error('usage: run.mjs VISTARO'); process.exit(2); }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// 2,000 airfields (small places without runway data) spread over the start
// view around Hamburg.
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
  preferences_icons: { airports: 'no', airfields: 'yes', landmarks: 'no', ombrix_destinations: 'no', traffic: 'no' },
} });
const browser = await launchBrowser();
let failed = false;
try {
  const { page } = await openPage(browser, server.url + '/', { width: 1600, height: 1000 });
  try {
    await page.waitForFunction(() => window.lastPositionData && boxState.airfields.markers.size >= 2000,
      null, { timeout: 20000 });
  } catch (e) {
    const seen = await page.evaluate(() => [boxState.airfields.markers.size, map.getBounds().toBBoxString()]);
    throw new Error('the page did not show 2,000 airports: ' + JSON.stringify(seen) + '\n' + server.output());
  }
  const firstFill = await page.evaluate(() => [Math.max(...vistaroTimings.box), vistaroTimings.boxTotal[0]]);
  await page.evaluate(() => {
    // Tasks of 50 ms or more (script, layout and canvas drawing together).
    window.benchLongTasks = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.benchLongTasks.push(e.duration); })
      .observe({ type: 'longtask' });
    window.benchPosition = [];
    const handle = window.onPositionRecord;
    window.onPositionRecord = function (record) {
      const start = performance.now();
      try { return handle(record); } finally { window.benchPosition.push(performance.now() - start); }
    };
    vistaroTimings.box.length = 0;
    vistaroTimings.boxTotal.length = 0;
  });
  // Refreshes: each pan asks again; half of the markers stay, half are new.
  for (let i = 0; i < 20; i += 1) {
    await page.evaluate((k) => { map.setView([53.65 + (k % 2) * 0.45, 10.0 + (k % 3) * 0.3], 9, { animate: false }); }, i);
    await sleep(1500);
  }
  await page.evaluate(() => { map.setView([53.65, 10.0], 9, { animate: false }); });
  await sleep(8000);
  const { position, box, boxTotal, airports, longTasks } = await page.evaluate(() => ({
    position: window.benchPosition, box: vistaroTimings.box, boxTotal: vistaroTimings.boxTotal, airports: boxState.airfields.markers.size,
    longTasks: window.benchLongTasks,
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
  const t = stats(boxTotal);
  console.log(`box refresh, longest step: n=${b.n} median=${f(b.median)} p95=${f(b.p95)} max=${f(b.max)} (goal <= 50 ms)`);
  console.log(`box refresh, all steps:    n=${t.n} median=${f(t.median)} p95=${f(t.p95)} max=${f(t.max)}`);
  console.log(`first fill with 2,000 new markers: longest step ${f(firstFill[0])}, all steps ${f(firstFill[1])}`);
  console.log(`tasks of 50 ms or more while panning and flying: ${longTasks.length}` +
    (longTasks.length ? ` (longest ${f(Math.max(...longTasks))})` : ''));
  failed = p.p95 > 4 || b.p95 > 50 || firstFill[0] > 50;
} finally {
  await browser.close();
  await server.stop();
  await feed.stop();
}
process.exit(failed ? 1 : 0);
