// Vistaro's moving map: the own aircraft with its track, prediction and
// range rings, traffic, airports, navaids and places by map box, search,
// details, the flight rating and the user's preferences. The page's
// settings come from VISTARO_SETTINGS, written into map.html by the server.
'use strict';

var map = null;
var lastPositionData = null;

const SETTINGS = VISTARO_SETTINGS;
const DISPLAY = SETTINGS.display || {};
const NM_TO_M = 1852;
const EARTH_RADIUS_NM = 3440.065;
const OSM_URL = 'https://tile.openstreetmap.org/{z}/{x}/{y}.png';
const OSM_ATTRIBUTION =
  '&copy; <a href="https://www.openstreetmap.org/copyright" target="_blank" rel="noopener">OpenStreetMap</a> contributors';

// The preference groups as the server knows them; every control writes here.
const prefs = JSON.parse(JSON.stringify(SETTINGS.preferences || {}));
for (const group of ['map', 'icons', 'aircraft', 'flight', 'flightplan']) {
  if (!prefs[group] || typeof prefs[group] !== 'object') prefs[group] = {};
}

// Script time of the two hot paths, read by the timed browser run.
const vistaroTimings = { position: [], box: [], boxTotal: [] };
window.vistaroTimings = vistaroTimings;
function timed(list, work) {
  const start = performance.now();
  try { return work(); } finally {
    list.push(performance.now() - start);
    if (list.length > 500) list.shift();
  }
}

function displayNumber(key, fallback) {
  const value = Number(DISPLAY[key]);
  return Number.isFinite(value) ? value : fallback;
}
function displayText(key, fallback) {
  return typeof DISPLAY[key] === 'string' && DISPLAY[key] ? DISPLAY[key] : fallback;
}

function escHtml(value) {
  if (value === undefined || value === null) return '';
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function pref(path, fallback) {
  const [group, key] = path.split('.');
  const value = prefs[group] ? prefs[group][key] : undefined;
  return value === undefined ? fallback : value;
}

// ---------------------------------------------------------------- numbers

function toRad(deg) { return deg * Math.PI / 180; }
function toDeg(rad) { return rad * 180 / Math.PI; }
function wrap360(deg) { return ((deg % 360) + 360) % 360; }
function wrap180(deg) { const d = wrap360(deg); return d > 180 ? d - 360 : d; }
function num(value) { const n = Number(value); return value === null || value === undefined || value === '' ? NaN : n; }

function destinationPoint(lat, lon, bearing, distanceNm) {
  const d = distanceNm / EARTH_RADIUS_NM;
  const b = toRad(bearing);
  const p1 = toRad(lat);
  const l1 = toRad(lon);
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(b));
  const l2 = l1 + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(p1),
    Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  return [toDeg(p2), wrap180(toDeg(l2))];
}

function distanceNm(lat1, lon1, lat2, lon2) {
  const a = Math.sin(toRad(lat2 - lat1) / 2) ** 2 +
    Math.cos(toRad(lat1)) * Math.cos(toRad(lat2)) * Math.sin(toRad(lon2 - lon1) / 2) ** 2;
  return EARTH_RADIUS_NM * 2 * Math.atan2(Math.sqrt(a), Math.sqrt(1 - a));
}

// A whole number with thousands commas, as toLocaleString('en-US') writes
// it: the first toLocaleString call loads the locale data, about 10 ms
// spent while the first position is drawn.
function groupedWhole(n) {
  if (!Number.isSafeInteger(n)) return n.toLocaleString('en-US');
  const digits = String(Math.abs(n));
  let out = '';
  for (let i = 0; i < digits.length; i += 1) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += ',';
    out += digits[i];
  }
  return (n < 0 || Object.is(n, -0) ? '-' : '') + out;
}

// Altitude text by the configured mode: "feet", "fl" (flight levels) or
// "mixed" (flight levels from 18,000 ft); anything else reads as mixed.
function altitudeText(feet) {
  if (!Number.isFinite(feet)) return '';
  const mode = String(SETTINGS.altitudeLabelMode || 'mixed').trim().toLowerCase();
  const level = 'FL' + String(Math.max(0, Math.round(feet / 100))).padStart(3, '0');
  const plain = groupedWhole(Math.round(feet)) + ' ft';
  if (mode === 'feet' || mode === 'ft') return plain;
  if (mode === 'fl' || mode === 'flight_level' || mode === 'flightlevel') return level;
  return feet >= 18000 ? level : plain;
}

function verticalSpeedText(fpm) {
  if (!Number.isFinite(fpm)) return '';
  const rounded = Math.round(fpm / 10) * 10;
  return (rounded > 0 ? '+' : '') + rounded + ' fpm';
}

// Colour bands of the flown track by ground speed.
const SPEED_BANDS = [[40, '#8e44ad'], [90, '#2f6fdf'], [140, '#14a3b8'], [200, '#1fae5b'],
  [280, '#e2b100'], [380, '#f07b12'], [Infinity, '#e0312b']];
function speedColour(knots) {
  for (const [limit, colour] of SPEED_BANDS) if (knots < limit) return colour;
  return SPEED_BANDS[SPEED_BANDS.length - 1][1];
}

// ---------------------------------------------------------------- server

let saveTimer = null;
let saveFailures = 0;
function setSaveState(text) {
  const el = document.getElementById('saveState');
  if (el) el.textContent = text;
}
function savePreferencesSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    fetch('/preferences', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ preferences: prefs }),
    }).then((response) => {
      if (!response.ok) throw new Error('status ' + response.status);
      saveFailures = 0;
      setSaveState('');
    }).catch(() => {
      saveFailures += 1;
      setSaveState('Settings are kept for this page only (the server did not save them)');
    });
  }, 700);
}

let clientEventsSent = 0;
function postClientEvent(event, detail) {
  if (clientEventsSent >= 10) return;
  clientEventsSent += 1;
  try {
    fetch('/client_event', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ event, detail: String(detail).slice(0, 400) }),
    }).catch(() => {});
  } catch (e) { /* nothing to report to */ }
}
window.onerror = function (message, source, line, column) {
  postClientEvent('page_error', message + ' at ' + (source || '') + ':' + (line || 0) + ':' + (column || 0));
  return false;
};
window.addEventListener('unhandledrejection', (event) => {
  postClientEvent('page_error', 'unhandled rejection: ' + (event.reason && event.reason.message || event.reason));
});

function getJson(url, signal) {
  return fetch(url, { cache: 'no-store', signal }).then((response) => {
    if (!response.ok) {
      const error = new Error(url + ' answered ' + response.status);
      error.status = response.status;
      throw error;
    }
    return response.json();
  });
}

// ---------------------------------------------------------------- base layers

let osmLayer = null;
let offlineLayer = null;
let offlineData = null;
let activeBase = '';
let tilesFailedOver = false;

function offlineColours() {
  const dark = !!pref('map.dark_mode', false);
  return dark
    ? { land: '#1b2733', coast: '#4d6a84', border: '#3a5166', grid: 'rgba(140,170,200,0.18)', sea: '#0b1825' }
    : { land: '#f3efe4', coast: '#7f9bb3', border: '#b9b2a0', grid: 'rgba(60,90,120,0.18)', sea: '#bcd8ec' };
}

