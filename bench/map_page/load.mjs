// The map page's load beside a minimal Leaflet page with the same libraries,
// the same offline layer and the same markers, in one run of paired loads:
// the load event, and the moment the own aircraft and 2,000 markers are
// drawn. Also lists what the page fetched more than once before that
// moment. A timed browser run, not part of ctest; it fails when a median
// ratio is above 1.5 or something was fetched twice.
//
//   bash tests/own_network.sh node bench/map_page/load.mjs build/bench/map/app/vistaro [RUNS]
import http from 'node:http';
import { readFileSync, writeFileSync, mkdtempSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, extname, normalize } from 'node:path';
import { startVistaro, startFeed, launchBrowser } from '../../tests/map/assets/browser/harness.mjs';

const vistaro = process.argv[2];
const runs = Number(process.argv[3] || 7);
if (!vistaro) { console.error('usage: load.mjs VISTARO [RUNS]'); process.exit(2); }
const assets = join(dirname(vistaro), 'assets');
for (const file of ['vendor/leaflet/leaflet.js', 'vendor/topojson-client.min.js', 'data/land-50m.json']) {
  if (!existsSync(join(assets, file))) { console.error('no ' + join(assets, file)); process.exit(2); }
}

const MARKERS = 2000;
const dir = mkdtempSync(join(tmpdir(), 'map-load-'));
const rows = [];
for (let i = 0; i < MARKERS; i += 1) {
  const lat = 53.2 + (i % 50) * 0.018;
  const lon = 9.2 + Math.floor(i / 50) * 0.04;
  rows.push(`('X${String(i).padStart(4, '0')}', '', 'Field ${i}', ${lat.toFixed(5)}, ${lon.toFixed(5)}, 'medium_airport', 50, NULL, 'DE')`);
}
writeFileSync(join(dir, 'bench.sql'), 'CREATE TABLE airports(icao TEXT, iata TEXT, name TEXT, lat REAL, ' +
  'lon REAL, type TEXT, elevation_ft INTEGER, city TEXT, country TEXT);\nINSERT INTO airports VALUES\n' +
  rows.join(',\n') + ';\n');

// The reference: Leaflet, the offline land and borders, the aircraft and
// the same box of markers, nothing else.
const MINIMAL = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/assets/vendor/leaflet/leaflet.css">
<style>html,body,#map{margin:0;height:100%}</style></head><body><div id="map"></div>
<script src="/assets/vendor/leaflet/leaflet.js"></script>
<script src="/assets/vendor/topojson-client.min.js"></script>
<script>
const map = L.map('map', { preferCanvas: true }).setView([53.65, 10.0], 9);
const renderer = L.canvas();
// The offline layer's grid, as the map page draws it.
for (let lon = -180; lon <= 180; lon += 10) L.polyline([[-85, lon], [85, lon]], { renderer, interactive: false, weight: 1 }).addTo(map);
for (let lat = -80; lat <= 80; lat += 10) {
  const line = [];
  for (let lon = -180; lon <= 180; lon += 5) line.push([lat, lon]);
  L.polyline(line, { renderer, interactive: false, weight: 1 }).addTo(map);
}
const json = (u) => fetch(u).then((r) => r.json());
Promise.all([json('/assets/data/land-50m.json'), json('/assets/data/countries-50m.json')]).then(([land, countries]) => {
  L.geoJSON(topojson.feature(land, land.objects.land), { renderer, interactive: false }).addTo(map);
  L.geoJSON(topojson.mesh(countries, countries.objects.countries, (a, b) => a !== b), { renderer, interactive: false }).addTo(map);
});
let markers = 0, aircraft = false;
const b = map.getBounds();
json('/airfields?min_lat=' + b.getSouth() + '&max_lat=' + b.getNorth() + '&min_lon=' + b.getWest() + '&max_lon=' + b.getEast() + '&limit=2000')
  .then((reply) => { for (const a of reply.airfields) { L.circleMarker([a.lat, a.lon], { renderer, radius: 4 }).addTo(map); markers += 1; } });
