// Names that come from outside the program carry markup and script: flight
// plans of today (FMS and PLN), the two KML files, the AI traffic
// of a scripted SimConnect and stored preferences, all through the real
// Vistaro. Hovering, clicking and opening them must run nothing and show each
// name as it was typed. Every payload that runs sets window.pwned to its
// source; one plan waypoint would end Vistaro through "/shutdown".
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startVistaro, startFeed, launchBrowser, openPage, unexpectedProblems, mapPoint } from './harness.mjs';

const vistaro = process.env.VISTARO_BIN;
const shots = process.env.PAGE_SCREENSHOTS || '';
if (shots) mkdirSync(shots, { recursive: true });
const shot = async (page, name) => { if (shots) await page.screenshot({ path: join(shots, name + '.png') }); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const xml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// Plan waypoints of the two formats that name them (FLT waypoints are all
// "WP"); FMS names end at a blank.
const PLANS = {
  XP12: { feed: 'X-Plane 12', names: ["<img/src/onerror=fetch('/shutdown',{method:'POST'})>", "<svg/onload=top.pwned='fms'>"] },
  P3Dv5: { feed: 'Prepar3D v5', names: ["<img src=x onerror=\"top.pwned='pln'\">", '<b>BOLD</b>&amp;<iframe/src=javascript:top.pwned=1>'] },
};
const MSFS = 'Microsoft Flight Simulator 2024';
const ROUTE = [[53.6304, 9.9882], [53.70, 10.15], [53.74, 10.40], [53.8054, 10.7192]];
const dms = (value, plus, minus) => {
  const a = Math.abs(value);
  const deg = Math.floor(a);
  const min = Math.floor((a - deg) * 60);
  const sec = ((a - deg) * 60 - min) * 60;
  return `${value < 0 ? minus : plus}${deg}° ${min}' ${sec.toFixed(2)}"`;
};
const position = ([lat, lon]) => `${dms(lat, 'N', 'S')},${dms(lon, 'E', 'W')},+000100.00`;

function writePlans(home) {
  const [a, b] = PLANS.XP12.names;
  const fmsDir = join(home, 'X-Plane 12', 'Output', 'FMS plans');
  mkdirSync(fmsDir, { recursive: true });
  const fmsNames = ['EDDH', a, b, 'EDHL'];
  writeFileSync(join(fmsDir, 'HOSTILE.fms'), ['I', '1100 Version', 'CYCLE 2312', 'ADEP EDDH', 'ADES EDHL', 'NUMENR 4',
    ...ROUTE.map(([lat, lon], i) => `${i === 0 || i === 3 ? 1 : 11} ${fmsNames[i]} DRCT 1000.000000 ${lat.toFixed(6)} ${lon.toFixed(6)}`), ''].join('\n'));

  const plnDir = join(home, 'Documents', 'Prepar3D v5 Files');
  mkdirSync(plnDir, { recursive: true });
  const plnNames = ['EDDH', ...PLANS.P3Dv5.names, 'EDHL'];
  writeFileSync(join(plnDir, 'HOSTILE.pln'), `<?xml version="1.0" encoding="UTF-8"?>
<SimBase.Document Type="AceXML" version="1,0"><FlightPlan.FlightPlan><Title>hostile</Title>
${ROUTE.map((p, i) => `<ATCWaypoint id="${xml(plnNames[i])}"><WorldPosition>${position(p)}</WorldPosition></ATCWaypoint>`).join('\n')}
</FlightPlan.FlightPlan></SimBase.Document>
`);
}

const LANDMARK = { name: "<img src=x onerror=\"top.pwned='kml-name'\">Leuchtturm", state: "<svg onload=top.pwned='kml-state'>" };
const DESTINATION = { name: "<b onmouseover=top.pwned='dest'>Fly-in</b> & Co", link: 'https://example.org/?q=<script>top.pwned=1</script>' };

function writeLandmarks(root) {
  const dir = join(root, 'cache', 'Landmarks');
  mkdirSync(dir, { recursive: true });
  const placemark = (name, description, [lat, lon]) => `<Placemark><name>${xml(name)}</name>
<description>${xml(description)}</description><Point><coordinates>${lon},${lat},0</coordinates></Point></Placemark>`;
  writeFileSync(join(dir, 'Kestova_v1.2.kml'), `<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Folder><name>Lighthouses</name>
${placemark(LANDMARK.name, `type=lighthouses;state=${LANDMARK.state}`, [53.66, 9.80])}
</Folder></Document></kml>
`);
  writeFileSync(join(dir, 'Ombrix_Destinations.kml'), `<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
${placemark(DESTINATION.name, `icao=EDXX\nlink=${DESTINATION.link}`, [53.58, 10.12])}
</Document></kml>
`);
}

const TRAFFIC = { atc_id: "<img/src/onerror=top.pwned='callsign'>", title: "<svg/onload=top.pwned='title'> A320" };
function writeTraffic(work) {
  const file = join(work, 'traffic.json');
  writeFileSync(file, JSON.stringify({ batches: [{ objects: [{ object_id: 7, lat: 53.60, lon: 9.90, alt_ft: 3000,
    heading: 90, gs_kt: 180, title: TRAFFIC.title, atc_id: TRAFFIC.atc_id }] }], after_last: 'repeat' }));
  return file;
}

const PREF_TEXT = "</script><img src=x onerror=top.pwned='pref'>";
const ALT_TEXT = "';top.pwned='alt';'</script>";

describe('names from plans, KML files, traffic and preferences', () => {
  let server, feed, browser, page, problems;
  let work;
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'vistaro-hostile-'));
    feed = await startFeed({ simulator: MSFS });
    server = await startVistaro({
      vistaro,
      config: {
        map: { altitude_label_mode: ALT_TEXT },
        preferences_map: { zoom: '10', center_lat: '53.66', center_lon: '10.2', base_layer: PREF_TEXT },
        preferences_aircraft: { follow_aircraft: 'no', center_aircraft: 'no' },
        // Only the sources under test draw: no permanent airport labels.
        preferences_icons: { traffic_mode: 'all', airports: 'no', airfields: 'no', heliports: 'no',
          seaplane_bases: 'no', balloonports: 'no', navaids: 'no', reporting_points: 'no' },
      },
      prepare: (home, root) => { writePlans(home); writeLandmarks(root); },
      env: { VISTARO_FAKE_SIMCONNECT: writeTraffic(work) },
    });
    browser = await launchBrowser();
    ({ page, problems } = await openPage(browser, server.url + '/'));
    page.on('dialog', (dialog) => { page.pwnedDialog = dialog.message(); dialog.dismiss(); });
    await page.waitForFunction(() => window.lastPositionData && lastPositionData.simulator === 'FS2024', null,
      { timeout: 10000, polling: 100 });
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await feed?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const nothingRan = async (where) => {
    assert.equal(await page.evaluate(() => window.pwned), undefined, where);
    assert.equal(page.pwnedDialog, undefined, where);
  };
  const screenPoint = (lat, lon) => mapPoint(page, lat, lon);
  // The hovered marker's tooltip: its text and the markup elements in it.
  const hover = async (lat, lon) => {
    const { x, y } = await screenPoint(lat, lon);
    await page.mouse.move(x - 30, y - 30);
    await sleep(100);
    await page.mouse.move(x, y);
    await page.waitForFunction(() => document.querySelectorAll('.leaflet-tooltip').length === 1, null, { timeout: 3000 })
      .catch(async (error) => {
        await shot(page, 'hostile-hover-failed');
        const tips = await page.$$eval('.leaflet-tooltip', (l) => l.map((t) => t.textContent));
        throw new Error(`hovering ${lat},${lon} at ${x},${y}: tooltips ${JSON.stringify(tips)} (${error.message})`);
      });
    return page.$eval('.leaflet-tooltip', (t) => ({ text: t.textContent, markup: t.querySelectorAll('img, svg, iframe, b, script').length }));
  };

  test('stored preferences and settings reach the page script as the values they are', async () => {
    assert.equal(await page.evaluate(() => prefs.map.base_layer), PREF_TEXT);
    assert.equal(await page.evaluate(() => SETTINGS.altitudeLabelMode), ALT_TEXT);
    assert.deepEqual(unexpectedProblems(problems), []);
    await nothingRan('page load');
  });

  for (const [sim, plan] of Object.entries(PLANS)) {
    test(`the waypoints of a ${sim} plan of today show their names as text when hovered`, async () => {
      feed.setSimulator(plan.feed);
      await page.waitForFunction((s) => lastPositionData && lastPositionData.simulator === s, sim, { timeout: 8000 });
      await page.evaluate(() => { setOpenPanel('aircraft', false); map.setView([53.72, 10.3], 10, { animate: false }); });
      await page.uncheck('#showFlightplanAutoLoad');
      await page.check('#showFlightplanAutoLoad');
      await page.waitForFunction(() => document.getElementById('flightplanAutoLoadInfo').textContent.startsWith('EDDH-EDHL'),
        null, { timeout: 8000 }).catch(async (error) => {
        const reply = await (await fetch(server.url + '/flightplan_debug?simulator=' + sim)).text();
        throw new Error(`no ${sim} plan drawn (${error.message}): ${reply}`);
      });
      for (const [i, name] of plan.names.entries()) {
        assert.deepEqual(await hover(...ROUTE[i + 1]), { text: name, markup: 0 }, `${sim} waypoint ${i + 1}`);
      }
      await shot(page, 'hostile-plan-' + sim);
      await nothingRan(sim + ' plan');
    });
  }

  test('a landmark and a destination show their names, state and link as text on hover and in the details', async () => {
    await page.uncheck('#showFlightplanAutoLoad');
    await page.evaluate(() => map.setView([53.62, 9.95], 10, { animate: false }));
    await page.waitForFunction(() => landmarkMarkers.size === 2, null, { timeout: 8000 });
    assert.deepEqual(await hover(53.66, 9.80), { text: LANDMARK.name, markup: 0 });
    await page.mouse.click(...Object.values(await screenPoint(53.66, 9.80)));
    await page.waitForSelector('#detailContent h2');
    assert.equal(await page.$eval('#detailContent h2', (h) => h.textContent), LANDMARK.name);
    const rows = await page.$$eval('#detailContent .data-row', (list) => list.map((r) => r.textContent));
    assert.ok(rows.includes('State' + LANDMARK.state), rows.join(' | '));
    const note = await page.$eval('#directToSection .small-note', (n) => n.textContent);
    assert.ok(note.endsWith(' ' + LANDMARK.name), note);
    assert.equal(await page.$$eval('#detailContent img, #detailContent svg', (l) => l.length), 0);

    assert.deepEqual(await hover(53.58, 10.12), { text: DESTINATION.name, markup: 0 });
    await page.mouse.click(...Object.values(await screenPoint(53.58, 10.12)));
    await page.waitForFunction((n) => document.querySelector('#detailContent h2').textContent === n, DESTINATION.name);
    const link = await page.$eval('#detailContent a', (a) => [a.getAttribute('href'), a.textContent]);
    assert.deepEqual(link, [DESTINATION.link, DESTINATION.link]);
    assert.equal(await page.$$eval('#detailContent b, #detailContent script', (l) => l.length), 0);
    await shot(page, 'hostile-destination');
    await nothingRan('landmarks');
  });

  test('search rows show the names as text', async () => {
    await page.fill('#searchInput', 'Leuchtturm');
    await page.waitForSelector('#searchResults li:not(.empty)', { timeout: 5000 });
    const rows = await page.$$eval('#searchResults li', (list) => list.map((li) => li.textContent));
    assert.ok(rows.some((r) => r.includes(LANDMARK.name)), rows.join(' | '));
    assert.equal(await page.$$eval('#searchResults img, #searchResults svg', (l) => l.length), 0);
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.querySelector('#detailContent h2').textContent === n, LANDMARK.name);
    await nothingRan('search');
  });

  test('traffic call signs and aircraft titles show as text on the label and in the details', async () => {
    feed.setSimulator(MSFS);
    await page.evaluate(() => map.setView([53.62, 9.95], 11, { animate: false }));
    await page.waitForSelector('.traffic-icon .traffic-label', { timeout: 15000 });
    const label = await page.$eval('.traffic-icon .traffic-label', (l) => [l.textContent, l.children.length]);
    assert.equal(label[1], 0);
    assert.ok(label[0].startsWith(TRAFFIC.atc_id + ' '), label[0]);
    await page.click('.traffic-icon');
    await page.waitForFunction((n) => document.querySelector('#detailContent h2').textContent === n, TRAFFIC.atc_id);
    const rows = await page.$$eval('#detailContent .data-row', (list) => list.map((r) => r.textContent));
    assert.ok(rows.includes('Aircraft' + TRAFFIC.title), rows.join(' | '));
    assert.equal(await page.$$eval('#detailContent img, #detailContent svg', (l) => l.length), 0);
    await shot(page, 'hostile-traffic');
    await nothingRan('traffic');
  });

  test('Vistaro still serves: no waypoint reached "/shutdown"', async () => {
    const reply = await fetch(server.url + '/window_pin');
    assert.equal(reply.status, 200);
    assert.deepEqual(unexpectedProblems(problems), []);
  });
});