// The offline layer's canvas reaches half a map beyond each edge, so a drag
// shows land, not bare sea. A canvas four times the map's size takes about
// 10 ms to make and as long to hand to the screen in each frame it changes,
// so the first view is drawn with Leaflet's narrow margin and the wide one
// follows once the land is drawn and the page has nothing else to do.
const OFFLINE_PADDING = 0.5;
function widenOfflineMargin(renderer) {
  const widen = () => {
    renderer.options.padding = OFFLINE_PADDING;
    // What a move's end does: the canvas takes the new margin and redraws.
    if (map.hasLayer(renderer)) renderer._update();
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(widen, { timeout: 1000 });
  else setTimeout(widen, 100);
}

function buildOfflineLayer() {
  const group = L.layerGroup([], { attribution: 'Land and coastlines: Natural Earth' });
  const renderer = L.canvas({ padding: 0.1, pane: 'offlinePane' });
  group.ombrixRenderer = renderer;
  const grid = [];
  for (let lon = -180; lon <= 180; lon += 10) {
    grid.push(L.polyline([[-85, lon], [85, lon]], { interactive: false, renderer, weight: 1 }));
  }
  for (let lat = -80; lat <= 80; lat += 10) {
    const line = [];
    for (let lon = -180; lon <= 180; lon += 5) line.push([lat, lon]);
    grid.push(L.polyline(line, { interactive: false, renderer, weight: lat === 0 ? 1.5 : 1 }));
  }
  group.ombrixGrid = grid;
  grid.forEach((line) => group.addLayer(line));
  const loadJson = (name) => fetch('/assets/data/' + name).then((r) => {
    if (!r.ok) throw new Error(name + ' ' + r.status);
    return r.json();
  });
  Promise.all([loadJson('land-50m.json'), loadJson('countries-50m.json')]).then(([land, countries]) => {
    offlineData = {
      land: topojson.feature(land, land.objects.land),
      borders: topojson.mesh(countries, countries.objects.countries, (a, b) => a !== b),
    };
    group.ombrixLand = L.geoJSON(offlineData.land, { interactive: false, renderer, smoothFactor: 1.5 });
    group.ombrixBorders = L.geoJSON(offlineData.borders, { interactive: false, renderer, smoothFactor: 1.5 });
    group.addLayer(group.ombrixLand);
    group.addLayer(group.ombrixBorders);
    styleOfflineLayer();
    widenOfflineMargin(renderer);
  }).catch((error) => {
    widenOfflineMargin(renderer);
    setBaseNote('The offline map data could not be read: ' + error.message);
  });
  return group;
}

function styleOfflineLayer() {
  if (!offlineLayer) return;
  const c = offlineColours();
  document.getElementById('map').style.background = activeBase === 'offline' ? c.sea : '';
  offlineLayer.ombrixGrid.forEach((line) => line.setStyle({ color: c.grid }));
  if (offlineLayer.ombrixLand) {
    offlineLayer.ombrixLand.setStyle({ color: c.coast, weight: 1, fillColor: c.land, fillOpacity: 1 });
  }
  if (offlineLayer.ombrixBorders) {
    offlineLayer.ombrixBorders.setStyle({ color: c.border, weight: 0.8, dashArray: '3 3', fill: false });
  }
}

function setBaseNote(text) {
  const note = document.getElementById('baseLayerNote');
  if (note) note.textContent = text;
  const badge = document.getElementById('baseLayerBadge');
  if (badge) { badge.textContent = text; badge.hidden = !text; }
}

function useBaseLayer(name) {
  if (name === activeBase) return;
  if (name === 'offline') {
    if (osmLayer && map.hasLayer(osmLayer)) map.removeLayer(osmLayer);
    if (!offlineLayer) offlineLayer = buildOfflineLayer();
    offlineLayer.addTo(map);
  } else {
    if (offlineLayer && map.hasLayer(offlineLayer)) map.removeLayer(offlineLayer);
    if (!osmLayer) osmLayer = buildOsmLayer();
    osmLayer.addTo(map);
  }
  activeBase = name;
  styleOfflineLayer();
}

// OpenStreetMap tiles; when they do not load (no network), the offline
// map takes over by itself and says so.
function buildOsmLayer() {
  const layer = L.tileLayer(OSM_URL, {
    maxZoom: 19, attribution: OSM_ATTRIBUTION, className: 'osm-tiles', crossOrigin: false,
  });
  let loaded = 0;
  let failed = 0;
  const failOver = () => {
    if (loaded > 0 || activeBase !== 'osm' || tilesFailedOver) return;
    tilesFailedOver = true;
    useBaseLayer('offline');
    setBaseNote('Offline map: map tiles cannot be loaded');
  };
  layer.on('tileload', () => { loaded += 1; });
  layer.on('tileerror', () => { failed += 1; if (failed >= 3) failOver(); });
  layer.on('add', () => { setTimeout(failOver, 8000); });
  return layer;
}

function applyBaseLayer() {
  const wanted = pref('map.base_layer', 'osm') === 'offline' ? 'offline' : 'osm';
  if (wanted === 'offline') {
    setBaseNote('');
    useBaseLayer('offline');
  } else if (tilesFailedOver) {
    useBaseLayer('offline');
    setBaseNote('Offline map: map tiles cannot be loaded');
  } else {
    setBaseNote('');
    useBaseLayer('osm');
  }
}

// ---------------------------------------------------------------- own aircraft

const AIRCRAFT_SVG =
  '<svg width="40" height="40" viewBox="0 0 40 40"><path d="M20 2 L23 15 L37 21 L37 24 L23 22 L22.5 32 L27 35 L27 37 L20 35.5 L13 37 L13 35 L17.5 32 L17 22 L3 24 L3 21 L17 15 Z" fill="#ffcc00" stroke="#1a1a1a" stroke-width="1.6" stroke-linejoin="round"/></svg>';

let aircraftMarker = null;
let aircraftSvg = null;
let aircraftLabel = null;
let lastLabelText = null;
let lastHeading = null;
let followPaused = false;

function ensureAircraftMarker(lat, lon) {
  if (aircraftMarker) return;
  aircraftMarker = L.marker([lat, lon], {
    icon: L.divIcon({ className: 'own-aircraft', html: AIRCRAFT_SVG + '<div class="aircraft-label"></div>',
      iconSize: [40, 40], iconAnchor: [20, 20] }),
    interactive: false, keyboard: false, zIndexOffset: 1000, pane: 'aircraftPane',
  }).addTo(map);
  const element = aircraftMarker.getElement();
  aircraftSvg = element.querySelector('svg');
  aircraftLabel = element.querySelector('.aircraft-label');
  // Traffic labels near the own aircraft need its position: the last reply
  // is drawn again with it (one still on its way is drawn with it when it
  // comes), rather than asked for a second time.
  if (trafficItems && trafficShown()) updateTraffic(trafficItems);
}

function aircraftLabelText(record) {
  if (!pref('aircraft.aircraft_label', true)) return '';
  const parts = [];
  const gs = num(record.groundspeed !== undefined ? record.groundspeed : record.groundspeed_kt);
  const alt = num(record.altitude_msl_ft !== undefined ? record.altitude_msl_ft : record.altitude_ft);
  const vs = num(record.vertical_speed_fpm);
  if (pref('aircraft.label_ground_speed', true) && Number.isFinite(gs)) parts.push(Math.round(gs) + ' kt');
  if (pref('aircraft.label_altitude', true) && Number.isFinite(alt)) parts.push(altitudeText(alt));
  if (pref('aircraft.label_vertical_speed', false) && Number.isFinite(vs)) parts.push(verticalSpeedText(vs));
  return parts.join(' · ');
}

function updateAircraftLabel(record) {
  if (!aircraftLabel || !record) return;
  const text = aircraftLabelText(record);
  if (text !== lastLabelText) {
    aircraftLabel.textContent = text;
    lastLabelText = text;
  }
}

// ---------------------------------------------------------------- track

const TRACK_CHUNK = 120;
let trackGroup = null;
let trackSegments = [];
let trackPointCount = 0;
let lastTrackPoint = null;

function trackColourFor(gs) {
  return pref('flight.ground_speed_coloring', true) && Number.isFinite(gs)
    ? speedColour(gs) : displayText('pathColor', '#ff0000');
}

function styleTrack() {
  const n = trackSegments.length;
  const fade = pref('aircraft.track_fade', true);
  trackSegments.forEach((segment, i) => {
    const age = n - 1 - i;
    const opacity = fade ? Math.max(0.18, 0.95 - age * 0.12) : 0.9;
    segment.line.setStyle({ opacity, color: segment.colour, weight: displayNumber('pathWidth', 3) });
  });
}

function addTrackPoint(lat, lon, gs) {
  if (lastTrackPoint && Math.abs(lastTrackPoint[0] - lat) < 0.00003 && Math.abs(lastTrackPoint[1] - lon) < 0.00003) return;
  const colour = trackColourFor(gs);
  let current = trackSegments[trackSegments.length - 1];
  if (!current || current.colour !== colour || current.count >= TRACK_CHUNK) {
    const start = lastTrackPoint ? [lastTrackPoint] : [];
    current = {
      colour, count: start.length,
      line: L.polyline(start, { color: colour, weight: displayNumber('pathWidth', 3), interactive: false,
        lineCap: 'round', lineJoin: 'round', renderer: trackRenderer }),
    };
    trackSegments.push(current);
    trackGroup.addLayer(current.line);
    styleTrack();
  }
  current.line.addLatLng([lat, lon]);
  current.count += 1;
  trackPointCount += 1;
  lastTrackPoint = [lat, lon];
  const limit = Math.max(2, Number(SETTINGS.trackMaxPoints) || 6000);
  while (trackPointCount > limit && trackSegments.length) {
    const oldest = trackSegments[0];
    const points = oldest.line.getLatLngs();
    const drop = Math.min(points.length, trackPointCount - limit);
    if (drop >= points.length - 1) {
      trackGroup.removeLayer(oldest.line);
      trackSegments.shift();
      trackPointCount -= oldest.count;
      styleTrack();
    } else {
      oldest.line.setLatLngs(points.slice(drop));
      oldest.count -= drop;
      trackPointCount -= drop;
    }
  }
}

function clearTrack() {
  trackSegments.forEach((segment) => trackGroup.removeLayer(segment.line));
  trackSegments = [];
  trackPointCount = 0;
  lastTrackPoint = null;
}

// ---------------------------------------------------------------- prediction

const prediction = { history: [], turnRate: 0, line: null };

function updatePrediction(record, lat, lon, heading, gs) {
  if (!pref('aircraft.prediction', true) || !Number.isFinite(heading) || !Number.isFinite(gs) || gs < 30) {
    if (prediction.line) prediction.line.setLatLngs([]);
    return;
  }
  const now = performance.now() / 1000;
  const history = prediction.history;
  history.push({ t: now, heading });
  const samples = Math.max(2, Number(SETTINGS.predictionSmoothingSamples) || 18);
  while (history.length > samples) history.shift();
  let rate = 0;
  if (history.length >= 2) {
    const first = history[0];
    const dt = now - first.t;
    if (dt > 0.2) rate = wrap180(heading - first.heading) / dt;
  }
  const deadzone = Number(SETTINGS.predictionTurnDeadzone) || 0;
  if (Math.abs(rate) < deadzone) rate = 0;
  rate *= displayNumber('predictionSensitivity', 0.45) / 0.45;
  const maxChange = Number(SETTINGS.predictionMaxTurnrateChange) || 1.8;
  const wanted = Math.max(prediction.turnRate - maxChange, Math.min(prediction.turnRate + maxChange, rate));
  const alpha = Number(SETTINGS.predictionEaseAlpha) || 0.16;
  prediction.turnRate += alpha * (wanted - prediction.turnRate);

  const tas = num(record.tas_kt);
  const windFrom = num(record.wind_direction_deg);
  const windSpeed = num(record.wind_velocity_kt);
  const useWind = DISPLAY.predictionUseWind !== false && Number.isFinite(tas) && tas > 30 &&
    Number.isFinite(windFrom) && Number.isFinite(windSpeed);
  const seconds = Math.max(1, Number(SETTINGS.predictionSeconds) || 120);
  const step = Math.max(1, Number(SETTINGS.predictionStepSeconds) || 2);
  const points = [[lat, lon]];
  let h = heading;
  let p = [lat, lon];
  for (let t = step; t <= seconds; t += step) {
    h = wrap360(h + prediction.turnRate * step);
    let track = h;
    if (useWind) {
      const cross = windSpeed * Math.sin(toRad(windFrom - h)) / tas;
      if (Math.abs(cross) < 1) track = wrap360(h - toDeg(Math.asin(cross)));
    }
    p = destinationPoint(p[0], p[1], track, gs * step / 3600);
    points.push(p);
  }
  if (!prediction.line) {
    prediction.line = L.polyline(points, {
      color: displayText('predictionColor', '#8A5CFF'), weight: displayNumber('predictionWidth', 4),
      opacity: 0.85, dashArray: '2 7', lineCap: 'round', interactive: false, renderer: trackRenderer,
    }).addTo(map);
  } else {
    prediction.line.setLatLngs(points);
  }
}

// ---------------------------------------------------------------- range rings

let ringGroup = null;
let rings = [];
let ringSet = '';

function ringRadii(zoom) {
  if (zoom >= 12) return [1, 2, 5];
  if (zoom >= 10) return [2, 5, 10];
  if (zoom >= 8) return [5, 10, 20];
  if (zoom >= 6) return [10, 25, 50];
  return [25, 50, 100];
}

function updateRings(lat, lon) {
  if (!pref('aircraft.range_rings', true) || !Number.isFinite(lat)) {
    if (rings.length) { ringGroup.clearLayers(); rings = []; ringSet = ''; }
    return;
  }
  const radii = ringRadii(map.getZoom());
  const labels = pref('aircraft.ring_labels', true);
  const key = radii.join(',') + (labels ? 'L' : '') + (pref('map.dark_mode', false) ? 'D' : '');
  if (key !== ringSet) {
    ringGroup.clearLayers();
    rings = [];
    ringSet = key;
    const colour = pref('map.dark_mode', false) ? '#7fb0e0' : '#2b5c8c';
    for (const nm of radii) {
      const circle = L.circle([lat, lon], { radius: nm * NM_TO_M, color: colour, weight: 1.2, opacity: 0.7,
        dashArray: '4 6', fill: false, interactive: false, renderer: trackRenderer });
      ringGroup.addLayer(circle);
      let label = null;
      if (labels) {
        label = L.marker(destinationPoint(lat, lon, 0, nm), { interactive: false, keyboard: false,
          icon: L.divIcon({ className: 'ring-label', html: nm + ' NM', iconSize: [44, 14], iconAnchor: [22, 7] }) });
        ringGroup.addLayer(label);
      }
      rings.push({ nm, circle, label });
    }
  }
  for (const ring of rings) {
    ring.circle.setLatLng([lat, lon]);
    if (ring.label) ring.label.setLatLng(destinationPoint(lat, lon, 0, ring.nm));
  }
}

// ---------------------------------------------------------------- position

let renderer = null;
let trackRenderer = null;
let readoutCache = {};

function setReadout(id, text) {
  if (readoutCache[id] === text) return;
  readoutCache[id] = text;
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

function setConnection(text, state) {
  const pill = document.getElementById('connectionState');
  if (!pill || pill.textContent === text && pill.dataset.state === state) return;
  pill.textContent = text;
  pill.dataset.state = state;
  pill.className = 'pill ' + state;
}

function updateVsOverlay(vs) {
  const overlay = document.getElementById('vsOverlay');
  const show = pref('flight.vertical_speed_overlay', false) && Number.isFinite(vs);
  overlay.hidden = !show;
  if (!show) return;
  const clamped = Math.max(-2000, Math.min(2000, vs));
  const half = 80;
  const h = Math.abs(clamped) / 2000 * half;
  const bar = document.getElementById('vsBar');
  bar.style.height = h + 'px';
  bar.style.top = (clamped >= 0 ? 90 - h : 90) + 'px';
  bar.style.background = Math.abs(vs) > 1500 ? '#e0312b' : (vs >= 0 ? '#1fae5b' : '#2f6fdf');
  document.getElementById('vsText').textContent = verticalSpeedText(vs) || '0 fpm';
}

function handlePosition(record) {
  timed(vistaroTimings.position, () => {
    if (!record || record.ok === false) {
      setConnection(record && record.error ? 'No position' : 'Waiting for position', 'lost');
      return;
    }
    const lat = num(record.lat);
    const lon = num(record.lon);
    if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) {
      setConnection(record.tracker_ready ? 'Tracker ready, no position yet' : 'Waiting for position', 'lost');
      return;
    }
    const heading = num(record.heading);
    const gs = num(record.groundspeed !== undefined ? record.groundspeed : record.groundspeed_kt);
    const alt = num(record.altitude_msl_ft !== undefined ? record.altitude_msl_ft : record.altitude_ft);
    const vs = num(record.vertical_speed_fpm);
    const sim = record.simulator || (record.mock ? 'Mock aircraft' : '');
    setConnection(record.stale ? 'Position delayed' : ('Live' + (sim ? ' · ' + sim : '')), record.stale ? 'lost' : 'live');

    ensureAircraftMarker(lat, lon);
    aircraftMarker.setLatLng([lat, lon]);
    if (Number.isFinite(heading) && heading !== lastHeading) {
      aircraftSvg.style.transform = 'rotate(' + heading.toFixed(1) + 'deg)';
      lastHeading = heading;
    }
    updateAircraftLabel(record);
    addTrackPoint(lat, lon, gs);
    updatePrediction(record, lat, lon, heading, gs);
    updateRings(lat, lon);
    updateVsOverlay(vs);

    setReadout('roGs', Number.isFinite(gs) ? Math.round(gs) + ' kt' : '-');
    setReadout('roAlt', Number.isFinite(alt) ? altitudeText(alt) : '-');
    setReadout('roVs', Number.isFinite(vs) ? (verticalSpeedText(vs) || '0 fpm') : '-');
    setReadout('roHdg', Number.isFinite(heading) ? String(Math.round(wrap360(heading))).padStart(3, '0') + '°' : '-');
    const wd = num(record.wind_direction_deg);
    const wv = num(record.wind_velocity_kt);
    setReadout('roWind', Number.isFinite(wd) && Number.isFinite(wv)
      ? String(Math.round(wrap360(wd))).padStart(3, '0') + '° / ' + Math.round(wv) + ' kt' : '-');
    setReadout('roPos', fmt(lat, 4) + ', ' + fmt(lon, 4));

    followAircraft(lat, lon);
  });
}

function followAircraft(lat, lon) {
  if (followPaused) return;
  if (pref('aircraft.center_aircraft', true)) {
    const centre = map.getCenter();
    if (Math.abs(centre.lat - lat) > 1e-7 || Math.abs(centre.lng - lon) > 1e-7) {
      map.panTo([lat, lon], { animate: false });
    }
  } else if (pref('aircraft.follow_aircraft', true)) {
    const inner = map.getBounds().pad(-0.2);
    if (!inner.contains([lat, lon])) map.panTo([lat, lon], { animate: true, duration: 0.6 });
  }
}

function setFollowPaused(paused) {
  followPaused = paused;
  const button = document.getElementById('resumeFollow');
  if (button) button.classList.toggle('paused', paused);
  if (button) button.title = paused ? 'Follow the aircraft again' : 'Following the aircraft';
}

let positionTimer = null;
function pollPosition() {
  const started = performance.now();
  getJson('/position').then((record) => {
    onPositionRecord(record);
  }).catch(() => {
    setConnection('Vistaro not reachable', 'lost');
  }).finally(() => {
    const wait = Math.max(50, (Number(SETTINGS.updateMs) || 200) - (performance.now() - started));
    positionTimer = setTimeout(pollPosition, wait);
  });
}

// The page's own tracker icon; the tracker script replaces it.
function updateTrackerRecordIcon(data) {
  const image = document.getElementById('trackerRecordIcon');
  if (!image) return;
  const ready = !!(data && data.tracker_ready);
  const icon = '/assets/record_icons/record_off.png';
  if (!image.getAttribute('src') || !image.getAttribute('src').endsWith(icon)) image.setAttribute('src', icon);
  image.title = ready ? 'Tracker ready' : 'Tracker not connected';
}

// ---------------------------------------------------------------- map objects

const LABEL_ZOOM = { airport: 9, airfield: 10.5, heliport: 11, seaplane_base: 11, balloonport: 11,
  navaid: 10, reporting_point: 11, airspace: 12, landmark: 11, destination: 9 };

function labelsAt(kind) {
  const factor = Math.max(0.1, displayNumber('labelZoomFactor', 1));
  return map.getZoom() + 2 * Math.log2(factor) >= (LABEL_ZOOM[kind] || 10);
}

const NAVAID_PREF = { VOR: 'icons.navaid_vor', NDB: 'icons.navaid_ndb', DME: 'icons.navaid_dme',
  TACAN: 'icons.navaid_tacan', IFR: 'icons.navaid_ifr', OTHER: 'icons.navaid_other' };

const BOX_LAYERS = [
  { key: 'airports', route: '/airports', kind: 'airport', pref: 'icons.airports', scale: 'airportIconScale',
    style: (item) => ({ radius: item.airport_kind === 'large_airport' ? 7 : 5.5, color: '#1556c4', fillColor: '#ffffff', weight: 2.6 }) },
  { key: 'airfields', route: '/airfields', kind: 'airfield', pref: 'icons.airfields', scale: 'airfieldIconScale',
    style: () => ({ radius: 4.5, color: '#2a8a4a', fillColor: '#ffffff', weight: 2.2 }) },
  { key: 'heliports', route: '/heliports', kind: 'heliport', pref: 'icons.heliports', scale: 'heliportIconScale',
    style: () => ({ radius: 4.5, color: '#c2185b', fillColor: '#ffe3ef', weight: 2 }) },
  { key: 'seaplane_bases', route: '/seaplane_bases', kind: 'seaplane_base', pref: 'icons.seaplane_bases', scale: 'airfieldIconScale',
    style: () => ({ radius: 4.5, color: '#0a7fa8', fillColor: '#d9f3ff', weight: 2 }) },
  { key: 'balloonports', route: '/balloonports', kind: 'balloonport', pref: 'icons.balloonports', scale: 'airfieldIconScale',
    style: () => ({ radius: 4.5, color: '#d26a00', fillColor: '#fff0dc', weight: 2 }) },
  { key: 'navaids', route: '/navaids', kind: 'navaid', pref: 'icons.navaids', scale: 'navaidIconScale',
    filter: (item) => pref(NAVAID_PREF[String(item.navaid_category || 'OTHER').toUpperCase()] || 'icons.navaid_other', false),
    style: (item) => ({ radius: 4, color: item.navaid_category === 'NDB' ? '#8a3d9e' : '#1c6f8f',
      fillColor: item.navaid_category === 'NDB' ? '#f1dcf7' : '#d7f1fb', weight: 2 }) },
  { key: 'reporting_points', route: '/reporting_points', kind: 'reporting_point', pref: 'icons.reporting_points',
    scale: 'reportingPointIconScale', style: () => ({ radius: 3.5, color: '#6b4b00', fillColor: '#ffd84d', weight: 1.5 }) },
  { key: 'airspaces', route: '/airspaces', kind: 'airspace', pref: 'icons.airspaces', scale: 'airportIconScale',
    style: () => ({ radius: 3, color: '#7b3fe4', fillColor: '#7b3fe4', weight: 1 }) },
];
// Items asked for per kind and box: a dense area at a low zoom stays drawable.
const BOX_LIMIT = 2000;
const boxState = {};
for (const layer of BOX_LAYERS) boxState[layer.key] = { markers: new Map(), controller: null, labelled: false, failed: false };

function itemKey(item) {
  return (item.type || '') + ':' + (item.icao || item.ident || item.name || '') + ':' + item.lat + ',' + item.lon;
}

function itemLabel(item) {
  return item.icao || item.ident || item.name || '';
}

function markerFor(layer, item) {
  const scale = Math.max(0.2, displayNumber(layer.scale, 1));
  const style = layer.style(item);
  const marker = L.circleMarker([item.lat, item.lon], {
    renderer, radius: style.radius * scale, color: style.color, fillColor: style.fillColor,
    fillOpacity: 1, weight: style.weight, bubblingMouseEvents: false,
  });
  marker.ombrixItem = item;
  return marker;
}

function setLabels(state, kind, on) {
  if (on === state.labelled) return;
  state.labelled = on;
  for (const marker of state.markers.values()) {
    if (on) {
      marker.bindTooltip(escHtml(itemLabel(marker.ombrixItem)),
        { permanent: true, direction: 'right', offset: [6, 0], className: 'map-label', interactive: false });
    } else {
      marker.unbindTooltip();
    }
  }
}

// Puts the layer's markers in line with the reply: markers of items that
// stay are kept, the rest go at once, and new items get theirs in slices of
// about a frame's work, each its own task, so a dense box never stalls the
// map; a box that fits in one slice is drawn in one frame, not one frame
// (and one redraw of the whole canvas) per few hundred markers.
const BOX_SLICE_MS = 16;
const BOX_SLICE_CHECK = 100;
function updateBoxLayer(layer, items) {
  const state = boxState[layer.key];
  const generation = (state.generation = (state.generation || 0) + 1);
  const group = boxGroups[layer.key];
  const wantLabels = labelsAt(layer.kind) && items.length <= 400;
  const fresh = [];
  let total = 0;
  const step = (work) => {
    const start = performance.now();
    timed(vistaroTimings.box, work);
    total += performance.now() - start;
  };
  step(() => {
    if (state.labelled && !wantLabels) setLabels(state, layer.kind, false);
    const seen = new Set();
    for (const item of items) {
      if (!Number.isFinite(item.lat) || !Number.isFinite(item.lon)) continue;
      if (layer.filter && !layer.filter(item)) continue;
      const key = itemKey(item);
      if (seen.has(key)) continue;
      seen.add(key);
      const marker = state.markers.get(key);
      if (marker) marker.ombrixItem = item;
      else fresh.push([key, item]);
    }
    for (const [key, marker] of state.markers) {
      if (!seen.has(key)) {
        group.removeLayer(marker);
        state.markers.delete(key);
      }
    }
  });
  const addSlice = (from) => {
    if (state.generation !== generation) return;
    let next = from;
    step(() => {
      const start = performance.now();
      while (next < fresh.length) {
        const end = Math.min(fresh.length, next + BOX_SLICE_CHECK);
        for (; next < end; next += 1) {
          const [key, item] = fresh[next];
          const marker = markerFor(layer, item);
          state.markers.set(key, marker);
          group.addLayer(marker);
          if (state.labelled) {
            marker.bindTooltip(escHtml(itemLabel(item)),
              { permanent: true, direction: 'right', offset: [6, 0], className: 'map-label', interactive: false });
          }
        }
        if (performance.now() - start >= BOX_SLICE_MS) break;
      }
    });
    if (next < fresh.length) {
      setTimeout(() => addSlice(next), 0);
      return;
    }
    if (wantLabels && !state.labelled) step(() => setLabels(state, layer.kind, true));
    vistaroTimings.boxTotal.push(total);
    if (vistaroTimings.boxTotal.length > 500) vistaroTimings.boxTotal.shift();
  };
  addSlice(0);
}

function clearBoxLayer(layer) {
  const state = boxState[layer.key];
  if (state.controller) state.controller.abort();
  boxGroups[layer.key].clearLayers();
  state.markers.clear();
  state.labelled = false;
}

let boxGroups = {};
let boxTimer = null;
let lastBoxRefresh = 0;

// Map moves come at up to 5 a second while following; the box is asked
// for at most once a second, and once more after the last move.
function scheduleBoxRefresh() {
  const since = performance.now() - lastBoxRefresh;
  clearTimeout(boxTimer);
  boxTimer = setTimeout(refreshBoxLayers, since > 1000 ? 150 : 1000 - since);
}

function refreshBoxLayers() {
  lastBoxRefresh = performance.now();
  const bounds = map.getBounds();
  const query = 'min_lat=' + bounds.getSouth().toFixed(5) + '&max_lat=' + bounds.getNorth().toFixed(5) +
    '&min_lon=' + bounds.getWest().toFixed(5) + '&max_lon=' + bounds.getEast().toFixed(5);
  for (const layer of BOX_LAYERS) {
    const state = boxState[layer.key];
    if (!pref(layer.pref, false)) { clearBoxLayer(layer); continue; }
    if (state.controller) state.controller.abort();
    const controller = new AbortController();
    state.controller = controller;
    getJson(layer.route + '?' + query + '&limit=' + BOX_LIMIT, controller.signal).then((reply) => {
      if (state.controller !== controller) return;
      state.failed = false;
      const items = reply && Array.isArray(reply[layer.key]) ? reply[layer.key] : [];
      updateBoxLayer(layer, items);
    }).catch((error) => {
      if (error.name === 'AbortError') return;
      state.failed = true;
    });
  }
  renderLandmarks();
}

// ---------------------------------------------------------------- landmarks

let landmarkRows = null;
let landmarkRequest = null;
let landmarkGroup = null;
const landmarkMarkers = new Map();
const LANDMARK_COLOURS = { bridges: '#5d6d7e', landmarks: '#b5651d', lighthouses: '#d62828' };

function landmarkVisible(row) {
  if (row.category === 'destinations') return pref('icons.ombrix_destinations', true);
  if (!pref('icons.landmarks', true)) return false;
  return pref('icons.landmark_' + row.category, true);
}

function loadLandmarks() {
  if (landmarkRows || landmarkRequest) return;
  landmarkRequest = getJson('/landmarks').then((reply) => {
    landmarkRows = reply && Array.isArray(reply.landmarks) ? reply.landmarks : [];
    renderLandmarks();
  }).catch(() => { landmarkRows = []; });
}

function renderLandmarks() {
  const wanted = pref('icons.landmarks', true) || pref('icons.ombrix_destinations', true);
  if (!wanted) { landmarkGroup.clearLayers(); landmarkMarkers.clear(); return; }
  if (!landmarkRows) { loadLandmarks(); return; }
  const bounds = map.getBounds().pad(0.1);
  const seen = new Set();
  const showLabels = map.getZoom() >= 9;
  for (const row of landmarkRows) {
    const lat = num(row.lat);
    const lon = num(row.lon);
    if (!Number.isFinite(lat) || !Number.isFinite(lon) || !landmarkVisible(row) || !bounds.contains([lat, lon])) continue;
    const key = row.id || (row.name + lat + lon);
    seen.add(key);
    if (landmarkMarkers.has(key)) continue;
    const destination = row.category === 'destinations';
    const scale = Math.max(0.2, displayNumber(destination ? 'destinationIconScale' : 'landmarkIconScale', destination ? 1 : 0.7));
    const marker = L.circleMarker([lat, lon], {
      renderer, radius: (destination ? 7 : 6) * scale, weight: destination ? 3 : 2,
      color: destination ? displayText('destinationLinkColor', '#e8f4ff') : '#ffffff',
      fillColor: destination ? '#ff7a00' : (LANDMARK_COLOURS[row.category] || '#777'), fillOpacity: 1,
      bubblingMouseEvents: false,
    });
    marker.on('click', () => showMapObjectDetails(row, destination ? 'destination' : 'landmark'));
    if (showLabels) marker.bindTooltip(escHtml(row.name || ''), { direction: 'top', className: 'map-label', offset: [0, -6] });
    landmarkMarkers.set(key, marker);
    landmarkGroup.addLayer(marker);
  }
  for (const [key, marker] of landmarkMarkers) {
    if (!seen.has(key)) { landmarkGroup.removeLayer(marker); landmarkMarkers.delete(key); }
  }
}

// ---------------------------------------------------------------- traffic

let trafficGroup = null;
const trafficMarkers = new Map();
let trafficTimer = null;
let trafficFailures = 0;
let trafficItems = null;

// Whether the pilot has traffic on the map.
function trafficShown() {
  return pref('icons.traffic', SETTINGS.showTrafficDefault !== false);
}

function trafficIcon(item, label) {
  const colour = item.sim_on_ground ? '#7a8794' : '#19a1e6';
  return L.divIcon({ className: 'traffic-icon', iconSize: [22, 22], iconAnchor: [11, 11],
    html: '<svg width="22" height="22" viewBox="0 0 40 40" style="transform: rotate(' + (num(item.heading) || 0).toFixed(0) +
      'deg)"><path d="M20 2 L23 15 L37 21 L37 24 L23 22 L22.5 32 L27 35 L27 37 L20 35.5 L13 37 L13 35 L17.5 32 L17 22 L3 24 L3 21 L17 15 Z" fill="' +
      colour + '" stroke="#0b2233" stroke-width="2"/></svg>' + (label ? '<div class="traffic-label">' + escHtml(label) + '</div>' : '') });
}

function trafficLabel(item) {
  const mode = String(pref('icons.traffic_mode', 'smart'));
  if (mode === 'minimal') return '';
  const alt = altitudeText(num(item.altitude_ft));
  const text = [item.callsign || item.atc_id || '', alt].filter((p) => p).join(' ');
  if (mode === 'all') return text;
  // Smart: labels where they can be read: close in, or near the own aircraft.
  if (map.getZoom() >= 10) return text;
  const own = lastPositionData;
  if (own && Number.isFinite(num(own.lat)) &&
      distanceNm(num(own.lat), num(own.lon), num(item.lat), num(item.lon)) <= 15) return text;
  return '';
}

function updateTraffic(items) {
  const seen = new Set();
  for (const item of items) {
    const lat = num(item.lat);
    const lon = num(item.lon);
    if (!Number.isFinite(lat) || !Number.isFinite(lon)) continue;
    const key = String(item.id !== undefined ? item.id : item.object_id !== undefined ? item.object_id : item.callsign + lat);
    seen.add(key);
    const label = trafficLabel(item);
    const signature = label + '|' + Math.round(num(item.heading) || 0) + '|' + (item.sim_on_ground ? 1 : 0);
    let marker = trafficMarkers.get(key);
    if (!marker) {
      marker = L.marker([lat, lon], { icon: trafficIcon(item, label), keyboard: false, pane: 'trafficPane' });
      marker.on('click', () => showMapObjectDetails(marker.ombrixItem, 'traffic'));
      trafficMarkers.set(key, marker);
      trafficGroup.addLayer(marker);
    } else {
      marker.setLatLng([lat, lon]);
      if (marker.ombrixSignature !== signature) marker.setIcon(trafficIcon(item, label));
    }
    marker.ombrixItem = item;
    marker.ombrixSignature = signature;
  }
  for (const [key, marker] of trafficMarkers) {
    if (!seen.has(key)) { trafficGroup.removeLayer(marker); trafficMarkers.delete(key); }
  }
}

let trafficAsked = false;
function pollTraffic() {
  clearTimeout(trafficTimer);
  if (!trafficShown()) {
    trafficGroup.clearLayers();
    trafficMarkers.clear();
    trafficItems = null;
    return;
  }
  // A reply on its way is drawn with what the page knows when it comes
  // (the own aircraft too): asking again would fetch the same twice.
  if (trafficAsked) return;
  trafficAsked = true;
  getJson('/traffic').then((reply) => {
    trafficFailures = 0;
    trafficItems = reply && Array.isArray(reply.traffic) ? reply.traffic : [];
    updateTraffic(trafficItems);
  }).catch(() => { trafficFailures += 1; }).finally(() => {
    trafficAsked = false;
    const every = Math.max(3000, Number(SETTINGS.trafficRefreshMs) || 6000);
    trafficTimer = setTimeout(pollTraffic, trafficFailures > 3 ? every * 3 : every);
  });
}

// ---------------------------------------------------------------- details

const KIND_TITLES = { airport: 'Airport', airfield: 'Airfield', heliport: 'Heliport', seaplane_base: 'Seaplane base',
  balloonport: 'Balloon port', navaid: 'Navaid', reporting_point: 'Reporting point', airspace: 'Airspace point',
  landmark: 'Landmark', destination: 'Destination', traffic: 'Traffic' };

function detailRow(label, value) {
  if (value === undefined || value === null || value === '') return '';
  return '<div class="data-row"><span class="data-label">' + escHtml(label) + '</span><span class="data-value">' +
    escHtml(value) + '</span></div>';
}

function safeLink(url) {
  const text = String(url || '').trim();
  return /^https?:\/\//i.test(text) ? text : '';
}

function showMapObjectDetails(item, kind) {
  const content = document.getElementById('detailContent');
  if (!content || !item) return;
  const kindKey = String(kind || item.type || '').toLowerCase().replace(/ /g, '_');
  const title = item.name || item.callsign || item.icao || item.ident || 'Map object';
  const codes = [item.icao, item.iata, item.ident].filter((c) => c && c !== title);
  let html = '<section class="section"><h2>' + escHtml(title) + '</h2><div class="subtitle">' +
    escHtml([codes.join(' · '), KIND_TITLES[kindKey] || item._kind || kind || ''].filter((p) => p).join(' — ')) + '</div>';
  const elevation = num(item.elevation_ft);
  html += detailRow('Elevation', Number.isFinite(elevation) ? Math.round(elevation) + ' ft' : '');
  if (item.airport_kind) html += detailRow('Type', String(item.airport_kind).replace(/_/g, ' '));
  html += detailRow('City', item.city) + detailRow('Country', item.country);
  html += detailRow('Navaid type', item.navaid_type) + detailRow('Frequency', item.frequency);
  html += detailRow('Point type', item.point_type) + detailRow('Airport', item.airport_icao);
  html += detailRow('Category', item.category) + detailRow('State', item.state);
  if (kindKey === 'traffic') {
    html += detailRow('Altitude', altitudeText(num(item.altitude_ft)));
    html += detailRow('Ground speed', Number.isFinite(num(item.groundspeed)) ? Math.round(num(item.groundspeed)) + ' kt' : '');
    html += detailRow('Aircraft', item.title) + detailRow('Type', item.atc_type);
  }
  html += detailRow('Position', fmt(num(item.lat), 5) + ', ' + fmt(num(item.lon), 5));
  html += '</section>';
  // A count or a list of runways; 0 and empty mean the data has none.
  const runwayText = Array.isArray(item.runways) ? item.runways.join(', ')
    : (num(item.runways) > 0 || (typeof item.runways === 'string' && !Number.isFinite(num(item.runways))) ? item.runways : '');
  const longest = num(item.longest_runway_ft) > 0 ? num(item.longest_runway_ft) : NaN;
  if (runwayText || item.primary_runway || Number.isFinite(longest)) {
    html += '<section class="section"><h3>Runways</h3>' + detailRow('Runways', runwayText) +
      detailRow('Primary', item.primary_runway) +
      detailRow('Longest', Number.isFinite(longest) ? groupedWhole(Math.round(longest)) + ' ft' : '') +
      detailRow('Heading', item.has_runway_direction && Number.isFinite(num(item.runway_heading)) ? Math.round(num(item.runway_heading)) + '°' : '') +
      '</section>';
  }
  if (Array.isArray(item.frequencies) && item.frequencies.length) {
    html += '<section class="section"><h3>Frequencies</h3><table>';
    for (const f of item.frequencies) {
      const mhz = num(f.frequency_mhz);
      html += '<tr><td>' + escHtml(f.type || '') + (f.name ? ' <span class="small-note">' + escHtml(f.name) + '</span>' : '') +
        '</td><td>' + escHtml(Number.isFinite(mhz) ? mhz.toFixed(3) : (f.frequency || '')) + '</td></tr>';
    }
    html += '</table></section>';
  }
  const link = safeLink(item.link);
  if (item.description || link) {
    html += '<section class="section"><h3>About</h3>';
    if (item.description) html += '<div class="small-note">' + escHtml(item.description) + '</div>';
    if (link) {
      html += '<a href="' + escHtml(link) + '" target="_blank" rel="noopener noreferrer" style="color:' +
        escHtml(displayText('destinationLinkColor', '#e8f4ff')) + '">' + escHtml(link) + '</a>';
    }
    html += '</section>';
  }
  content.innerHTML = html;
  const linkEl = content.querySelector('a');
  if (linkEl && !pref('map.dark_mode', false)) linkEl.style.textShadow = '0 0 1px #345';
  setOpenPanel('details', true);
}

// ---------------------------------------------------------------- search

let searchController = null;
let searchTimer = null;
let searchItems = [];
let searchActive = -1;

const SEARCH_KINDS = { 'Airport': 'airport', 'Airfield': 'airfield', 'Heliport': 'heliport', 'Seaplane Base': 'seaplane_base',
  'Balloonport': 'balloonport', 'Navaid': 'navaid', 'Reporting Point': 'reporting_point', 'Ombrix Destination': 'destination' };

function showSearchMessage(text) {
  const list = document.getElementById('searchResults');
  list.textContent = '';
  const li = document.createElement('li');
  li.className = 'empty';
  li.textContent = text;
  list.appendChild(li);
  list.hidden = false;
}

function renderSearch(results) {
  const list = document.getElementById('searchResults');
  list.textContent = '';
  searchItems = results.filter((r) => Number.isFinite(num(r.lat)) && Number.isFinite(num(r.lon)));
  searchActive = searchItems.length ? 0 : -1;
  if (!searchItems.length) { showSearchMessage('Nothing found'); return; }
  searchItems.forEach((result, index) => {
    const li = document.createElement('li');
    const code = document.createElement('span');
    code.className = 'code';
    code.textContent = result.icao || result.ident || '';
    const name = document.createElement('span');
    name.textContent = result.name || '';
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = result._kind || result.type || '';
    li.append(code, name, kind);
    if (index === 0) li.classList.add('active');
    li.addEventListener('mousedown', (event) => { event.preventDefault(); chooseSearchResult(index); });
    list.appendChild(li);
  });
  list.hidden = false;
}

function runSearch(text) {
  if (searchController) searchController.abort();
  if (!text.trim()) { document.getElementById('searchResults').hidden = true; return; }
  searchController = new AbortController();
  getJson('/search?q=' + encodeURIComponent(text) + '&limit=20', searchController.signal).then((reply) => {
    renderSearch(reply && Array.isArray(reply.results) ? reply.results : []);
  }).catch((error) => {
    if (error.name === 'AbortError') return;
    showSearchMessage(error.status === 404 ? 'Search is not available in this version' : 'Search failed, try again');
  });
}

function chooseSearchResult(index) {
  const result = searchItems[index];
  if (!result) return;
  document.getElementById('searchResults').hidden = true;
  document.getElementById('searchInput').blur();
  setFollowPaused(true);
  const kind = SEARCH_KINDS[result._kind] || (String(result._kind || '').startsWith('Ombrix ') ? 'landmark' : result.type);
  map.flyTo([num(result.lat), num(result.lon)], Math.max(map.getZoom(), 11), { duration: 1.2 });
  showMapObjectDetails(result, kind);
}

function setupSearch() {
  const input = document.getElementById('searchInput');
  const list = document.getElementById('searchResults');
  input.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => runSearch(input.value), 220);
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (!searchItems.length) return;
      event.preventDefault();
      searchActive = (searchActive + (event.key === 'ArrowDown' ? 1 : -1) + searchItems.length) % searchItems.length;
      Array.from(list.children).forEach((li, i) => li.classList.toggle('active', i === searchActive));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (searchActive >= 0) chooseSearchResult(searchActive);
    } else if (event.key === 'Escape') {
      list.hidden = true;
    }
  });
  input.addEventListener('blur', () => setTimeout(() => { list.hidden = true; }, 150));
}

