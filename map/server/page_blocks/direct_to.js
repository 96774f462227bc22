(function (root) {
  'use strict';

  const EARTH_RADIUS_NM = 3440.065;
  const rad = (deg) => deg * Math.PI / 180;

  function distanceNm(lat1, lon1, lat2, lon2) {
    const dLat = rad(lat2 - lat1);
    const dLon = rad(lon2 - lon1);
    const a = Math.sin(dLat / 2) ** 2 +
      Math.cos(rad(lat1)) * Math.cos(rad(lat2)) * Math.sin(dLon / 2) ** 2;
    return EARTH_RADIUS_NM * 2 * Math.atan2(Math.sqrt(a), Math.sqrt(1 - a));
  }

  function bearingDeg(lat1, lon1, lat2, lon2) {
    const y = Math.sin(rad(lon2 - lon1)) * Math.cos(rad(lat2));
    const x = Math.cos(rad(lat1)) * Math.sin(rad(lat2)) -
      Math.sin(rad(lat1)) * Math.cos(rad(lat2)) * Math.cos(rad(lon2 - lon1));
    return (Math.atan2(y, x) * 180 / Math.PI + 360) % 360;
  }

  function timeToTargetText(distance, speed) {
    if (!Number.isFinite(distance) || !Number.isFinite(speed) || speed <= 5) return '--';
    const minutes = Math.round(distance / speed * 60);
    if (minutes < 60) return minutes + ' min';
    return Math.floor(minutes / 60) + ':' + String(minutes % 60).padStart(2, '0') + ' h';
  }

  // Shown as HTML: the limits carry the escaped less-than and greater-than signs.
  function requiredVsText(altitude, elevation, distance, speed) {
    if (!Number.isFinite(altitude) || !Number.isFinite(elevation) || !Number.isFinite(speed) ||
        speed < 20 || !Number.isFinite(distance) || distance < 0.2) return '--';
    const minutes = distance / speed * 60;
    if (!(minutes > 0.01)) return '--';
    const required = Math.round((elevation - altitude) / minutes / 50) * 50;
    if (required < -6000) return '&lt; -6000 fpm';
    if (required > 6000) return '&gt; +6000 fpm';
    return (required > 0 ? '+' : '') + String(required) + ' fpm';
  }

  function distanceText(distance) {
    return (distance < 10 ? distance.toFixed(1) : distance.toFixed(0)) + ' NM';
  }

  function escapeText(value) {
    if (value === undefined || value === null) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  function targetFromItem(item, kind) {
    if (!item) return null;
    const lat = Number(item.lat);
    const lon = Number(item.lon);
    if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 ||
        Math.abs(lon) > 180) return null;
    const text = (v) => (v === undefined || v === null ? '' : String(v).trim());
    const code = text(item.icao) || text(item.ident) || text(item.id) || '';
    const name = text(item.name) || text(kind) || 'Target';
    let elevation = null;
    for (const key of ['elevation_ft', 'elevation', 'altitude_ft', 'altitude']) {
      if (item[key] !== undefined && item[key] !== null) {
        const value = Number(item[key]);
        elevation = Number.isFinite(value) ? value : null;
        break;
      }
    }
    return { lat, lon, code, name, elevation,
      kind: kind === undefined || kind === null ? 'Target' : String(kind) };
  }

  function sameTarget(a, b) {
    return !!a && !!b && a.kind === b.kind && a.code === b.code &&
      a.lat.toFixed(6) === b.lat.toFixed(6) && a.lon.toFixed(6) === b.lon.toFixed(6);
  }

  function firstNumber(record, keys) {
    for (const key of keys) {
      if (record[key] !== undefined && record[key] !== null) return Number(record[key]);
    }
    return NaN;
  }

  const api = { distanceNm, bearingDeg, timeToTargetText, requiredVsText, distanceText,
    escapeText, targetFromItem, sameTarget };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  if (!root || typeof root.document === 'undefined') return;
  if (root.__ombrixDirectToOverlayV60) return;
  root.__ombrixDirectToOverlayV60 = true;

  let active = null;
  let line = null;
  let smoothedSpeed = null;

  const doc = root.document;
  const esc = (value) => (typeof root.escHtml === 'function' ? root.escHtml(value)
    : escapeText(value));
  const theMap = () => { try { return map; } catch (e) { return root.map; } };
  const record = () => { try { return lastPositionData; } catch (e) { return root.lastPositionData; } };
  const hasPosition = (r) => !!r && Number.isFinite(Number(r.lat)) && Number.isFinite(Number(r.lon));

  function row(label, value) {
    return '<div class="data-row"><span class="data-label">' + label +
      '</span><span class="data-value">' + value + '</span></div>';
  }

  function refreshDetails() {
    const info = doc.getElementById('directToInfo');
    const button = doc.getElementById('directToBtn');
    if (!info || !button) return;
    const target = button.ombrixTarget || null;
    const isActive = !!target && sameTarget(target, active);
    button.textContent = isActive ? 'Clear direct' : 'Direct to';
    button.classList.toggle('clear', isActive);
    if (!target) { info.innerHTML = ''; return; }
    const r = record();
    if (!isActive || !hasPosition(r)) {
      info.innerHTML = '<div class="small-note">Select Direct to for live direction, distance and time.</div>';
      return;
    }
    const lat = Number(r.lat);
    const lon = Number(r.lon);
    const distance = distanceNm(lat, lon, target.lat, target.lon);
    const bearing = bearingDeg(lat, lon, target.lat, target.lon);
    let raw = firstNumber(r, ['groundspeed', 'groundspeed_kt']);
    if (Number.isNaN(raw) && r.groundspeed === undefined && r.groundspeed_kt === undefined) raw = 0;
    if (Number.isFinite(raw) && raw >= 0) {
      smoothedSpeed = smoothedSpeed === null ? raw : 0.7 * smoothedSpeed + 0.3 * raw;
    }
    const speed = Number.isFinite(smoothedSpeed) ? smoothedSpeed : raw;
    const altitude = firstNumber(r, ['altitude_msl_ft', 'altitude_ft']);
    const elevation = target.elevation === null ? NaN : target.elevation;
    info.innerHTML =
      row('Direction', Math.round(bearing) + '°') +
      row('Distance', distanceText(distance)) +
      row('Time to Target', esc(timeToTargetText(distance, speed))) +
      row('Required VS', requiredVsText(altitude, elevation, distance, speed));
  }

  function drawLine() {
    const r = record();
    const view = theMap();
    if (active && hasPosition(r)) {
      const points = [[Number(r.lat), Number(r.lon)], [active.lat, active.lon]];
      if (line) {
        line.setLatLngs(points);
      } else {
        line = L.polyline(points, { color: '#32ff78', weight: 3, opacity: 0.95, dashArray: '8 8',
          lineCap: 'round', lineJoin: 'round', interactive: false }).addTo(view);
      }
    }
    refreshDetails();
  }

  function clearDirectTo() {
    if (line) {
      try { theMap().removeLayer(line); } catch (e) { /* already gone */ }
    }
    line = null;
    active = null;
    smoothedSpeed = null;
    refreshDetails();
  }

  if (typeof root.showMapObjectDetails === 'function') {
    const pageShow = root.showMapObjectDetails;
    root.showMapObjectDetails = function (item, kind) {
      const result = pageShow.apply(this, arguments);
      const target = targetFromItem(item, kind);
      const content = doc.getElementById('detailContent');
      if (target && content) {
        const old = doc.getElementById('directToSection');
        if (old) old.remove();
        const section = doc.createElement('section');
        section.className = 'section';
        section.id = 'directToSection';
        const label = [target.code, target.name].filter((p) => p).map(esc).join(' ');
        section.innerHTML = '<h3>Direct to</h3><div class="small-note">' +
          (label || 'Selected target') + '</div>' +
          '<button id="directToBtn" class="direct-to-button" type="button">Direct to</button>' +
          '<div id="directToInfo" class="direct-to-info"></div>';
        content.appendChild(section);
        const button = doc.getElementById('directToBtn');
        button.ombrixTarget = target;
        button.addEventListener('click', () => {
          if (sameTarget(button.ombrixTarget, active)) {
            clearDirectTo();
          } else {
            active = button.ombrixTarget;
            drawLine();
          }
          refreshDetails();
        });
        refreshDetails();
      }
      return result;
    };
  }

  setInterval(() => {
    try {
      if (!active) return;
      drawLine();
      refreshDetails();
    } catch (e) { /* the next tick tries again */ }
  }, 2000);

  root.ombrixClearDirectTo = clearDirectTo;
  root.ombrixUpdateDirectToOverlay = drawLine;
})(typeof window !== 'undefined' ? window : undefined);
