// The map page in a real browser against the real Vistaro.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startVistaro, startFeed, startStub, launchBrowser, openPage, unexpectedProblems, onFeedOval, mapPoint } from './harness.mjs';

const vistaro = process.env.VISTARO_BIN;
const shots = process.env.PAGE_SCREENSHOTS || '';
if (shots) mkdirSync(shots, { recursive: true });
const shot = async (page, name) => { if (shots) await page.screenshot({ path: join(shots, name + '.png') }); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const REFUSED = ['/search', '/landmarks', '/flightplan_debug', '/flight_rating', '/preferences', '/client_event'];

async function waitFor(page, fn, arg, timeout = 8000) {
  await page.waitForFunction(fn, arg, { timeout, polling: 100 });
}
const markerKeys = (page, layer) => page.evaluate((l) => Array.from(boxState[l].markers.keys()), layer);

describe('with a Sentaro feed, a flight plan and landmarks from fixtures', () => {
  let server, feed, stub, browser, page, problems;
  before(async () => {
    feed = await startFeed();
    server = await startVistaro({ vistaro, config: {
      preferences_aircraft: { follow_aircraft: 'no', center_aircraft: 'no', label_vertical_speed: 'yes' },
      preferences_map: { zoom: '10', center_lat: '53.64', center_lon: '10.0' },
      preferences_icons: { navaids: 'yes', reporting_points: 'yes', heliports: 'yes' },
    } });
    stub = await startStub({ vistaroUrl: server.url });
    browser = await launchBrowser();
    ({ page, problems } = await openPage(browser, stub.url + '/'));
    await waitFor(page, () => window.lastPositionData && lastPositionData.simulator);
  });
  after(async () => {
    await browser?.close();
    await stub?.stop();
    await server?.stop();
    await feed?.stop();
  });

  test('loads without console errors and with every placeholder filled', async () => {
    await sleep(1500);
    const html = await page.content();
    assert.doesNotMatch(html, /__[A-Z][A-Z_]*__/);
    assert.deepEqual(unexpectedProblems(problems), []);
    const settings = await page.evaluate(() => VISTARO_SETTINGS);
    assert.equal(settings.updateMs, 200);
    assert.equal(settings.preferences.map.zoom, 10);
    assert.equal(settings.display.pathColor, '#ff0000');
    assert.ok(await page.$('#ombrix-flightplan-overlay-v56'));
    assert.equal(await page.evaluate(() => typeof normalizeTrackerSimulatorName), 'function');
    await shot(page, 'light-feed');
  });

  test('the aircraft marker moves and turns with the feed, the tracker icon shows recording', async () => {
    const sample = () => page.evaluate(() => ({
      pos: aircraftMarker.getLatLng(), turn: document.querySelector('.own-aircraft svg').style.transform,
      label: document.querySelector('.aircraft-label').textContent,
    }));
    const a = await sample();
    await sleep(1200);
    const b = await sample();
    assert.notDeepEqual(a.pos, b.pos);
    assert.notEqual(a.turn, b.turn);
    assert.match(b.turn, /^rotate\(\d+(\.\d)?deg\)$/);
    assert.match(b.label, /^135 kt · 4,500 ft · \+300 fpm$/);
    // The page groups thousands by hand: it must write what the locale writes.
    const grouped = await page.evaluate(() => [0, -0, 7, -45, 999, 1000, -1000, 45000, 999999, 1000000,
      -1234567, 2 ** 53 - 1, 2 ** 53, 1e21, -1e21].map((n) => [groupedWhole(n), n.toLocaleString('en-US')]));
    for (const [ours, locale] of grouped) assert.equal(ours, locale);
    const icon = await page.$eval('#trackerRecordIcon', (i) => [i.getAttribute('src'), i.title]);
    assert.deepEqual(icon, ['/assets/record_icons/record_fs2020_on.png', 'Tracker: FS2020 recording']);
    assert.ok(await page.evaluate(() => trackPointCount > 3));
  });

  test('switching the ground-speed colouring draws on from the last position, with no point of its own', async () => {
    const track = () => page.evaluate(() => trackSegments.map((s) => ({
      colour: s.colour, points: s.line.getLatLngs().map((p) => [p.lat, p.lng]),
    })));
    const colouring = async (on) => {
      await page.evaluate(() => setOpenPanel('aircraft', false));
      const box = '[data-pref="flight.ground_speed_coloring"]';
      if (on) await page.check(box); else await page.uncheck(box);
    };
    await colouring(false);
    const count = await page.evaluate(() => trackPointCount);
    await waitFor(page, (n) => trackPointCount > n + 2, count);
    const segments = await track();
    const strays = segments.flatMap((s) => s.points).filter((p) => !onFeedOval(p));
    assert.deepEqual(strays, []);
    const last = segments[segments.length - 1];
    const before = segments[segments.length - 2];
    assert.equal(last.colour, '#ff0000');
    assert.notEqual(before.colour, '#ff0000');
    assert.deepEqual(last.points[0], before.points[before.points.length - 1]);
    await colouring(true);
    await waitFor(page, () => trackSegments[trackSegments.length - 1].colour !== '#ff0000');
  });

  test('airports of the box appear after a pan and the ones outside go', async () => {
    await waitFor(page, () => boxState.airports.markers.size > 0);
    assert.ok((await markerKeys(page, 'airports')).some((k) => k.includes('EDDH')));
    await page.evaluate(() => map.setView([50.0, 8.6], 10));
    await waitFor(page, () => Array.from(boxState.airports.markers.keys()).some((k) => k.includes('EDDF')));
    const keys = await markerKeys(page, 'airports');
    assert.ok(!keys.some((k) => k.includes('EDDH')), keys.join());
    assert.ok((await markerKeys(page, 'navaids')).some((k) => k.includes('FFM')));
  });

  test('a search result flies the map there and opens its details', async () => {
    await page.evaluate(() => map.setView([53.6, 10.0], 9));
    await page.fill('#searchInput', 'EDDF');
    await page.waitForSelector('#searchResults li .code');
    await shot(page, 'search');
    await page.keyboard.press('Enter');
    await waitFor(page, () => map.getCenter().distanceTo([50.0333, 8.5706]) < 500);
    assert.equal(await page.$eval('#detailContent h2', (h) => h.textContent), 'Frankfurt Main');
    assert.equal(await page.evaluate(() => prefs.map.open_panel), 'details');
  });

  test('a click opens the details with a live Direct to section', async () => {
    await page.evaluate(() => map.setView([53.62, 10.0], 11, { animate: false }));
    await waitFor(page, () => Array.from(boxState.airports.markers.keys()).some((k) => k.includes('EDDH')));
    await sleep(300);
    const point = await mapPoint(page, 53.6304, 9.9882);
    await page.mouse.click(point.x, point.y);
    await waitFor(page, () => document.querySelector('#detailContent h2').textContent === 'Hamburg');
    await page.waitForSelector('#directToSection #directToBtn');
    await page.click('#directToBtn');
    await page.waitForSelector('#directToInfo .data-row');
    const rows = await page.$$eval('#directToInfo .data-row', (list) => list.map((r) =>
      [r.querySelector('.data-label').textContent, r.querySelector('.data-value').textContent]));
    assert.deepEqual(rows.map((r) => r[0]), ['Direction', 'Distance', 'Time to Target', 'Required VS']);
    assert.match(rows[0][1], /^\d{1,3}°$/);
    assert.match(rows[1][1], /^\d+(\.\d)? NM$/);
    assert.match(rows[3][1], /^(-|\+)?\d+ fpm$|^[<>] [-+]6000 fpm$/);
    assert.equal(await page.$eval('#directToBtn', (b) => b.textContent), 'Clear direct');
    await shot(page, 'details-direct-to');
  });

  test('ticking the flight-plan box draws the latest plan', async () => {
    await page.click('#panelTabs button[data-panel="aircraft"]');
    await page.check('#showFlightplanAutoLoad');
    await waitFor(page, () => document.getElementById('flightplanAutoLoadInfo').textContent.includes('EDDH'));
    assert.equal(await page.$eval('#flightplanAutoLoadInfo', (i) => i.textContent), 'EDDH-EDHL (37NM)');
    assert.ok(stub.state.flightplanRequests.some((u) => u === '/flightplan_debug?simulator=FS2020'));
    const tips = await page.evaluate(() => {
      const out = [];
      map.eachLayer((l) => { if (l instanceof L.CircleMarker && l.getTooltip() && l.options.color === '#ff38ff') {
        const content = l.getTooltip().getContent();
        out.push(typeof content === 'string' ? 'markup: ' + content : content.textContent);
      } });
      return out;
    });
    assert.deepEqual(tips.sort(), ['<b>ELBE</b>', 'HAM'].sort());
    await page.evaluate(() => map.fitBounds([[53.55, 9.9], [53.85, 10.8]]));
    await sleep(800);
    assert.equal(await page.$$eval('.leaflet-tooltip b', (b) => b.length), 0);
    await shot(page, 'flightplan');
    // The plan's markers share the airports' canvas: a canvas of their own
    // on top would take every click meant for the airports below.
    const point = await mapPoint(page, 53.6304, 9.9882);
    await page.mouse.click(point.x, point.y);
    await waitFor(page, () => document.querySelector('#detailContent h2').textContent === 'Hamburg');
  });

  test('names from the data stay text', async () => {
    await page.evaluate(() => map.setView([53.75, 10.5], 11, { animate: false }));
    await waitFor(page, () => Array.from(boxState.airports.markers.keys()).some((k) => k.includes('EDHL')));
    await page.evaluate(() => {
      const marker = Array.from(boxState.airports.markers.values()).find((m) => m.ombrixItem.icao === 'EDHL');
      marker.fire('click', {}, true);
    });
    assert.equal(await page.$eval('#detailContent h2', (h) => h.innerHTML), 'Lübeck &lt;b&gt;Blankensee&lt;/b&gt; &amp; Co');
    assert.match(await page.$eval('#directToSection .small-note', (n) => n.innerHTML), /^EDHL Lübeck &lt;b&gt;/);
    await page.evaluate(() => showMapObjectDetails(landmarkRows[2], 'destination'));
    assert.equal(await page.$$eval('#detailContent a', (a) => a.length), 0);
    await page.evaluate(() => showMapObjectDetails(landmarkRows[0], 'landmark'));
    assert.equal(await page.$eval('#detailContent h2', (h) => h.innerHTML), 'Leuchtturm &lt;i&gt;Elbe&lt;/i&gt;');
  });

  test('the pin switch shows only inside the host window and follows what Vistaro keeps', async () => {
    assert.equal(await page.$eval('#windowPinButton', (b) => b.hidden), true);
    // The host's bridge as the page sees it: window.chrome.webview.postMessage.
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    await context.addInitScript(() => {
      window.hostMessages = [];
      window.chrome = { webview: { postMessage: (m) => window.hostMessages.push(m) } };
    });
    const hosted = await context.newPage();
    await hosted.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort('internetdisconnected'));
    try {
      await fetch(stub.url + '/window_pin', { method: 'POST', body: '{"pinned": true}' });
      await hosted.goto(stub.url + '/');
      const state = () => hosted.$eval('#windowPinButton', (b) => [b.hidden, b.getAttribute('aria-pressed')]);
      await hosted.waitForFunction(() => document.getElementById('windowPinButton').getAttribute('aria-pressed') === 'true');
      assert.deepEqual(await state(), [false, 'true']);
      const pinPosts = () => stub.state.posts.filter((p) => p.route === '/window_pin').map((p) => JSON.parse(p.body));
      const before = pinPosts().length;
      await hosted.click('#windowPinButton');
      await hosted.waitForFunction(() => document.getElementById('windowPinButton').getAttribute('aria-pressed') === 'false');
      await hosted.click('#windowPinButton');
      await hosted.waitForFunction(() => document.getElementById('windowPinButton').getAttribute('aria-pressed') === 'true');
      assert.deepEqual(await hosted.evaluate(() => hostMessages), [{ type: 'window_pin', pinned: false }, { type: 'window_pin', pinned: true }]);
      assert.deepEqual(pinPosts().slice(before), [{ pinned: false }, { pinned: true }]);
      assert.equal(await (await fetch(server.url + '/window_pin')).text(), '{"ok": true, "pinned": true}');
      await shot(hosted, 'pin-switch');
    } finally {
      await fetch(stub.url + '/window_pin', { method: 'POST', body: '{"pinned": false}' });
      await context.close();
    }
  });

  test('the offline base layer stands in for tiles that do not load', async () => {
    await waitFor(page, () => activeBase === 'offline' && offlineLayer && offlineLayer.ombrixLand);
    assert.match(await page.$eval('#baseLayerBadge', (b) => b.textContent), /^Offline map/);
    assert.equal(await page.evaluate(() => prefs.map.base_layer), 'osm');
    // The first view is drawn on a narrow canvas; the wide margin a drag
    // needs follows when the page is idle: half a map beyond each edge.
    await waitFor(page, () => offlineLayer.ombrixRenderer.options.padding === 0.5);
    const [canvas, size] = await page.evaluate(() => [offlineLayer.ombrixRenderer._container, map.getSize()]
      .map((e) => (e.x !== undefined ? [e.x, e.y] : [parseFloat(e.style.width), parseFloat(e.style.height)])));
    assert.deepEqual(canvas, [size[0] * 2, size[1] * 2]);
    await page.evaluate(() => map.setView([54.2, 9.5], 7, { animate: false }));
    await sleep(700);
    await shot(page, 'offline-light');
  });

  test('a preference change is saved and survives a reload', async () => {
    await page.click('#panelTabs button[data-panel="layers"]');
    await page.check('[data-pref="map.dark_mode"]');
    await page.selectOption('[data-pref="icons.traffic_mode"]', 'all');
    await waitFor(page, () => true);
    const deadline = Date.now() + 5000;
    while (!stub.state.posts.some((p) => p.route === '/preferences' && p.body.includes('"dark_mode":true')) && Date.now() < deadline) await sleep(100);
    assert.ok(stub.state.posts.some((p) => p.route === '/preferences'), 'no preferences posted');
    await sleep(300);
    await page.reload();
    await waitFor(page, () => window.lastPositionData && lastPositionData.simulator);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dark')), true);
    assert.equal(await page.$eval('[data-pref="map.dark_mode"]', (c) => c.checked), true);
    assert.equal(await page.$eval('[data-pref="icons.traffic_mode"]', (c) => c.value), 'all');
    assert.equal(await page.evaluate(() => prefs.map.open_panel), 'layers');
    await waitFor(page, () => activeBase === 'offline' && offlineLayer && offlineLayer.ombrixLand);
    await sleep(700);
    await shot(page, 'offline-dark');
    await page.click('#panelTabs button[data-panel="aircraft"]');
    await sleep(300);
    await shot(page, 'dark-aircraft');
  });
});