// ---------------------------------------------------------------- rating

let rating = 0;
function renderRating(available) {
  const box = document.getElementById('ratingControl');
  box.textContent = '';
  box.classList.toggle('unavailable', !available);
  box.title = available ? 'Rate this flight' : 'Flight rating is not available';
  for (let n = 1; n <= 5; n += 1) {
    const star = document.createElement('button');
    star.type = 'button';
    star.textContent = '★';
    star.title = n + (n === 1 ? ' star' : ' stars');
    star.classList.toggle('on', n <= rating);
    star.addEventListener('click', () => setRating(n === rating ? 0 : n));
    box.appendChild(star);
  }
}

function setRating(value) {
  const before = rating;
  rating = value;
  renderRating(true);
  fetch('/flight_rating', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ rating: value }) }).then((r) => (r.ok ? r.json() : Promise.reject(new Error(String(r.status)))))
    .then((reply) => {
      const stored = Math.round(num(reply && reply.rating));
      if (Number.isFinite(stored)) { rating = stored; renderRating(true); }
    }).catch(() => { rating = before; renderRating(false); });
}

function loadRating() {
  getJson('/flight_rating').then((reply) => {
    const value = Math.round(num(reply && reply.rating));
    rating = Number.isFinite(value) ? Math.max(0, Math.min(5, value)) : 0;
    renderRating(true);
  }).catch(() => renderRating(false));
}

