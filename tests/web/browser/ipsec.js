// The IPsec page in Chromium (Debian's, driven by playwright-core), inside
// the simulated device.
//   tunnel HOST  admin turns IPsec on and makes the tunnel group "HQ" with
//                its primary "main" to HOST over the LAN, a pre-shared key
//                and one traffic map; a name beginning with a digit and a
//                missing key are refused with their messages first
//   connected    the list shows the group connected, with its uptime;
//                admin restarts it
//   guest PW     guest sees the tunnel read-only; a post of theirs changes
//                nothing
//
// usage: node ipsec.js BASE_URL SHOT_DIR MODE [ARG]
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { check, loginPage, runMode } = require('./chromium');
const { until, guestSeesOnly } = require('./outcome');
const { submit } = require('./page_steps');

const [base, shots, mode, arg] = process.argv.slice(2);
const admin = { username: 'admin', password: 'sim-admin' };
const url = base + '/config/ipsec.asp';
const key = 'psk;key 1';

async function adminPage(browser) {
  return loginPage(browser, admin.username, admin.password);
}

async function fill(page, label, psk) {
  await page.goto(url);
  await page.fill('#tngl', 'HQ');
  await page.selectOption('#tnrm', '0');
  await page.fill('#tnlbl', label);
  await page.check('#tn-enabled');
  await page.selectOption('#tnsu', '1');
  await page.fill('#tnremhs', arg);
  await page.selectOption('#tniface', '0');
  await page.selectOption('#tnam', '0');
  await page.fill('#tnpsk', psk);
  await page.check('#tnmapen0');
  await page.selectOption('#tnmaplt0', '2');
  await page.fill('#tnmapla0', '10.0.0.1');
  await page.selectOption('#tnmaprt0', '2');
  await page.fill('#tnmapra0', '10.1.0.0/16');
}

const modes = {
  async tunnel(browser) {
    const page = await adminPage(browser);
    console.log('STEP IPsec on');
    await page.goto(url);
    await page.check('#ipsec-enabled');
    await submit(page, '#save-globals', 'The IPsec settings were saved; IPsec restarts with them.');
    await page.screenshot({ path: `${shots}/ipsec-empty.png`, fullPage: true });
    console.log('STEP refusals');
    await fill(page, '1main', key);
    await submit(page, '#save-tunnel', "Not saved (name: a letter, then letters, digits, '_', '-' and '.').");
    await fill(page, 'main', '');
    await submit(page, '#save-tunnel', 'Not saved (pre-shared key: one is needed).');
    await page.goto(url);
    check(await page.locator('#none').count() === 1, 'a refused tunnel is listed');
    console.log('STEP the tunnel');
    await fill(page, 'main', key);
    await submit(page, '#save-tunnel', 'The tunnel was saved; it restarts with its settings.');
    check(await page.inputValue('#tnpsk') === '', 'the key is shown');
    check(!(await page.content()).includes(key), 'the key is in the page');
    check(await page.inputValue('#tnmapra0') === '10.1.0.0/16', 'the remote subnet');
    check((await page.locator('#group0').textContent()).includes('HQ'), 'the group is not listed');
  },

  async connected(browser) {
    const page = await adminPage(browser);
    console.log('STEP connected');
    await until(page, url, async (p) => {
      const row = p.locator('#group0');
      if (await row.count() === 0) return null;
      const state = await row.locator('.state').textContent();
      const up = await row.locator('.uptime').textContent();
      return state.startsWith('Connected') && /^\d\d:\d\d:\d\d$/.test(up);
    }, 'the group is not shown connected');
    await page.screenshot({ path: `${shots}/ipsec-connected.png`, fullPage: true });
    await submit(page, '#restart0', 'The tunnel restarts.');
  },

  async guest(browser) {
    const page = await loginPage(browser, 'guest', arg);
    console.log('STEP guest');
    await guestSeesOnly(page, url + '?g=0&t=0', '#tunnel-form',
      { action: 'tunnel', g: '0', t: '0', tnlbl: 'guest' });
    await guestSeesOnly(page, url, '#globals', { action: 'globals' });
  },
};

runMode(modes, mode);
