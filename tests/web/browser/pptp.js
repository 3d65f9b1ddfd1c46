// The PPTP and L2TP page in Chromium (Debian's, driven by playwright-core),
// inside the simulated device.
//   add HOST     admin makes a PPTP tunnel to HOST; a name beginning with a
//                digit is refused with its message first; then an L2TP one
//   connected    the list shows the PPTP tunnel connected with its uptime
//   delete       admin deletes the L2TP tunnel
//   guest PW     guest sees the tunnel read-only; a post of theirs changes
//                nothing
//
// usage: node pptp.js BASE_URL SHOT_DIR MODE [ARG]
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { check, loginPage, runMode } = require('./chromium');
const { until, guestSeesOnly } = require('./outcome');
const { submit } = require('./page_steps');

const [base, shots, mode, arg] = process.argv.slice(2);
const admin = { username: 'admin', password: 'sim-admin' };
const url = base + '/config/pptp.asp';

async function adminPage(browser) {
  return loginPage(browser, admin.username, admin.password);
}

async function fill(page, label, type, host) {
  await page.goto(url);
  await page.fill('#label', label);
  await page.selectOption('#type', type);
  await page.fill('#remote-host', host);
  await page.fill('#domain', 'CORP');
  await page.fill('#username', 'ann');
  await page.fill('#password', 'pw;1');
  await page.fill('#mtu', '1300');
}

const modes = {
  async add(browser) {
    const page = await adminPage(browser);
    console.log('STEP a name beginning with a digit');
    await page.goto(url);
    await page.screenshot({ path: `${shots}/pptp-empty.png`, fullPage: true });
    await fill(page, '9vpn', '0', arg);
    await submit(page, '#add', "Not saved (name: it must begin with a letter and hold only letters, digits, '_', '-' and '.').");
    await page.goto(url);
    check(await page.locator('#none').count() === 1, 'the refused tunnel is listed');
    console.log('STEP a PPTP tunnel');
    await fill(page, 'HQ-vpn', '0', arg);
    await submit(page, '#add', 'The tunnel was added; it starts within a minute.');
    console.log('STEP an L2TP tunnel');
    await fill(page, 'Branch', '1', arg);
    await submit(page, '#add', 'The tunnel was added; it starts within a minute.');
    await page.goto(url);
    const rows = await page.$$eval('#tunnels tr[id^=tunnel]', (trs) => trs.map((t) => t.textContent));
    check(rows.length === 2 && rows[0].includes('HQ-vpn') && rows[0].includes('PPTP') &&
      rows[1].includes('Branch') && rows[1].includes('L2TP'), 'listed ' + JSON.stringify(rows));
    check(!(await page.content()).includes('pw;1'), 'the password is in the page');
  },

  async connected(browser) {
    const page = await adminPage(browser);
    console.log('STEP connected');
    await until(page, url, async (p) => {
      const row = p.locator('#tunnel0');
      if (await row.count() === 0) return null;
      const state = await row.locator('.state').textContent();
      const up = await row.locator('.uptime').textContent();
      return state === 'connected' && /^\d\d:\d\d:\d\d$/.test(up);
    }, 'the tunnel is not shown connected');
    await page.screenshot({ path: `${shots}/pptp-connected.png`, fullPage: true });
  },

  async delete(browser) {
    const page = await adminPage(browser);
    console.log('STEP the L2TP tunnel deleted');
    await page.goto(url + '?edit=1');
    await submit(page, '#delete', 'The tunnel was deleted.');
    check(await page.locator('#tunnel1').count() === 0, 'the deleted tunnel is listed');
  },

  async guest(browser) {
    const page = await loginPage(browser, 'guest', arg);
    console.log('STEP guest');
    await guestSeesOnly(page, url + '?edit=0', '#tunnel-form', { action: 'delete', index: '0' });
    check(await page.locator('#tunnel0').count() === 1, 'the guest does not see the tunnel');
  },
};

runMode(modes, mode);