// ---------------------------------------------------------------- panels and preferences

function setOpenPanel(name, save) {
  const panel = ['aircraft', 'layers', 'details'].includes(name) ? name : 'none';
  document.querySelectorAll('#panelTabs button').forEach((b) => b.classList.toggle('active', b.dataset.panel === panel));
  document.querySelectorAll('#sidePanel .panel').forEach((p) => p.classList.toggle('open', p.id === 'panel-' + panel));
  document.getElementById('sidePanel').classList.toggle('closed', panel === 'none');
  if (map) map.invalidateSize({ pan: false });
  if (prefs.map.open_panel !== panel) {
    prefs.map.open_panel = panel;
    if (save) savePreferencesSoon();
  }
}

function syncControls() {
  document.querySelectorAll('[data-pref]').forEach((control) => {
    const value = pref(control.dataset.pref);
    if (control.type === 'checkbox') control.checked = !!value;
    else if (value !== undefined) control.value = String(value);
  });
  const navaidsOn = !!pref('icons.navaids', false);
  const landmarksOn = !!pref('icons.landmarks', true);
  const labelOn = !!pref('aircraft.aircraft_label', true);
  const trackOn = !!pref('aircraft.track', true);
  const ringsOn = !!pref('aircraft.range_rings', true);
  const dim = (selector, on) => document.querySelectorAll(selector).forEach((el) => el.closest('.toggle-row').classList.toggle('disabled', !on));
  dim('[data-pref^="icons.navaid_"]', navaidsOn);
  dim('[data-pref^="icons.landmark_"]', landmarksOn);
  dim('[data-pref^="aircraft.label_"]', labelOn);
  dim('[data-pref="aircraft.track_fade"], [data-pref="flight.ground_speed_coloring"]', trackOn);
  dim('[data-pref="aircraft.ring_labels"]', ringsOn);
}

