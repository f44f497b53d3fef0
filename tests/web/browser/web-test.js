// Drives Debian's chromium, headless, through the DevTools protocol against
// a recorder's web view: the wrong password refused, the Monitor cards
// showing each simulated controller's PV and following it, a history graph,
// a CSV download and the phone layout (one card per row, screenshot).
// Settings come from the environment (see Tervox_WebBrowserTest.cpp);
// prints one line per check and exits non-zero at the first failure.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const url = process.env.TERVOX_WEB_URL;               // http://127.0.0.1:PORT/
const expected = JSON.parse(process.env.TERVOX_WEB_EXPECT); // [{name, pv}] with the simulator's values
const control = process.env.TERVOX_WEB_CONTROL;       // the simulator's control pipe
const shot = process.env.TERVOX_WEB_SCREENSHOT;       // where the phone screenshot goes
const profile = process.env.TERVOX_WEB_PROFILE;       // a saved graph profile

function check(condition, what) {
  if (!condition) throw new Error('failed: ' + what);
  console.log('ok: ' + what);
}

async function login(page, user, password) {
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('#username');
  await page.type('#username', user);
  await page.type('#password', password);
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#submit')]);
}

async function cardTexts(page) {
  return page.$$eval('.card', (cards) => cards.map((c) => ({
    name: c.querySelector('.name').textContent,
    pv: c.querySelector('.pv').textContent,
    left: c.getBoundingClientRect().left,
    top: c.getBoundingClientRect().top,
    width: c.getBoundingClientRect().width,
  })));
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: process.env.TERVOX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: (process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []).concat(['--disable-gpu']),
  });
  try {
    const page = await browser.newPage();
    // What the server answered, for a failure's diagnosis.
    page.on('response', (r) => { if (r.status() >= 400 && !r.url().endsWith('/api/controllers')) console.log('note: ' + r.status() + ' ' + r.url()); });
    page.on('requestfailed', (r) => console.log('note: failed ' + r.url() + ' ' + (r.failure() && r.failure().errorText)));
    await page.setViewport({ width: 1280, height: 900 });

    await login(page, 'admin', 'not-the-password');
    check(page.url().includes('/login?failed=1'), 'a wrong password is refused');
    check(await page.$eval('#failed', (e) => !e.hidden), 'the login page says so');

    await login(page, 'admin', '9372');
    check(new URL(page.url()).pathname === '/', 'the right password opens the Monitor page');
    await page.waitForFunction((n) => document.querySelectorAll('.card').length === n &&
      [...document.querySelectorAll('.card .pv')].every((e) => e.textContent !== 'PV ----'), { timeout: 30000 },
      expected.length);
    const cards = await cardTexts(page);
    for (const e of expected) {
      const card = cards.find((c) => c.name === e.name);
      check(card && card.pv === 'PV ' + e.pv, `${e.name} shows PV ${e.pv} as the simulator holds it (${card && card.pv})`);
    }

    // The first controller runs: its PV rises, and the card follows.
    const first = expected[0];
    const started = Date.now();
    fs.writeFileSync(control, `set ${first.address} 390 0\n`);
    await page.waitForFunction((name, before) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
      return card && card.querySelector('.pv').textContent !== before;
    }, { timeout: 30000 }, first.name, 'PV ' + first.pv);
    check(true, `${first.name}'s PV changed on the page ${Date.now() - started} ms after it started heating`);

    // History graph of the saved profile over the last minutes.
    await page.click('a[data-page="graph"]');
    await page.waitForFunction((p) => [...document.querySelectorAll('#graphProfile option')].some((o) => o.value === p),
      { timeout: 10000 }, profile);
    await page.select('#graphProfile', profile);
    await page.click('#graphForm button[type="submit"]');
    await page.waitForFunction(() => {
      const img = document.getElementById('graphPicture');
      return img.complete && img.naturalWidth > 0;
    }, { timeout: 60000 });
    const size = await page.$eval('#graphPicture', (img) => [img.naturalWidth, img.naturalHeight]);
    check(size[0] >= 200 && size[1] === 400, `the history graph is drawn (${size[0]}x${size[1]})`);

    // CSV download of the first controller's last hour.
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'tervox-download-'));
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('a[data-page="report"]');
    await page.select('#reportController', first.name);
    await page.select('#reportKind', 'csv');
    await page.click('#reportForm button[type="submit"]');
    let file = null;
    for (let i = 0; i < 300 && !file; ++i) {
      const done = fs.readdirSync(downloads).filter((f) => f.endsWith('.csv'));
      if (done.length) file = path.join(downloads, done[0]);
      else await new Promise((r) => setTimeout(r, 100));
    }
    check(file !== null, 'the CSV report is downloaded');
    const lines = fs.readFileSync(file, 'utf8').split('\r\n');
    check(lines[0].startsWith('Read Time,PV,SV'), 'the CSV has the report\'s headings');
    check(lines.length >= 4 && lines[lines.length - 2].includes('admin'), `the CSV has rows (${lines.length - 3}) and its stamp naming the user`);

    // A phone held upright: one card per row.
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await page.click('a[data-page="monitor"]');
    await page.waitForFunction(() => !document.getElementById('monitor').hidden);
    const phone = await cardTexts(page);
    const lefts = new Set(phone.map((c) => Math.round(c.left)));
    const tops = new Set(phone.map((c) => Math.round(c.top)));
    check(lefts.size === 1 && tops.size === phone.length, 'on a phone every card has a row of its own');
    check(phone.every((c) => c.width > 300), 'and fills the screen\'s width');
    await page.screenshot({ path: shot, fullPage: true });
    check(fs.statSync(shot).size > 0, 'the phone screenshot is saved to ' + shot);
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(String(error && error.stack || error));
  process.exit(1);
});
