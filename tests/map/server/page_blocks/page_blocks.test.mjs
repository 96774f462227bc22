// The pure parts of the page scripts the map page route inserts, run in
// node from the same files the server compiles in.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const blocks = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..', 'map', 'server', 'page_blocks');
// Values made inside the script's own context compare by their content.
const plain = (value) => JSON.parse(JSON.stringify(value));
const source = (name) => readFileSync(join(blocks, name), 'utf8');

function exportsOf(name) {
  const module = { exports: {} };
  vm.runInNewContext(source(name), { module });
  return module.exports;
}

const nameBlock = (() => {
  const context = {};
  vm.runInNewContext(source('simulator_name.js'), context);
  return context;
})();
const overlay = exportsOf('flightplan_overlay.js');
const directTo = exportsOf('direct_to.js');
const tracker = exportsOf('tracker.js');

describe('simulator names', () => {
  // [input, simulator-name block, block normaliser]
  const cases = [
    ['X-Plane 11', 'XP11', 'XP11'],
    ['XPLANE', 'XP12', 'XP12'],
    ['x_plane_12', 'x_plane_12', 'XP12'],
    ['X PLANE', 'XP12', 'XP12'],
    ['xp', 'XP12', 'XP12'],
    ['Prepar3D v5 Academic', 'P3Dv5', 'P3Dv5'],
    ['P3D_V4', 'P3D_V4', 'P3Dv4'],
    ['prepar3d-v6', 'prepar3d-v6', 'P3Dv6'],
    ['Prepar3D', 'Prepar3D', 'Prepar3D'],
    ['  msfs2024 ', 'FS2024', 'FS2024'],
    ['Microsoft Flight Simulator 2020', 'FS2020', 'FS2020'],
    ['MSFS 2020', 'MSFS 2020', 'MSFS 2020'],
    ['-', '', '-'],
    ['No simulator', '', ''],
    ['none', '', ''],
    [null, '', ''],
    ['DCS World', 'DCS World', 'DCS World'],
  ];
  test('the two normalisers, each by its own rules', () => {
    for (const [input, named, normalised] of cases) {
      assert.equal(nameBlock.normalizeTrackerSimulatorName(input), named, String(input));
      assert.equal(tracker.normalise(input), normalised, String(input));
      assert.equal(overlay.simulatorNormaliser(input), normalised, 'overlay copy: ' + input);
    }
  });
  test('the simulator field of a position record', () => {
    assert.equal(tracker.simulatorField({ simulator: '', sim: 'XP12' }), 'XP12');
    assert.equal(tracker.simulatorField({ simulatorName: 'FS2020', tracker: { simulator: 'P3D' } }), 'FS2020');
    assert.equal(overlay.simulatorField({ tracker: { active_simulator: 'P3Dv5' } }), 'P3Dv5');
    assert.equal(overlay.simulatorField({ tracker: 'FS2020' }), '');
    assert.equal(overlay.simulatorField(null), '');
  });
});

describe('flight-plan overlay', () => {
  test('waypoints without a usable point are dropped, the others keep their names', () => {
    const reply = { ok: true, waypoints: [
      { lat: 53.6, lon: 9.9, name: 'A' }, { lat: 0, lon: 0, name: 'ZERO' }, { lat: 0.00005, lon: 0.00009 },
      { lat: 91, lon: 1 }, { lat: '53.7', lon: '10.1', ident: 'B' }, { lat: 'x', lon: 3 }, { lat: 53.8, lon: 181 },
      { lat: 53.9, lon: 10.2, id: 'C' }] };
    const kept = overlay.keptWaypoints(reply);
    assert.deepEqual(plain(kept.map((k) => k.point)), [[53.6, 9.9], [53.7, 10.1], [53.9, 10.2]]);
    assert.deepEqual(plain(kept.map((k, i) => overlay.waypointLabel(k.waypoint, i))), ['A', 'B', 'C']);
    assert.equal(overlay.waypointLabel({ lat: 1, lon: 1 }, 2), 'WP 2');
    assert.equal(overlay.keptWaypoints({ ok: false, waypoints: reply.waypoints }).length, 0);
    assert.equal(overlay.keptWaypoints({ ok: true, waypoints: 'none' }).length, 0);
  });
  test('the plan text', () => {
    const cases = [
      [{ start: ' EDDH ', destination: 'EDHL', distance_nm: 36.5 }, 'EDDH-EDHL (37NM)'],
      [{ start: 'EDDH', dest: 'EDHL', distance: '12.4' }, 'EDDH-EDHL (12NM)'],
      [{ start: 'EDDH', distance_nm: 120 }, 'Flightplan (120NM)'],
      [{ start: 'EDDH', destination: 'EDHL', distance_nm: 0 }, 'Flightplan loaded'],
      [{ start: 'EDDH', destination: 'EDHL', distance_nm: 'far' }, 'Flightplan loaded'],
      [{}, 'Flightplan loaded'],
    ];
    for (const [reply, text] of cases) assert.equal(overlay.planInfoText(reply), text, JSON.stringify(reply));
  });
});