function applyTheme() {
  document.body.classList.toggle('dark', !!pref('map.dark_mode', false));
  styleOfflineLayer();
  ringSet = '';
  if (lastPositionData) updateRings(num(lastPositionData.lat), num(lastPositionData.lon));
}

// What one changed preference needs on the page.
function applyPreferenceChange(path) {
  syncControls();
  const group = path.split('.')[0];
  if (path === 'map.dark_mode') applyTheme();
  else if (path === 'map.base_layer') { tilesFailedOver = false; applyBaseLayer(); }
  else if (path === 'icons.traffic') pollTraffic();
  else if (path === 'icons.traffic_mode') { trafficGroup.clearLayers(); trafficMarkers.clear(); pollTraffic(); }
  else if (group === 'icons') {
    for (const layer of BOX_LAYERS) if (!pref(layer.pref, false)) clearBoxLayer(layer);
    if (path.startsWith('icons.navaid_')) clearBoxLayer(BOX_LAYERS.find((l) => l.key === 'navaids'));
    if (path.startsWith('icons.landmark') || path === 'icons.ombrix_destinations') {
      landmarkGroup.clearLayers(); landmarkMarkers.clear();
    }
    refreshBoxLayers();
  } else if (path === 'aircraft.track') {
    if (pref('aircraft.track', true)) trackGroup.addTo(map); else map.removeLayer(trackGroup);
  } else if (path === 'aircraft.track_fade') styleTrack();
  // A changed track colouring needs nothing here: the next position that
  // differs in colour starts a piece of its own from the last point.
  else if (path === 'aircraft.follow_aircraft' || path === 'aircraft.center_aircraft') {
    setFollowPaused(false);
  }
  if (lastPositionData) handlePosition(lastPositionData);
}

