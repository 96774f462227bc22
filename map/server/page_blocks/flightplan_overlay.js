(function (root) {
  'use strict';

  function simulatorNormaliser(value) {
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

  // The tracker block's normaliser when the page has a working one.
  function normaliseSimulator(value) {
    const shared = root && root.ombrixNormalizeTrackerSimulator;
    if (typeof shared === 'function') {
      try { return shared(value); } catch (e) { /* fall back to the own copy */ }
    }
    return simulatorNormaliser(value);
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

  function validPoint(waypoint) {
    if (!waypoint) return null;
    const lat = Number(waypoint.lat);
    const lon = Number(waypoint.lon);
    if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
    if (Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
    if (Math.abs(lat) < 0.0001 && Math.abs(lon) < 0.0001) return null;
    return [lat, lon];
  }

  function keptWaypoints(reply) {
    if (!reply || reply.ok !== true || !Array.isArray(reply.waypoints)) return [];
    const kept = [];
    for (const waypoint of reply.waypoints) {
      const point = validPoint(waypoint);
      if (point) kept.push({ point, waypoint });
    }
    return kept;
  }

  function planInfoText(reply) {
    const text = (v) => String(v === undefined || v === null ? '' : v).trim();
    const start = text(reply.start);
    const destination = text(reply.destination !== undefined ? reply.destination : reply.dest);
    const distanceValue = reply.distance_nm !== undefined ? reply.distance_nm
      : (reply.distance !== undefined ? reply.distance : 0);
    const distance = Number(distanceValue);
    const known = Number.isFinite(distance) && distance > 0;
    if (start && destination && known) {
      return start + '-' + destination + ' (' + Math.round(distance) + 'NM)';
    }
    if (known) return 'Flightplan (' + Math.round(distance) + 'NM)';
    return 'Flightplan loaded';
  }

  function waypointLabel(waypoint, index) {
    return (waypoint && (waypoint.name || waypoint.ident || waypoint.id)) || ('WP ' + index);
  }

  const api = { simulatorNormaliser, simulatorField, validPoint, keptWaypoints, planInfoText,
    waypointLabel };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  if (!root || typeof root.document === 'undefined') return;
  if (root.__ombrixFlightplanOverlayV56) return;
  root.__ombrixFlightplanOverlayV56 = true;

  const DEFAULT_INFO = 'Automatically loads the last saved flight plan';
  const DEFAULT_INFO_COLOUR = 'rgba(255,255,255,0.62)';
  let lastRequested = '';
  let inFlight = false;
  let routeLine = null;
  let markers = [];

  function theMap() {
    try { return map; } catch (e) { return root.map; }
  }

  function setInfo(text, colour) {
    const info = root.document.getElementById('flightplanAutoLoadInfo');
    if (!info) return;
    info.textContent = text;
    info.style.color = colour;
  }

  function clear() {
    const view = theMap();
    for (const layer of [routeLine, ...markers]) {
      if (!layer) continue;
      try { view.removeLayer(layer); } catch (e) { /* already gone */ }
    }
    routeLine = null;
    markers = [];
    setInfo(DEFAULT_INFO, DEFAULT_INFO_COLOUR);
  }

  function draw(reply) {
    clear();
    const kept = keptWaypoints(reply);
    if (kept.length < 2) return;
    const view = theMap();
    setInfo(planInfoText(reply), '#ff8cff');
    routeLine = L.polyline(kept.map((k) => k.point), {
      color: '#ff38ff', weight: 3, opacity: 0.92, lineCap: 'round', lineJoin: 'round',
      interactive: false,
    }).addTo(view);
    for (let i = 1; i < kept.length - 1; i += 1) {
      const marker = L.circleMarker(kept[i].point, {
        radius: 5, color: '#ff38ff', weight: 2, opacity: 1.0, fillColor: '#ffffff',
        fillOpacity: 0.88, interactive: true,
      }).addTo(view);
      // Plans come from other people: the name is text, never markup (a
      // string tooltip would be inserted as HTML).
      const label = root.document.createElement('span');
      label.textContent = String(waypointLabel(kept[i].waypoint, i));
      marker.bindTooltip(label, { direction: 'top', opacity: 0.92 });
      markers.push(marker);
    }
  }

  function logReply(sim, reply) {
    const waypoints = reply && Array.isArray(reply.waypoints) ? reply.waypoints.length : 0;
    console.log('[FLTPLAN]', sim, reply && reply.ok === true ? 'ok' : 'not found',
      'waypoints=' + waypoints, (reply && (reply.source || reply.error)) || '');
  }

  function request(value, force) {
    const sim = normaliseSimulator(value);
    if (!sim) return;
    const box = root.document.getElementById('showFlightplanAutoLoad');
    if (!box || !box.checked) {
      clear();
      lastRequested = '';
      return;
    }
    if (!force && (inFlight || sim === lastRequested)) return;
    inFlight = true;
    lastRequested = sim;
    fetch('/flightplan_debug?simulator=' + encodeURIComponent(sim), { cache: 'no-store' })
      .then((response) => response.json())
      .then((reply) => { logReply(sim, reply); draw(reply); })
      .catch((error) => { console.warn('[FLTPLAN]', sim, 'error', error); clear(); })
      .finally(() => { inFlight = false; });
  }

  function buildSection() {
    const doc = root.document;
    const panel = doc.getElementById('panel-aircraft');
    if (!panel) return;
    const heading = (section) => {
      const h = section.querySelector('h3');
      return h ? h.textContent.trim().toLowerCase() : '';
    };
    const sections = Array.from(panel.querySelectorAll('section.section'));
    const existing = sections.filter((s) => heading(s) === 'flightplan');
    let section = existing[0];
    existing.slice(1).forEach((s) => s.remove());
    if (!section) {
      section = doc.createElement('section');
      section.className = 'section';
      const navigation = sections.find((s) => heading(s).includes('navigation'));
      if (navigation) navigation.after(section);
      else panel.appendChild(section);
    }
    section.id = 'flightplanSection';
    section.textContent = '';
    const h3 = doc.createElement('h3');
    h3.textContent = 'Flightplan';
    const row = doc.createElement('div');
    row.className = 'toggle-row';
    row.id = 'flightplanInjectedRow';
    const label = doc.createElement('label');
    label.htmlFor = 'showFlightplanAutoLoad';
    label.textContent = 'Auto-load latest flightplan';
    const box = doc.createElement('input');
    box.type = 'checkbox';
    box.id = 'showFlightplanAutoLoad';
    box.checked = false;
    row.append(label, box);
    const info = doc.createElement('div');
    info.id = 'flightplanAutoLoadInfo';
    info.setAttribute('style',
      'font-size:12px;line-height:1.35;margin:4px 0 0 0;color:rgba(255,255,255,0.62);');
    info.textContent = DEFAULT_INFO;
    section.append(h3, row, info);
    box.addEventListener('change', () => {
      if (!box.checked) {
        clear();
        lastRequested = '';
        return;
      }
      let record = null;
      try { record = lastPositionData; } catch (e) { record = root.lastPositionData; }
      if (record) request(simulatorField(record), true);
    });
  }

  root.ombrixClearFlightplanOverlay = clear;
  root.ombrixDrawFlightplanOverlay = draw;
  root.ombrixRequestFlightplanForSimulator = request;
  root.maybeDebugFlightplanForSimulator = (value) => request(value, false);

  if (typeof root.applyPreferences === 'function') {
    const pageApply = root.applyPreferences;
    root.applyPreferences = function (...args) {
      const result = pageApply.apply(this, args);
      buildSection();
      const box = root.document.getElementById('showFlightplanAutoLoad');
      if (box) box.checked = false;
      clear();
      return result;
    };
  }
  if (typeof root.updateTrackerRecordIcon === 'function') {
    const pageIcon = root.updateTrackerRecordIcon;
    root.updateTrackerRecordIcon = function (record) {
      const result = pageIcon.apply(this, arguments);
      if (record) request(simulatorField(record), false);
      return result;
    };
  }

  if (root.document.readyState === 'loading') {
    root.document.addEventListener('DOMContentLoaded', buildSection);
  } else {
    setTimeout(buildSection, 0);
  }
})(typeof window !== 'undefined' ? window : undefined);
