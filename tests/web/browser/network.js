// The network pages in Chromium (Debian's, driven by playwright-core),
// inside the simulated device: each mode is one step of a test that looks
// at the kernel and the traffic between its steps.
//   static, dhcp        admin gives the LAN its addressing on the
//                       interfaces page and saves; a guest sees the form
//                       disabled and no buttons, and the guest's own post
//                       changes nothing
//   shown ADDRESS       the page shows the LAN at ADDRESS and nothing left
//                       to apply
//   forward-add, forward-remove, web-open, web-close, nat-off, nat-add,
//   mac-add MAC, mac-remove, route-add, gre-access, gre-add, gre-remove
//                       one change on the firewall, route and GRE pages
//   gre-counting        the GRE page shows keep-alives sent and answered
//   guest-firewall      a guest's firewall page and its own post
//
// usage: node network.js BASE_URL WORK_DIR MODE SETTINGS_FILE [ARG]
// SETTINGS_FILE is JSON {guest}: the guest's password stays off the
// command line.  Prints "STEP ..." lines and ends with status 0 only when
// every check held.
const fs = require('fs');
const { check, runMode } = require('./chromium');

const [base, work, mode, settingsFile, arg] = process.argv.slice(2);
const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
const admin = { username: 'admin', password: 'sim-admin' };
const guest = { username: 'guest', password: settings.guest };
const LAN = '0';
const WAN = '5';
const LAN_HOST = '10.10.10.2';   // the peer in "lan"
const UNIT_WAN = '192.0.2.1';

async function as(browser, login, path) {
  const page = await (await browser.newContext({ httpCredentials: login })).newPage();
  await page.goto(base + path);
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: `${work}/${name}.png`, fullPage: true });
}

async function submit(page, selector, expected) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
  const outcome = await page.locator('#outcome').textContent();
  check(outcome === expected, 'the page says ' + outcome + ', not ' + expected);
  return page;
}

// A guest's page shows the values in disabled fields and no buttons; the
// guest's own browser posting the form anyway is refused.
async function guestRefused(browser, path, form) {
  const page = await as(browser, guest, path);
  const disabled = await page.locator(`${form} fieldset[disabled]`).count();
  check(disabled === 1, `a guest's ${form} is not disabled`);
  check(await page.locator('input[type=submit], button[type=submit]').count() === 0,
        'a guest gets buttons on ' + path);
  await shot(page, 'guest-' + path.replace(/\W+/g, '-'));
  await Promise.all([page.waitForNavigation(), page.evaluate((f) => {
    document.querySelector(f).submit();
  }, form)]);
  const outcome = await page.locator('#outcome').textContent();
  check(outcome === 'Not saved (read-only login).', 'a guest\'s post: ' + outcome);
}

async function addressing(browser, wanted) {
  const url = '/config/interfaces.asp';
  const page = await as(browser, admin, url);
  await shot(page, 'interfaces-before');
  const form = page.locator('#form-' + LAN);
  await form.locator('select[name=mode]').selectOption(wanted === 'static' ? '1' : '2');
  if (wanted === 'static') {
    await form.locator('[name=ip]').fill('10.10.10.20');
    await form.locator('[name=nm]').fill('255.255.255.0');
    await form.locator('[name=gw]').fill('');
  }
  await submit(page, `#form-${LAN} input.save`,
               'The settings of LAN were saved; the unit applies them now.');
  await shot(page, 'interfaces-saved-' + wanted);
  console.log('STEP a guest on the interfaces page');
  await guestRefused(browser, url, '#form-' + LAN);
}

async function shown(browser, address) {
  const page = await as(browser, admin, '/config/interfaces.asp');
  const live = (await page.locator(`#iface-${LAN} .address`).textContent()).trim();
  check(live === address, 'the LAN shows ' + live);
  check(await page.locator(`#form-${LAN} .will-change`).count() === 0,
        'the page says the LAN has not applied its settings');
  await shot(page, 'interfaces-after-' + address);
}

async function forwardAdd(browser) {
  const page = await as(browser, admin, '/config/firewall-portfwd.asp');
  await page.selectOption('select[name=m-in]', WAN);
  await page.selectOption('select[name=m-proto]', '6');
  await page.fill('#m-src', '');
  await page.fill('#m-dport', '8080');
  await page.fill('#target', LAN_HOST);
  await page.fill('#target-port', '80');
  await submit(page, '#save', 'The port forward was saved; the firewall takes it now.');
  const row = page.locator('#entry-0');
  check((await row.locator('.ports').textContent()) === '8080', 'the row lacks its port');
  check((await row.locator('.target').textContent()) === LAN_HOST, 'the row lacks its host');
  await shot(page, 'port-forward');
}

async function rowDeleted(browser, path) {
  const page = await as(browser, admin, path);
  await submit(page, '#entry-0 button.delete', 'The entry was deleted.');
  check(await page.locator('#entry-0').count() === 0, 'the entry is still listed on ' + path);
}

async function webAccess(browser, open) {
  const page = await as(browser, admin, '/config/firewall.asp');
  const box = page.locator(`#filter-0-${WAN} input[name=zel-web]`);
  if (open) await box.check(); else await box.uncheck();
  await submit(page, `#filter-0-${WAN} input.save`,
               'The remote management of WAN was saved; the firewall takes it now.');
  check(await page.locator(`#filter-0-${WAN} input[name=zel-web]`).isChecked() === open,
        'the page shows web access ' + (open ? 'closed' : 'open'));
  await shot(page, 'firewall-web-' + (open ? 'open' : 'closed'));
}