// Applies every preference at once: at load, and whenever the whole set is
// replaced.
function applyPreferences(newPrefs) {
  if (newPrefs && typeof newPrefs === 'object') {
    for (const group of Object.keys(newPrefs)) {
      if (newPrefs[group] && typeof newPrefs[group] === 'object') prefs[group] = Object.assign({}, prefs[group] || {}, newPrefs[group]);
    }
  }
  syncControls();
  applyTheme();
  applyBaseLayer();
  if (trackGroup) {
    if (pref('aircraft.track', SETTINGS.showTrackDefault !== false)) trackGroup.addTo(map); else map.removeLayer(trackGroup);
  }
  styleTrack();
  setOpenPanel(String(pref('map.open_panel', 'aircraft')), false);
  for (const layer of BOX_LAYERS) if (!pref(layer.pref, false)) clearBoxLayer(layer);
  if (map) refreshBoxLayers();
  if (trafficGroup) pollTraffic();
  if (lastPositionData) handlePosition(lastPositionData);
}

function setupControls() {
  document.querySelectorAll('[data-pref]').forEach((control) => {
    control.addEventListener('change', () => {
      const [group, key] = control.dataset.pref.split('.');
      prefs[group][key] = control.type === 'checkbox' ? control.checked : control.value;
      applyPreferenceChange(control.dataset.pref);
      savePreferencesSoon();
    });
  });
  document.querySelectorAll('#panelTabs button').forEach((button) => {
    button.addEventListener('click', () => {
      setOpenPanel(prefs.map.open_panel === button.dataset.panel ? 'none' : button.dataset.panel, true);
    });
  });
  document.getElementById('darkModeButton').addEventListener('click', () => {
    prefs.map.dark_mode = !pref('map.dark_mode', false);
    applyPreferenceChange('map.dark_mode');
    savePreferencesSoon();
  });
  document.getElementById('clearTrackButton').addEventListener('click', clearTrack);
}

