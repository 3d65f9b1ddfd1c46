// What the settings pages' browser scripts share: the admin's page, a
// form's button and the one outcome line it leads to, a page reloaded
// until it shows a state, and the run of one mode's steps.
const { launch, check } = require('./chromium');

const admin = { username: 'admin', password: 'sim-admin' };
const patienceMs = 180000;   // a wait that takes longer is a hang

async function adminPage(browser, url) {
  const page = await (await browser.newContext({ httpCredentials: admin })).newPage();
  await page.goto(url);
  return page;
}

// Clicks the button and checks the page it leads to says `expected`.
async function submit(page, selector, expected) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
  const outcome = await page.locator('#outcome').textContent();
  check(outcome === expected, `${selector}: the page says ${outcome}`);
}

// Loads the page again (a GET: a form's POST is never sent twice) until
// shows(page) answers true; `what` describes the state when it never does.
async function reloadUntil(page, shows, what) {
  const until = Date.now() + patienceMs;
  while (!(await shows(page))) {
    check(Date.now() < until, await what(page));
    await page.waitForTimeout(500);
    await page.goto(page.url());
  }
}

// A guest's view of the page at url: the values with every control
// disabled and no button.
async function guestPage(browser, url, password) {
  const context = await browser.newContext({ httpCredentials: { username: 'guest', password } });
  const page = await context.newPage();
  await page.goto(url);
  const open = await page.locator('main input:not([type=hidden]):enabled, main select:enabled, main textarea:enabled').count();
  check(open === 0, `${open} controls the guest could change`);
  const buttons = await page.locator('main input[type=submit], main button').count();
  check(buttons === 0, `${buttons} buttons for the guest`);
  return page;
}

// The guest's own POST, sent by post() in the page, changes nothing.
async function guestPost(page, post, arg) {
  await Promise.all([page.waitForNavigation(), page.evaluate(post, arg)]);
  const outcome = await page.locator('#outcome').textContent();
  check(outcome === 'Not saved (read-only login).', 'the page says ' + outcome);
}

// Runs modes[mode](browser) and ends with PASS, or FAIL and status 1.
function run(modes, mode) {
  (async () => {
    const browser = await launch();
    try {
      check(mode in modes, 'no mode ' + mode);
      await modes[mode](browser);
    } finally {
      await browser.close();
    }
    console.log('PASS');
  })().catch((e) => {
    console.log('FAIL: ' + e.message);
    process.exit(1);
  });
}

module.exports = { adminPage, guestPage, guestPost, submit, reloadUntil, run, check };