describe('Direct to', () => {
  test('time to target', () => {
    const cases = [
      [59.6, 60, '1:00 h'], [30, 60, '30 min'], [125, 60, '2:05 h'], [0.2, 120, '0 min'],
      [10, 5, '--'], [10, 5.5, '1:49 h'], [NaN, 100, '--'], [10, Infinity, '--'],
    ];
    for (const [distance, speed, text] of cases) {
      assert.equal(directTo.timeToTargetText(distance, speed), text, `${distance} NM at ${speed} kt`);
    }
  });
  test('required vertical speed rounds to 50 fpm, halves upward, within its limits', () => {
    // 2 NM at 120 kt is one minute: the required rate is the height to lose or gain.
    const cases = [
      [-6000, '-6000 fpm'], [-6025, '-6000 fpm'], [-6026, '&lt; -6000 fpm'], [6000, '+6000 fpm'],
      [6025, '&gt; +6000 fpm'], [25, '+50 fpm'], [-25, '0 fpm'], [-75, '-50 fpm'], [0, '0 fpm'],
    ];
    for (const [delta, text] of cases) {
      assert.equal(directTo.requiredVsText(3000, 3000 + delta, 2, 120), text, String(delta));
    }
    assert.equal(directTo.requiredVsText(3000, 0, 2, 19.9), '--');
    assert.equal(directTo.requiredVsText(3000, 0, 0.19, 120), '--');
    assert.equal(directTo.requiredVsText(3000, NaN, 2, 120), '--');
    assert.equal(directTo.requiredVsText(NaN, 0, 2, 120), '--');
  });
  test('distance text and the great circle', () => {
    assert.equal(directTo.distanceText(9.96), '10.0 NM');
    assert.equal(directTo.distanceText(9.94), '9.9 NM');
    assert.equal(directTo.distanceText(10.2), '10 NM');
    assert.equal(directTo.distanceText(10.5), '11 NM');
    assert.ok(Math.abs(directTo.distanceNm(0, 0, 0, 1) - 60.04) < 0.01);
    assert.equal(Math.round(directTo.bearingDeg(0, 0, 0, 1)), 90);
    assert.equal(Math.round(directTo.bearingDeg(0, 0, 0, -1)), 270);
    assert.equal(directTo.bearingDeg(0, 0, 1, 0), 0);
  });
  test('targets from map objects', () => {
    assert.equal(directTo.targetFromItem({ lat: 91, lon: 0 }, 'airport'), null);
    assert.equal(directTo.targetFromItem({ lat: 'x', lon: 0 }, 'airport'), null);
    assert.deepEqual(plain(directTo.targetFromItem({ lat: '53.5', lon: 180, ident: ' HAM ', elevation: '120' }, 'navaid')),
      { lat: 53.5, lon: 180, code: 'HAM', name: 'navaid', elevation: 120, kind: 'navaid' });
    const t = directTo.targetFromItem({ lat: 1, lon: 2, elevation_ft: 'high', altitude: 500 });
    assert.deepEqual([t.name, t.kind, t.code, t.elevation], ['Target', 'Target', '', null]);
    const a = directTo.targetFromItem({ lat: 53.0000001, lon: 9, icao: 'EDDH' }, 'airport');
    const b = directTo.targetFromItem({ lat: 53.0000004, lon: 9, icao: 'EDDH' }, 'airport');
    assert.ok(directTo.sameTarget(a, b));
    assert.ok(!directTo.sameTarget(a, { ...b, kind: 'airfield' }));
    assert.equal(directTo.escapeText('<a href="x">O\'Hare & Co</a>'),
      '&lt;a href=&quot;x&quot;&gt;O&#39;Hare &amp; Co&lt;/a&gt;');
    assert.equal(directTo.escapeText(undefined), '');
  });
});

describe('tracker block', () => {
  test('record icon for the tracker state', () => {
    const cases = [
      [null, 'record_off.png'],
      [{ simulator: 'FS2024', recording_active: true }, 'record_off.png'],
      [{ tracker_ready: true, simulator: 'MSFS2024', recording_active: true }, 'record_fs2024_on.png'],
      [{ tracker_ready: true, sim: 'fs2020', flight: { recording_active: true } }, 'record_fs2020_on.png'],
      [{ tracker_ready: true, simulator: 'Prepar3D v4' }, 'record_p3d_off.png'],
      [{ tracker_ready: true, simulator_raw: 'x-plane_11' }, 'record_xp_off.png'],
      [{ tracker_ready: true, simulator: 'DCS' }, 'record_off.png'],
    ];
    for (const [record, icon] of cases) {
      assert.equal(tracker.trackerIconFor(record), '/assets/record_icons/' + icon, JSON.stringify(record));
    }
  });
  test('titles', () => {
    assert.equal(tracker.trackerTitle({ connected: true, recording_active: true }, 'FS2020', 'x'), 'Tracker: FS2020 recording');
    assert.equal(tracker.trackerTitle({ connected: true }, '', ''), 'Tracker: Connected connected');
    assert.equal(tracker.trackerTitle({ connected: 1, tracker_ready: true }, 'XP12', ''), 'Tracker ready: XP12');
    assert.equal(tracker.trackerTitle({ tracker_ready: true }, '', 'raw'), 'Tracker ready');
    assert.equal(tracker.trackerTitle(null, '', ''), 'Tracker not connected');
  });
  test('runs once per page and keeps an unchanged icon source', () => {
    const image = { src: '', sets: 0, title: '',
      getAttribute() { return this.src; }, setAttribute(_, v) { this.src = v; this.sets += 1; } };
    const window = { document: { getElementById: (id) => (id === 'trackerRecordIcon' ? image : null) } };
    const context = { window, fetch: () => new Promise(() => {}), console };
    vm.runInNewContext(source('tracker.js'), context);
    const first = window.updateTrackerRecordIcon;
    vm.runInNewContext(source('tracker.js'), context);
    assert.equal(window.updateTrackerRecordIcon, first);
    const record = { tracker_ready: true, connected: true, simulator: 'XP12' };
    window.updateTrackerRecordIcon(record);
    window.updateTrackerRecordIcon(record);
    assert.equal(image.src, '/assets/record_icons/record_xp_off.png');
    assert.equal(image.sets, 1);
    assert.equal(image.title, 'Tracker: XP12 connected');
  });
});