// ---------------------------------------------------------------- window pin

// The desktop window's always-on-top switch, only inside the host window
// (its bridge is window.chrome.webview). The host makes the switch; Vistaro
// keeps the state, and the button shows what it says.
let windowPinned = false;
let windowPinBusy = false;

function hostBridge() {
  const webview = window.chrome && window.chrome.webview;
  return webview && typeof webview.postMessage === 'function' ? webview : null;
}

function showWindowPin(pinned) {
  windowPinned = pinned;
  const button = document.getElementById('windowPinButton');
  button.classList.toggle('on', pinned);
  button.setAttribute('aria-pressed', pinned ? 'true' : 'false');
  button.title = pinned ? 'The window stays on top: click to release it' : 'Keep the window on top';
}

function readWindowPin() {
  return getJson('/window_pin').then((reply) => showWindowPin(!!(reply && reply.pinned === true)));
}

function setWindowPinned(pinned) {
  hostBridge().postMessage({ type: 'window_pin', pinned });
  return fetch('/window_pin', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ pinned }),
  }).catch(() => {}).then(readWindowPin);
}

function setupWindowPin() {
  const button = document.getElementById('windowPinButton');
  if (!button || !hostBridge()) return;
  button.hidden = false;
  button.addEventListener('click', () => {
    if (windowPinBusy) return;
    windowPinBusy = true;
    setWindowPinned(!windowPinned).catch(() => {}).finally(() => { windowPinBusy = false; });
  });
  readWindowPin().catch(() => {});
}

