let ombrixLastProbedSimulator = '';
let ombrixSimulatorProbeInFlight = false;

function normalizeTrackerSimulatorName(value) {
  const raw = String(value === undefined || value === null ? '' : value).trim();
  const s = raw.toUpperCase();
  const has = (...words) => words.some((w) => s.includes(w));
  if (s === '' || s === '-' || s === 'NONE' || s === 'NO SIMULATOR') return '';
  if (has('FS2024', 'MSFS2024', 'FLIGHT SIMULATOR 2024')) return 'FS2024';
  if (has('FS2020', 'MSFS2020', 'FLIGHT SIMULATOR 2020')) return 'FS2020';
  if (has('P3DV6', 'PREPAR3D V6')) return 'P3Dv6';
  if (has('P3DV5', 'PREPAR3D V5')) return 'P3Dv5';
  if (has('P3DV4', 'PREPAR3D V4')) return 'P3Dv4';
  if (has('P3D', 'PREPAR3D')) return raw;
  if (has('X-PLANE 11', 'XPLANE11', 'XP11')) return 'XP11';
  if (has('X-PLANE 12', 'XPLANE12', 'XP12')) return 'XP12';
  if (has('X-PLANE', 'XPLANE', 'X PLANE') || s === 'XP') return 'XP12';
  return raw;
}

function maybeDebugFlightplanForSimulator(value) {
  const sim = normalizeTrackerSimulatorName(value);
  if (!sim || ombrixSimulatorProbeInFlight || sim === ombrixLastProbedSimulator) return;
  ombrixSimulatorProbeInFlight = true;
  ombrixLastProbedSimulator = sim;
  fetch('/flightplan_debug?simulator=' + encodeURIComponent(sim), { cache: 'no-store' })
    .then((response) => response.json())
    .then((reply) => {
      const waypoints = reply && Array.isArray(reply.waypoints) ? reply.waypoints.length : 0;
      console.log('[FLTPLAN]', sim, reply && reply.ok === true ? 'ok' : 'not found',
        'waypoints=' + waypoints, (reply && (reply.source || reply.error)) || '');
    })
    .catch((error) => console.warn('[FLTPLAN]', sim, 'error', error))
    .finally(() => { ombrixSimulatorProbeInFlight = false; });
}