describe('in mock mode, while the search, landmark, plan, rating, saving and event routes answer 404', () => {
  let server, stub, browser, page, problems;
  before(async () => {
    server = await startVistaro({ vistaro, config: { simconnect: { mock_mode: 'yes' } } });
    stub = await startStub({ vistaroUrl: server.url, refuse: REFUSED });
    browser = await launchBrowser();
    ({ page, problems } = await openPage(browser, stub.url + '/map.html', { colorScheme: 'dark' }));
    await waitFor(page, () => window.lastPositionData && lastPositionData.mock);
  });
  after(async () => {
    await browser?.close();
    await stub?.stop();
    await server?.stop();
  });

  test('the page works and reports only the missing routes', async () => {
    const a = await page.evaluate(() => aircraftMarker.getLatLng());
    await sleep(1000);
    const b = await page.evaluate(() => aircraftMarker.getLatLng());
    assert.notDeepEqual(a, b);
    assert.deepEqual(unexpectedProblems(problems, REFUSED), []);
    assert.doesNotMatch(await page.content(), /__[A-Z][A-Z_]*__/);
    assert.equal(await page.$eval('#connectionState', (p) => p.textContent), 'Live · Mock aircraft');
  });

  test('search, rating, flight plan and saving say they are not available', async () => {
    await page.fill('#searchInput', 'EDDH');
    await page.waitForSelector('#searchResults li.empty');
    assert.equal(await page.$eval('#searchResults li.empty', (l) => l.textContent), 'Search is not available in this version');
    assert.equal(await page.$eval('#ratingControl', (r) => r.classList.contains('unavailable')), true);
    await page.check('#showFlightplanAutoLoad');
    await sleep(500);
    assert.equal(await page.$eval('#flightplanAutoLoadInfo', (i) => i.textContent), 'Automatically loads the last saved flight plan');
    await page.click('#panelTabs button[data-panel="layers"]');
    await page.check('[data-pref="icons.heliports"]');
    await page.waitForFunction(() => document.getElementById('saveState').textContent !== '', null, { timeout: 5000 });
    assert.match(await page.$eval('#saveState', (s) => s.textContent), /kept for this page only/);
    await page.click('#panelTabs button[data-panel="aircraft"]');
    await shot(page, 'mock-404');
  });
});