// The pair's masquerading off: the WAN sees the LAN's own addresses.
async function natOff(browser) {
  const page = await as(browser, admin, '/config/firewall.asp');
  await page.uncheck(`#nat-${LAN}-${WAN}`);
  await submit(page, '#pairs-form input.save', 'The interface pairs were saved; the firewall ' +
               'takes them now.');
  check(!(await page.isChecked(`#nat-${LAN}-${WAN}`)), 'the pair still masquerades');
  await shot(page, 'firewall-pairs');
}

// The LAN host's traffic to the WAN leaves with the unit's WAN address.
async function natAdd(browser) {
  const page = await as(browser, admin, '/config/firewall-nat.asp');
  await page.selectOption('select[name=kind]', '0');
  await page.selectOption('select[name=m-out]', WAN);
  await page.fill('#m-src', LAN_HOST);
  await page.selectOption('select[name=target-iface]', '50');
  await page.fill('#target', UNIT_WAN);
  await submit(page, '#save', 'The NAT rule was saved; the firewall takes it now.');
  const target = await page.locator('#entry-0 .target').textContent();
  check(target === UNIT_WAN, 'the rule shows the target ' + target);
  await shot(page, 'custom-nat');
}

async function macAdd(browser, mac) {
  const page = await as(browser, admin, '/config/firewall-macfilter.asp');
  await page.fill('#m-mac', mac.toUpperCase());
  await page.selectOption('select[name=local]', '0');
  await page.selectOption('select[name=passthrough]', '1');
  await submit(page, '#save', 'The MAC filter was saved; the firewall takes it now.');
  const shownMac = await page.locator('#entry-0 .mac').textContent();
  check(shownMac === mac.toLowerCase(), 'the filter shows ' + shownMac);
  await shot(page, 'mac-filter');
  console.log('STEP a refused MAC address names its field');
  await page.fill('#m-mac', '00:1b');
  await submit(page, '#save', 'Not saved (MAC address: six pairs of hexadecimal digits such as ' +
               '00:1b:2c:3d:4e:5f).');
  check(await page.locator('#entry-1').count() === 0, 'the refused filter is listed');
}

async function routeAdd(browser) {
  const page = await as(browser, admin, '/config/routes.asp');
  await page.fill('#target', '192.168.50.0');
  await page.fill('#netmask', '255.255.255.0');
  await page.selectOption('#entry-form select[name=iface]', '50');
  await page.fill('#gateway', '10.10.10.2');
  await page.fill('#metric', '5');
  await submit(page, '#save', 'The static route was saved; the unit applies it now.');
  check((await page.locator('#entry-0 .target').textContent()) === '192.168.50.0',
        'the route is not listed');
  await shot(page, 'routes');
}

// The GRE service access on the WAN: the far end's packets come in.
async function greAccess(browser) {
  const page = await as(browser, admin, '/config/firewall.asp');
  const row = page.locator('#accesses tr', { has: page.locator('td', { hasText: /^GRE$/ }) });
  await row.locator(`input[name$="-wan-${WAN}"]`).check();
  await submit(page, '#accesses-form input.save', 'The service accesses were saved; the ' +
               'firewall takes them now.');
}

async function greAdd(browser) {
  const page = await as(browser, admin, '/config/gre.asp');
  const form = page.locator('#form-add-5');
  await form.locator('[name=label]').fill('Depot');
  await form.locator('[name=local]').fill(UNIT_WAN);
  await form.locator('[name=remote]').fill('192.0.2.2');
  await form.locator('[name=address]').fill('10.9.0.1');
  await form.locator('[name=netmask]').fill('30');
  await form.locator('[name=idle]').fill('1');
  await form.locator('[name=retry]').fill('2');
  await submit(page, '#form-add-5 button.save', 'The tunnel was saved; it is rebuilt within a ' +
               'few seconds.');
  check((await page.locator('#tunnel-0 .label').textContent()) === 'Depot', 'no tunnel listed');
  await shot(page, 'gre-added');
}

// The counters' texts: "0", or the count and the age of the last one.
async function greCounting(browser) {
  const page = await as(browser, admin, '/config/gre.asp');
  const count = async (cell) => parseInt(await page.locator(`#tunnel-0 .${cell}`).textContent(), 10);
  check(await count('sent') > 0, 'no keep-alive sent');
  check(await count('replies') > 0, 'no keep-alive answered');
  const state = await page.locator('#tunnel-0 .state').textContent();
  check(state === 'up', 'the tunnel is ' + state);
  await shot(page, 'gre-counting');
}

async function greRemove(browser) {
  const page = await as(browser, admin, '/config/gre.asp');
  await submit(page, '#form-change-0 button.delete', 'The tunnel was removed.');
  check(await page.locator('#tunnel-0').count() === 0, 'the tunnel is still listed');
}

const steps = {
  static: (b) => addressing(b, 'static'),
  dhcp: (b) => addressing(b, 'dhcp'),
  shown: (b) => shown(b, arg),
  'forward-add': forwardAdd,
  'forward-remove': (b) => rowDeleted(b, '/config/firewall-portfwd.asp'),
  'web-open': (b) => webAccess(b, true),
  'web-close': (b) => webAccess(b, false),
  'nat-off': natOff,
  'nat-add': natAdd,
  'mac-add': (b) => macAdd(b, arg),
  'mac-remove': (b) => rowDeleted(b, '/config/firewall-macfilter.asp'),
  'route-add': routeAdd,
  'gre-access': greAccess,
  'gre-add': greAdd,
  'gre-counting': greCounting,
  'gre-remove': greRemove,
  'guest-firewall': (b) => guestRefused(b, '/config/firewall.asp', '#filter-0-' + WAN),
};
console.log('STEP ' + mode);
runMode(steps, mode);