// The latest flight plan at start, when the user asked for it: ticks the
// plan box once the first position names a simulator.
let autoPlanDone = false;
function maybeAutoLoadPlan(record) {
  if (autoPlanDone || !pref('flightplan.auto_load_latest', false) || !record) return;
  const box = document.getElementById('showFlightplanAutoLoad');
  const hasSim = record.simulator || record.active_simulator || record.sim || record.simulator_name;
  if (!box || !hasSim) return;
  autoPlanDone = true;
  box.checked = true;
  box.dispatchEvent(new Event('change'));
}

function addResumeControl() {
  const Control = L.Control.extend({
    options: { position: 'topleft' },
    onAdd() {
      const bar = L.DomUtil.create('div', 'leaflet-bar');
      const link = L.DomUtil.create('a', '', bar);
      link.id = 'resumeFollow';
      link.href = '#';
      link.innerHTML = '<svg viewBox="0 0 24 24" width="18" height="18" style="margin-top:6px"><circle cx="12" cy="12" r="6.5" fill="none" stroke="currentColor" stroke-width="2"/><circle cx="12" cy="12" r="2" fill="currentColor"/><path d="M12 2v4M12 18v4M2 12h4M18 12h4" stroke="currentColor" stroke-width="2"/></svg>';
      link.title = 'Following the aircraft';
      link.setAttribute('role', 'button');
      L.DomEvent.on(link, 'click', (event) => {
        L.DomEvent.preventDefault(event);
        setFollowPaused(false);
        if (lastPositionData && Number.isFinite(num(lastPositionData.lat))) {
          map.panTo([num(lastPositionData.lat), num(lastPositionData.lon)]);
        }
      });
      L.DomEvent.disableClickPropagation(bar);
      return bar;
    },
  });
  new Control().addTo(map);
}

function startMap() {
  const lat = Number.isFinite(num(prefs.map.center_lat)) ? num(prefs.map.center_lat) : SETTINGS.defaultLat;
  const lon = Number.isFinite(num(prefs.map.center_lon)) ? num(prefs.map.center_lon) : SETTINGS.defaultLon;
  const zoom = Number.isFinite(num(prefs.map.zoom)) ? num(prefs.map.zoom) : SETTINGS.defaultZoom;
  // One canvas for every map object that takes the pointer, the injected
  // overlays' markers included: a second canvas on top would catch the
  // hovers and clicks meant for the airports and places below it.
  renderer = L.canvas({ padding: 0.2 });
  map = L.map('map', { zoomControl: true, preferCanvas: true, renderer, worldCopyJump: true, zoomSnap: 0.5 })
    .setView([lat, lon], Math.max(2, Math.min(18, zoom)));
  // Leaflet's own credit opens in a new window, as the map credits do: in
  // the desktop window a plain link would replace the map.
  const credit = map.attributionControl;
  if (credit && typeof credit.options.prefix === 'string') {
    credit.setPrefix(credit.options.prefix.replace('<a ', '<a target="_blank" rel="noopener" '));
  }
  map.createPane('offlinePane').style.zIndex = 150;
  // The track, prediction and rings take no clicks: their canvas lies under
  // the one of the map objects and must not catch the pointer.
  const trackPane = map.createPane('trackPane');
  trackPane.style.zIndex = 390;
  trackPane.style.pointerEvents = 'none';
  map.getPane('offlinePane').style.pointerEvents = 'none';
  map.createPane('trafficPane').style.zIndex = 640;
  map.createPane('aircraftPane').style.zIndex = 650;
  trackRenderer = L.canvas({ padding: 0.3, pane: 'trackPane' });
  trackGroup = L.layerGroup().addTo(map);
  ringGroup = L.layerGroup().addTo(map);
  landmarkGroup = L.layerGroup().addTo(map);
  trafficGroup = L.layerGroup().addTo(map);
  // One click listener per kind: the group hears its markers' clicks.
  for (const layer of BOX_LAYERS) {
    boxGroups[layer.key] = L.featureGroup().addTo(map)
      .on('click', (event) => showMapObjectDetails(event.layer.ombrixItem, layer.kind));
  }
  addResumeControl();

  let userMoved = false;
  map.on('dragstart', () => { userMoved = true; setFollowPaused(true); });
  map.on('zoomstart', () => { userMoved = true; });
  map.on('moveend', () => {
    const centre = map.getCenter();
    const zoom = Math.round(map.getZoom());
    const changed = zoom !== prefs.map.zoom || userMoved;
    prefs.map.zoom = zoom;
    prefs.map.center_lat = Number(centre.lat.toFixed(5));
    prefs.map.center_lon = Number(wrap180(centre.lng).toFixed(5));
    if (changed) savePreferencesSoon();
    userMoved = false;
    scheduleBoxRefresh();
  });
  map.on('zoomend', () => { ringSet = ''; });
  map.on('click', () => { document.getElementById('searchResults').hidden = true; });
}

function startPage() {
  // The side panel is laid out before the map is made, so the map is made
  // at its size and not laid out again.
  setOpenPanel(String(pref('map.open_panel', 'aircraft')), false);
  startMap();
  setupControls();
  setupWindowPin();
  setupSearch();
  renderRating(false);
  // The aircraft's position is asked for first and the rating last: the
  // page is drawn before the data that follows it.
  pollPosition();
  applyPreferences();
  requestAnimationFrame(loadRating);
}

startPage();
setInterval(() => { if (lastPositionData) maybeAutoLoadPlan(lastPositionData); }, 1000);
