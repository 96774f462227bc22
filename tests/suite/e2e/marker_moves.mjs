// The map page in headless Chromium during the sample flight: the aircraft
// marker moves west as the aircraft does, and ticking "Auto-load latest
// flightplan" draws today's plan from EDFE to EDFZ. Prints both marker
// positions and the plan's line; with a second argument, saves the page
// there as a PNG file.
// usage: node marker_moves.mjs MAP_URL [SCREENSHOT.png]
import { launchBrowser } from '../../map/assets/browser/harness.mjs';

const [url, shot] = process.argv.slice(2);
const wait = { timeout: 30000, polling: 200 };
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(
    () => typeof aircraftMarker !== 'undefined' && aircraftMarker !== null &&
      window.lastPositionData && lastPositionData.lat, null, wait);
  const from = await page.evaluate(() => aircraftMarker.getLatLng());
  await page.waitForFunction((a) => aircraftMarker.getLatLng().lng < a.lng - 0.001, from, wait);
  const to = await page.evaluate(() => aircraftMarker.getLatLng());

  // The tab opens and closes its panel; the page may open it by itself.
  if (!(await page.isVisible('#showFlightplanAutoLoad'))) {
    await page.click('#panelTabs button[data-panel="aircraft"]');
  }
  await page.check('#showFlightplanAutoLoad');
  await page.waitForFunction(
    () => /EDFE/.test(document.getElementById('flightplanAutoLoadInfo').textContent) &&
      /EDFZ/.test(document.getElementById('flightplanAutoLoadInfo').textContent), null, wait);
  const plan = await page.$eval('#flightplanAutoLoadInfo', (e) => e.textContent);
  if (shot) {
    // The airports around come in a moment after the page settles.
    await page.waitForTimeout(2500);
    await page.screenshot({ path: shot });
  }
  console.log(JSON.stringify({ from, to, plan }));
} finally {
  await browser.close();
}
