(function (root) {
  'use strict';

  function normalise(value) {
    const raw = String(value === undefined || value === null ? '' : value).trim();
    const s = raw.toUpperCase().replace(/[_-]+/g, ' ');
    const has = (...words) => words.some((w) => s.includes(w));
    if (s === '' || s === 'NONE' || s === 'NO SIMULATOR') return '';
    if (has('FS2024', 'MSFS2024', 'FLIGHT SIMULATOR 2024')) return 'FS2024';
    if (has('FS2020', 'MSFS2020', 'FLIGHT SIMULATOR 2020')) return 'FS2020';
    if (has('P3DV6', 'P3D V6', 'PREPAR3D V6')) return 'P3Dv6';
    if (has('P3DV5', 'P3D V5', 'PREPAR3D V5')) return 'P3Dv5';
    if (has('P3DV4', 'P3D V4', 'PREPAR3D V4')) return 'P3Dv4';
    if (has('P3D', 'PREPAR3D')) return raw;
    if (has('X PLANE 11', 'XPLANE11', 'XP11')) return 'XP11';
    if (has('X PLANE 12', 'XPLANE12', 'XP12')) return 'XP12';
    if (has('X PLANE', 'XPLANE') || s === 'XP') return 'XP12';
    return raw;
  }

  function simulatorField(record) {
    if (!record || typeof record !== 'object') return '';
    const names = ['simulator', 'active_simulator', 'activeSimulator', 'sim', 'simulator_raw',
      'simulatorRaw', 'simulator_name', 'simulatorName'];
    for (const name of names) {
      if (record[name]) return record[name];
    }
    const tracker = record.tracker;
    if (tracker && typeof tracker === 'object') {
      for (const name of ['simulator', 'active_simulator', 'activeSimulator', 'sim']) {
        if (tracker[name]) return tracker[name];
      }
    }
    return '';
  }

  function isRecording(record) {
    return !!(record && (record.recording_active ||
      (record.flight && record.flight.recording_active)));
  }

  const ICONS = '/assets/record_icons/';

  function trackerIconFor(record) {
    if (!record || !record.tracker_ready) return ICONS + 'record_off.png';
    const sim = String(normalise(simulatorField(record))).toUpperCase();
    const state = isRecording(record) ? '_on.png' : '_off.png';
    if (sim.includes('FS2024')) return ICONS + 'record_fs2024' + state;
    if (sim.includes('FS2020')) return ICONS + 'record_fs2020' + state;
    if (sim.includes('P3D')) return ICONS + 'record_p3d' + state;
    if (sim.includes('XP') || sim.includes('X-PLANE') || sim.includes('XPLANE')) {
      return ICONS + 'record_xp' + state;
    }
    return ICONS + 'record_off.png';
  }

  function trackerTitle(record, sim, raw) {
    if (record && record.connected === true) {
      return 'Tracker: ' + (sim || raw || 'Connected') +
        (isRecording(record) ? ' recording' : ' connected');
    }
    if (record && record.tracker_ready === true) {
      return 'Tracker ready' + (sim ? ': ' + sim : '');
    }
    return 'Tracker not connected';
  }

  const api = { normalise, simulatorField, trackerIconFor, trackerTitle };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  if (!root || typeof root.document === 'undefined') return;
  if (root.__ombrixTrackerSimNormalizerV56) return;
  root.__ombrixTrackerSimNormalizerV56 = true;

  let lastProbed = '';
  let probeInFlight = false;

  function probe(value) {
    const sim = normalise(value);
    if (!sim || probeInFlight || sim === lastProbed) return;
    probeInFlight = true;
    lastProbed = sim;
    fetch('/flightplan_debug?simulator=' + encodeURIComponent(sim), { cache: 'no-store' })
      .then((response) => response.json())
      .then((reply) => {
        const waypoints = reply && Array.isArray(reply.waypoints) ? reply.waypoints.length : 0;
        console.log('[FLTPLAN]', sim, reply && reply.ok === true ? 'ok' : 'not found',
          'waypoints=' + waypoints, (reply && (reply.source || reply.error)) || '');
      })
      .catch((error) => console.warn('[FLTPLAN]', sim, 'error', error))
      .finally(() => { probeInFlight = false; });
  }

  root.ombrixNormalizeTrackerSimulator = normalise;
  root.maybeDebugFlightplanForSimulator = probe;
  root.trackerIconFor = trackerIconFor;
  root.updateTrackerRecordIcon = function (record) {
    const image = root.document.getElementById('trackerRecordIcon');
    if (!image) return;
    const raw = simulatorField(record);
    const sim = normalise(raw);
    if (sim) root.maybeDebugFlightplanForSimulator(sim);
    const copy = Object.assign({}, record || {});
    copy.simulator = sim || raw || (record && record.simulator) || '';
    const icon = root.trackerIconFor(copy);
    const current = image.getAttribute('src') || '';
    if (!current.endsWith(icon)) image.setAttribute('src', icon);
    image.title = trackerTitle(record, sim, raw);
  };
})(typeof window !== 'undefined' ? window : undefined);