json('/position').then((p) => { L.marker([p.lat, p.lon]).addTo(map); aircraft = true; });
window.benchDrawn = () => aircraft && markers >= ${MARKERS};
</script></body></html>`;

const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.png': 'image/png' };
function startMinimal(vistaroUrl) {
  const server = http.createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/') { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(MINIMAL); return; }
    if (path.startsWith('/assets/')) {
      const file = normalize(join(assets, path.slice('/assets/'.length)));
      if (file.startsWith(assets) && existsSync(file)) {
        res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
        res.end(readFileSync(file));
        return;
      }
      res.writeHead(404); res.end(); return;
    }
    // The data from the same Vistaro.
    fetch(vistaroUrl + req.url).then(async (r) => {
      const body = Buffer.from(await r.arrayBuffer());
      res.writeHead(r.status, { 'Content-Type': r.headers.get('content-type') || 'application/json' });
      res.end(body);
    }).catch(() => { res.writeHead(502); res.end(); });
  });
  return new Promise((resolve) => server.listen(8782, '127.0.0.1', () => resolve({
    url: 'http://127.0.0.1:8782', stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

// One fresh load: [load event ms, drawn ms, requests made before drawn].
// The drawn moment is taken in the page, in the first animation frame that
// finds everything drawn: read afterwards over the driver's connection, it
// would count whatever the page does during that round trip.
async function timeLoad(browser, url, drawn) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  const page = await context.newPage();
  await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort('internetdisconnected'));
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname + new URL(r.url()).search));
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(url);
  let drawnAt;
  try {
    const handle = await page.waitForFunction(`(${drawn})() && performance.now()`, null, { timeout: 20000, polling: 'raf' });
    drawnAt = await handle.jsonValue();
  } catch (e) {
    throw new Error(url + ' was not drawn: ' + problems.join('; ') + ' ' + requests.join(' '));
  }
  const before = requests.slice();
  await page.waitForFunction(() => performance.timing.loadEventEnd > 0, null, { timeout: 20000 });
  const load = await page.evaluate(() => performance.timing.loadEventEnd - performance.timing.navigationStart);
  await context.close();
  return [load, drawnAt, before];
}

const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const feed = await startFeed();
const server = await startVistaro({ vistaro, sql: join(dir, 'bench.sql'), config: {
  preferences_map: { zoom: '9', center_lat: '53.65', center_lon: '10.0', base_layer: 'offline' },
  preferences_aircraft: { follow_aircraft: 'no', center_aircraft: 'no' },
  // Traffic on (none is flying): its requests count among those made twice.
  preferences_icons: { airports: 'no', airfields: 'yes', landmarks: 'no', ombrix_destinations: 'no', traffic: 'yes' },
} });
const minimal = await startMinimal(server.url);
const browser = await launchBrowser();
let failed = false;
try {
  const page = { load: [], drawn: [] }, ref = { load: [], drawn: [] };
  let twice = [];
  for (let i = 0; i < runs; i += 1) {
    const [l, d, requests] = await timeLoad(browser, server.url + '/',
      () => window.lastPositionData && typeof boxState !== 'undefined' && boxState.airfields.markers.size >= 2000);
    page.load.push(l); page.drawn.push(d);
    const seen = new Map();
    for (const r of requests) seen.set(r, (seen.get(r) || 0) + 1);
    // The position is polled on purpose; anything else asked twice is waste.
    twice = [...seen].filter(([r, n]) => n > 1 && !r.startsWith('/position')).map(([r, n]) => `${r} x${n}`);
    const [rl, rd] = await timeLoad(browser, minimal.url + '/', () => window.benchDrawn && window.benchDrawn());
    ref.load.push(rl); ref.drawn.push(rd);
    console.log(`run ${i + 1}: map page ${l.toFixed(0)} / ${d.toFixed(0)} ms, minimal Leaflet page ${rl.toFixed(0)} / ${rd.toFixed(0)} ms`);
  }
  const r1 = median(page.load) / median(ref.load), r2 = median(page.drawn) / median(ref.drawn);
  console.log(`median load event: map page ${median(page.load).toFixed(0)} ms, minimal page ${median(ref.load).toFixed(0)} ms, ratio ${r1.toFixed(2)} (goal <= 1.5)`);
  console.log(`median aircraft and markers drawn: map page ${median(page.drawn).toFixed(0)} ms, minimal page ${median(ref.drawn).toFixed(0)} ms, ratio ${r2.toFixed(2)} (goal <= 1.5)`);
  console.log(`fetched more than once before drawn: ${twice.length ? twice.join(', ') : 'nothing'}`);
  failed = r1 > 1.5 || r2 > 1.5 || twice.length > 0;
} finally {
  await browser.close();
  await minimal.stop();
  await server.stop();
  await feed.stop();
}
process.exit(failed ? 1 : 0);
