// The SSL VPN page in Chromium (Debian's, driven by playwright-core),
// inside the simulated device.
//   settings HOST CERT  admin makes the client of the server HOST (UDP
//                       1194, routed, AES-256-CBC) with the certificate CERT
//   connected           the page shows the client connected, with its uptime
//   profile FILE        a profile the import cannot read: the page says so
//   guest PW            guest sees the settings read-only; a post of theirs
//                       changes nothing
//
// usage: node vpn.js BASE_URL SHOT_DIR MODE [ARGS...]
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { check, loginPage, runMode } = require('./chromium');
const { until, guestSeesOnly } = require('./outcome');
const { submit } = require('./page_steps');

const [base, shots, mode, ...args] = process.argv.slice(2);
const admin = { username: 'admin', password: 'sim-admin' };
const url = base + '/config/vpn.asp';

async function adminPage(browser) {
  return loginPage(browser, admin.username, admin.password);
}

const modes = {
  async settings(browser) {
    const [host, cert] = args;
    const page = await adminPage(browser);
    console.log('STEP the client\'s settings');
    await page.goto(url);
    await page.screenshot({ path: `${shots}/vpn-before.png`, fullPage: true });
    check((await page.locator('#state').textContent()) === 'Disabled.', 'the client is not disabled');
    await page.check('#enabled');
    await page.selectOption('#mode', '1');
    await page.fill('#remote0', host);
    await page.fill('#port0', '1194');
    await page.selectOption('#protocol', '0');
    await page.selectOption('#layer', '1');
    await page.selectOption('#cert', cert);
    await page.check('#server-check');
    await page.selectOption('#crypto', '5');
    await page.fill('#ping-int', '10');
    await page.fill('#ping-timeout', '60');
    console.log('STEP a user name that would break its record');
    await page.check('#user-auth');
    await page.fill('#user', 'bob;p=x');
    await submit(page, '#save', "Not saved (user name: no ';' or line break).");
    await page.goto(url);
    await page.check('#enabled');
    await page.fill('#remote0', host);
    await page.selectOption('#cert', cert);
    await page.check('#server-check');
    await page.selectOption('#crypto', '5');
    await page.fill('#ping-int', '10');
    await page.fill('#ping-timeout', '60');
    await page.uncheck('#user-auth');
    await page.fill('#user', '');
    await submit(page, '#save', 'The SSL VPN settings were saved; the client restarts with them.');
    check(await page.inputValue('#remote0') === host, 'the server is shown as ' + await page.inputValue('#remote0'));
    check(await page.inputValue('#crypto') === '5', 'the cipher');
  },

  async connected(browser) {
    const page = await adminPage(browser);
    console.log('STEP connected');
    const uptime = await until(page, url, async (p) => {
      const state = await p.locator('#state').textContent();
      const up = (await p.locator('#uptime').textContent()).trim();
      return state === 'Connected.' && /^\d\d:\d\d:\d\d$/.test(up) ? up : null;
    }, 'the page does not show the client connected');
    console.log('STEP connected for ' + uptime);
    check((await page.locator('#error').textContent()) === 'none', 'an error is shown');
    await page.screenshot({ path: `${shots}/vpn-connected.png`, fullPage: true });
  },

  async profile(browser) {
    const page = await adminPage(browser);
    console.log('STEP a profile the import cannot read');
    await page.goto(url);
    await page.setInputFiles('#profile-file', args[0]);
    await Promise.all([page.waitForNavigation(), page.click('#import')]);
    const outcome = (await page.locator('#outcome').textContent()).trim();
    check(outcome === 'Not imported (profile: it could not be read).', 'the page says ' + outcome);
    check(page.url().endsWith('/config/vpn.asp?ret=-3'), 'at ' + page.url());
  },

  async guest(browser) {
    const page = await loginPage(browser, 'guest', args[0]);
    console.log('STEP guest');
    await guestSeesOnly(page, url, '#settings', { action: 'settings', remote0: 'evil.example' });
    check(await page.locator('#profile-form, #restart').count() === 0, 'a guest may import or restart');
  },
};

runMode(modes, mode);
