// The DSL pages in Chromium (Debian's, driven by playwright-core), inside
// the simulated device of a DSL unit.
//   add         admin adds a PPPoE connection on 8/35 (VC multiplexing) with
//               its login
//   connected   the list shows it connected with an uptime
//   counts RX   the list shows the received bytes RX (the module's report)
//   modulation  admin turns ADSL2+ off on the line page
//   unchanged   admin saves the line page as it is
//   events      admin sends the line's downs as SNMP traps and the
//               connections' ups by e-mail
//   guest PW    guest (password PW) sees both pages read-only; a post of
//               theirs changes nothing
//   absent      a unit without the module: no DSL entry, no DSL pages
//
// usage: node dsl.js BASE_URL SHOT_DIR MODE [ARG]
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { check, loginPage, runMode } = require('./chromium');
const { until, guestSeesOnly } = require('./outcome');
const { submit } = require('./page_steps');

const [base, shots, mode, arg] = process.argv.slice(2);
const admin = { username: 'admin', password: 'sim-admin' };
const lineUrl = base + '/config/dsl.asp';
const listUrl = base + '/config/dsl-conn.asp';
const password = 's3cret;x';

async function adminPage(browser) {
  return loginPage(browser, admin.username, admin.password);
}

// Row 0 of the list: its cells by class.
async function row(page) {
  const r = page.locator('#conn0');
  if (await r.count() === 0) return null;
  return {
    text: await r.textContent(),
    state: await r.locator('.state').textContent(),
    uptime: await r.locator('.uptime').textContent(),
    rx: await r.locator('.rx').textContent(),
  };
}

const modes = {
  async add(browser) {
    const page = await adminPage(browser);
    console.log('STEP a PPPoE connection');
    await page.goto(listUrl);
    await page.screenshot({ path: `${shots}/dsl-conn-empty.png`, fullPage: true });
    check(await page.locator('#none').count() === 1, 'a connection before any was added');
    await page.fill('#label', 'Office');
    await page.selectOption('#conn-type', '1');
    await page.fill('#vpi', '8');
    await page.fill('#vci', '35');
    await page.selectOption('#encap', '1');
    await page.fill('#ppp-user', 'user@isp');
    await page.fill('#ppp-pass', password);
    await submit(page, '#add', 'The connection was added.');
    const r = await row(page);
    check(r && r.text.includes('Office') && r.text.includes('8/35') && r.text.includes('PPPoE'),
      'listed ' + (r && r.text));
    check(await page.inputValue('#ppp-pass') === '', 'the password is shown');
    check(!(await page.content()).includes(password), 'the password is in the page');
    console.log('STEP a name that would break its record');
    await page.fill('#label', 'Office;2');
    await submit(page, '#save', "Not saved (name: at most 32 characters, no ';' or line break).");
    await page.goto(listUrl);
    check((await row(page)).text.includes('Office'), 'the refused name changed the connection');
  },

  async connected(browser) {
    const page = await adminPage(browser);
    console.log('STEP the connection comes up');
    const r = await until(page, listUrl, async (p) => {
      const now = await row(p);
      return now && now.state === 'connected' && now.uptime !== '' ? now : null;
    }, 'the connection is not shown connected');
    console.log('STEP connected: ' + r.text);
    await page.screenshot({ path: `${shots}/dsl-conn-connected.png`, fullPage: true });
  },

  async counts(browser) {
    const page = await adminPage(browser);
    console.log('STEP the new byte counts');
    await until(page, listUrl, async (p) => {
      const now = await row(p);
      return now && now.rx.startsWith(arg);
    }, 'the received bytes are not shown as ' + arg);
  },

  async modulation(browser) {
    const page = await adminPage(browser);
    console.log('STEP ADSL2+ off');
    await page.goto(lineUrl);
    await page.screenshot({ path: `${shots}/dsl-line.png`, fullPage: true });
    check(await page.isChecked('#mod5'), 'ADSL2+ is off already');
    await page.uncheck('#mod5');
    await submit(page, '#save-line', 'The DSL settings were saved.');
    check(!(await page.isChecked('#mod5')), 'ADSL2+ is shown on');
  },

  async unchanged(browser) {
    const page = await adminPage(browser);
    console.log('STEP the line settings saved as they are');
    await page.goto(lineUrl);
    await submit(page, '#save-line', 'The DSL settings were saved.');
    console.log('STEP an MTU out of range');
    await page.fill('#ppp-mtu', '1500');
    await submit(page, '#save-line', 'Not saved (PPP MTU: 41 to 1492).');
  },

  async events(browser) {
    const page = await adminPage(browser);
    console.log('STEP the event outputs');
    await page.goto(lineUrl);
    const boxes = await page.$$eval('#events input[type=checkbox]:checked', (els) => els.map((e) => e.id));
    check(boxes.length === 0, 'outputs on already: ' + boxes.join(', '));
    await page.check('#ev0snmpi');
    await page.check('#ev1emaila');
    await submit(page, '#save-events', 'The event outputs were saved.');
    const on = await page.$$eval('#events input[type=checkbox]:checked', (els) => els.map((e) => e.id));
    check(on.join(' ') === 'ev0snmpi ev1emaila', 'the page shows ' + on.join(', '));
  },

  async guest(browser) {
    const page = await loginPage(browser, 'guest', arg);
    console.log('STEP guest');
    await guestSeesOnly(page, lineUrl, 'form:has(input[value=line])',
      { action: 'line', 'ppp-mtu': '900', 'wan-mtu': '900' });
    await guestSeesOnly(page, listUrl + '?edit=0', '#conn-form',
      { action: 'delete', index: '0' });
    await page.screenshot({ path: `${shots}/dsl-conn-guest.png`, fullPage: true });
  },

  async absent(browser) {
    const page = await adminPage(browser);
    console.log('STEP no DSL on this unit');
    await page.goto(base + '/status/index.asp');
    check(await page.locator('nav.menu a[href^="/config/dsl"]').count() === 0, 'a DSL entry');
    check(await page.locator('nav.menu a[href="/config/vpn-cert.asp"]').count() === 1,
      'no certificates entry');
    for (const url of [lineUrl, listUrl, base + '/config/dsl-upgrade.asp']) {
      const answer = await page.request.get(url);
      check(answer.status() === 404, `${url} answers ${answer.status()}`);
    }
  },
};

runMode(modes, mode);
