// Runs the real Vistaro in browser mode for the page tests: a temporary user
// root with a config.ini and an aviation database made from a fixture, an
// optional scripted Sentaro feed on 49056, a small stand-in server in front
// of Vistaro for the routes the page calls that this build may not answer,
// and headless Chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, dirname, isAbsolute } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const fixtures = join(here, 'fixtures');
export const VISTARO_PORT = 8765;

export function chromiumPath() {
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch (e) {
    return '';
  }
}

export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForHttp(url, tries = 150) {
  for (let i = 0; i < tries; i += 1) {
    try {
      const r = await fetch(url);
      await r.arrayBuffer();
      return;
    } catch (e) {
      await sleep(100);
    }
  }
  throw new Error(url + ' did not answer');
}

function iniText(sections) {
  return Object.entries(sections).map(([name, values]) =>
    '[' + name + ']\n' + Object.entries(values).map(([k, v]) => k + ' = ' + v).join('\n') + '\n').join('\n');
}

// Vistaro with HOME in a temporary folder. `config` maps section -> key ->
// text; `sql` is a fixture name or an absolute path; `prepare(home, root)`
// puts files in place before the start; `env` adds to the environment.
export async function startVistaro({ vistaro, config = {}, sql = 'map_page.sql', prepare = null, env: extraEnv = {} }) {
  const work = mkdtempSync(join(tmpdir(), 'vistaro-page-'));
  const home = join(work, 'home');
  const root = join(home, 'Documents', 'Ombrix', 'Ombrix_Nimbulon');
  mkdirSync(join(root, 'Database'), { recursive: true });
  mkdirSync(join(work, 'bin'));
  writeFileSync(join(work, 'bin', 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  execFileSync('sqlite3', [join(root, 'Database', 'Ombrix.db')], { input: readFileSync(isAbsolute(sql) ? sql : join(fixtures, sql)) });
  const configFile = join(root, 'config.ini');
  writeFileSync(configFile, iniText(config));
  if (prepare) prepare(home, root);
  const env = { ...process.env, HOME: home, OMBRIX_PROGRAM_FILES: join(work, 'programs'),
    VISTARO_DESKTOP: '0', PATH: join(work, 'bin') + ':' + process.env.PATH, ...extraEnv };
  delete env.VISTARO_DATA; delete env.DISPLAY; delete env.WAYLAND_DISPLAY;
  const child = spawn(vistaro, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  try {
    await waitForHttp(`http://127.0.0.1:${VISTARO_PORT}/db_status`);
  } catch (e) {
    child.kill('SIGKILL');
    throw new Error('Vistaro did not serve: ' + output);
  }
  return {
    url: `http://127.0.0.1:${VISTARO_PORT}`, configFile, root,
    output: () => output,
    async stop() {
      child.kill('SIGINT');
      await Promise.race([ended, sleep(5000)]);
      child.kill('SIGKILL');
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// The oval the scripted feed flies: every position it sends lies on it.
export const FEED_OVAL = { lat: 53.6304, lon: 9.9882, dLat: 0.04, dLon: 0.07 };
export const onFeedOval = ([lat, lon]) =>
  Math.abs(((lat - FEED_OVAL.lat) / FEED_OVAL.dLat) ** 2 + ((lon - FEED_OVAL.lon) / FEED_OVAL.dLon) ** 2 - 1) < 1e-6;

// A scripted Sentaro feed: the aircraft flies the oval, so position and
// heading change with every sample. `setSimulator` changes the simulator it
// names from the next sample on.
export function startFeed({ simulator = 'Microsoft Flight Simulator 2020' } = {}) {
  const { lat, lon, dLat, dLon } = FEED_OVAL;
  let step = 0;
  const server = http.createServer((req, res) => {
    if (!req.url.startsWith('/position')) { res.writeHead(404); res.end(); return; }
    step += 1;
    const angle = step * 0.05;
    const body = JSON.stringify({
      ok: true, tracker_ready: true, connected: true, recording_active: true, simulator,
      live_position: true, lat: lat + dLat * Math.sin(angle), lon: lon + dLon * Math.cos(angle),
      heading: ((angle * 180 / Math.PI) + 270) % 360, altitude_msl_ft: 4500, groundspeed_kt: 135,
      vertical_speed_fpm: 300, tas_kt: 140, wind_direction_deg: 250, wind_velocity_kt: 15,
    });
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(49056, '127.0.0.1', () => resolve({
    setSimulator: (name) => { simulator = name; },
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

function forward(req, body, target) {
  return new Promise((resolve, reject) => {
    // Vistaro answers only its own Host and its own origin.
    const headers = { ...req.headers, host: new URL(target).host };
    if (headers.origin) headers.origin = target;
    if (headers.referer) headers.referer = target + '/';
    const r = http.request(target + req.url, { method: req.method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    r.on('error', reject);
    r.end(body);
  });
}

// The stand-in in front of Vistaro: every route goes through, except the
// flight plan and the landmarks, which come from the fixtures (Vistaro finds
// no plan files and no KML files in a test folder), and the paths in
// `refuse`, which answer 404 without a body, as an older Vistaro does.
export function startStub({ vistaroUrl, port = 8780, refuse = [] }) {
  const json = (value) => Buffer.from(JSON.stringify(value));
  const state = { posts: [], flightplanRequests: [] };
  const fixed = {
    'GET /flightplan_debug': (req) => {
      state.flightplanRequests.push(req.url);
      return json(JSON.parse(readFileSync(join(fixtures, 'flightplan.json'), 'utf8')));
    },
    'GET /landmarks': () => json(JSON.parse(readFileSync(join(fixtures, 'landmarks.json'), 'utf8'))),
  };
  const server = http.createServer(async (req, res) => {
    const body = await readBody(req);
    const route = req.method + ' ' + req.url.split('?')[0];
    if (req.method === 'POST') state.posts.push({ route: req.url, body: body.toString() });
    if (refuse.includes(req.url.split('?')[0])) {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
      return;
    }
    try {
      if (fixed[route]) {
        const out = fixed[route](req, body.toString());
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': out.length });
        res.end(out);
        return;
      }
      const reply = await forward(req, body, vistaroUrl);
      const headers = { ...reply.headers };
      delete headers['transfer-encoding'];
      res.writeHead(reply.status, headers);
      res.end(reply.body);
    } catch (e) {
      res.writeHead(502);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${port}`, state,
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

// A page with its console watched. Tiles from the internet are refused at
// once, as they are on a machine without a network.
export async function openPage(browser, url, { colorScheme = 'light', width = 1400, height = 860 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push({ text: msg.text(), url: (msg.location() || {}).url || '' });
  });
  page.on('pageerror', (error) => problems.push({ text: 'page error: ' + error.message, url: '' }));
  await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort('internetdisconnected'));
  await page.goto(url);
  return { page, context, problems };
}

// Console errors other than tiles from outside and the routes listed as
// refused.
export function unexpectedProblems(problems, refusedRoutes = []) {
  return problems.filter((p) => {
    if (/^https?:\/\/(?!127\.0\.0\.1)/.test(p.url)) return false;
    if (p.text.includes('Failed to load resource') &&
        refusedRoutes.some((r) => new URL(p.url, 'http://x').pathname === r)) return false;
    return true;
  });
}

// The page's (viewport) position of a point of the map, for the mouse.
export function mapPoint(page, lat, lon) {
  return page.evaluate(([la, lo]) => {
    const p = map.latLngToContainerPoint([la, lo]);
    const r = document.getElementById('map').getBoundingClientRect();
    return { x: r.left + p.x, y: r.top + p.y };
  }, [lat, lon]);
}
