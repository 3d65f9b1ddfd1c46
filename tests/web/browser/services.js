// The LAN services pages in Chromium (Debian's, driven by playwright-core),
// inside the simulated device.
//   dhcp:     admin turns the DHCP server on with a pool and a static lease;
//             a bad MAC is refused with its message
//   leases:   the lease list shows the leases the driver's clients took
//   routing:  admin turns RIP version 2 on for the LAN
//   rip-adv:  admin saves a ripd.conf and switches Advanced RIP on
//   dyndns:   admin sets the dynamic DNS account; the password never shows
//   vrrp:     admin configures VRRP; the page shows it master
//   reach:    a one-off ICMP test of the target: "Success" or "Failed" as
//             the settings file says
//   guest:    every page shows guest its values with the controls disabled
//             and no buttons; guest's own submit saves nothing
//   kept:     after a restart the pages show the saved settings
//
// usage: node services.js BASE_URL WORK_DIR MODE SETTINGS_FILE
// SETTINGS_FILE is JSON (the passwords, the ripd file, the leases and the
// test's target and outcome), so that they stay off the command line.
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const fs = require('fs');
const { adminPage, guestPage, guestPost, submit, reloadUntil, run, check } = require('./page_steps');

const [base, work, mode, settingsFile] = process.argv.slice(2);
const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
// Minutes: a one-off test's own time-out, on a loaded machine.
const patienceMs = 240000;

async function shot(page, name) {
  await page.screenshot({ path: `${work}/${name}.png`, fullPage: true });
}

// Reloads the page until the element's text is the one wanted.
async function reloadUntilText(page, selector, wanted) {
  await reloadUntil(page, async (p) => (await p.locator(selector).textContent()) === wanted,
    async (p) => `${selector} stays ${await p.locator(selector).textContent()}, not ${wanted}`);
}

async function leaseRows(page) {
  return page.$$eval('form.lease', (forms) => forms.map((f) =>
    ['label', 'mac', 'ip'].map((n) => f.querySelector(`[name=${n}]`).value).join(' ') +
    (f.querySelector('[name=enabled]').checked ? ' on' : ' off')));
}

async function dhcp(browser) {
  const url = base + '/config/dhcp.asp';
  const page = await adminPage(browser, url);
  console.log('STEP the DHCP server with a pool');
  await shot(page, 'dhcp-before');
  check(!(await page.locator('#enabled').isChecked()), 'the server is on before');
  await page.check('#enabled');
  await page.fill('#start', '10.10.10.100');
  await page.fill('#end', '10.10.10.110');
  await page.fill('#def-lease', 'ten');
  await submit(page, '#save-server', 'Not saved (Default lease time: a number of minutes).');
  check(!(await page.locator('#enabled').isChecked()), 'a refused save turned the server on');
  await page.check('#enabled');
  await page.fill('#start', '10.10.10.100');
  await page.fill('#end', '10.10.10.110');
  await page.fill('#def-lease', '30');
  await page.fill('#max-lease', '60');
  await submit(page, '#save-server', 'The DHCP server settings were saved.');

  console.log('STEP a static lease, and one with a bad MAC');
  await page.fill('#new-label', 'PLC <1>');
  await page.fill('#new-mac', '02:00:00:00:21');
  await page.fill('#new-ip', '10.10.10.78');
  await submit(page, '#add',
    'Not saved (MAC address: six hexadecimal pairs such as 00:11:22:33:44:55).');
  await page.fill('#new-label', 'PLC <1>');
  await page.fill('#new-mac', settings.static_mac.toUpperCase());
  await page.fill('#new-ip', settings.static_ip);
  await submit(page, '#add', 'The static lease was saved.');
  const rows = await leaseRows(page);
  check(JSON.stringify(rows) === JSON.stringify([`PLC <1> ${settings.static_mac} ${settings.static_ip} on`]),
    'listed ' + JSON.stringify(rows));
  await shot(page, 'dhcp-saved');
}

async function leases(browser) {
  console.log('STEP the lease list');
  const page = await adminPage(browser, base + '/config/dhcp.asp');
  await reloadUntilText(page, '#state', 'Running');
  const shown = await page.$$eval('#leases tr', (rows) => rows.slice(1).map((r) =>
    Array.from(r.querySelectorAll('td')).slice(0, 2).map((c) => c.textContent.trim()).join(' ')));
  for (const [ip, mac] of settings.leases) {
    check(shown.includes(`${ip} ${mac}`), `the list ${JSON.stringify(shown)} lacks ${ip} ${mac}`);
  }
  await shot(page, 'dhcp-leases');
}

async function routing(browser) {
  const url = base + '/config/routing.asp';
  const page = await adminPage(browser, url);
  console.log('STEP RIP version 2 on the LAN');
  await shot(page, 'routing-before');
  await page.check('#enabled');
  await page.selectOption('#rip-version', '2');
  await page.check('#class0');
  await submit(page, '#save-routing', 'The routing settings were saved.');
  check(await page.locator('#enabled').isChecked(), 'RIP is not on');
  check(await page.inputValue('#rip-version') === '2', 'version ' + await page.inputValue('#rip-version'));
  check(!(await page.locator('#rip-adv').isChecked()), 'Advanced RIP is on');
}

async function ripAdvanced(browser) {
  const url = base + '/config/routing.asp';
  const page = await adminPage(browser, url);
  console.log('STEP an advanced ripd.conf');
  check(await page.locator('#save-ripd').count() === 0, 'the made ripd.conf can be saved');
  check(await page.locator('#text-ripd').isDisabled(), 'the made ripd.conf can be edited');
  check((await page.inputValue('#text-ripd')).startsWith('router rip\n  version 2\n'),
    'the made ripd.conf is ' + JSON.stringify(await page.inputValue('#text-ripd')));
  await page.check('#rip-adv');
  await submit(page, '#save-routing', 'The routing settings were saved.');
  check(await page.locator('#rip-adv').isChecked(), 'Advanced RIP is not on');
  await page.fill('#text-ripd', settings.ripd_text);
  await submit(page, '#save-ripd', 'The configuration file was saved.');
  check(await page.inputValue('#text-ripd') === settings.ripd_text, 'the text area shows ' +
        JSON.stringify(await page.inputValue('#text-ripd')));
  await shot(page, 'routing-advanced');
}

async function dyndns(browser) {
  const url = base + '/config/dyndns.asp';
  const page = await adminPage(browser, url);
  console.log('STEP the dynamic DNS account');
  await shot(page, 'dyndns-before');
  await page.check('#enabled');
  await page.selectOption('#service', '2');
  await page.fill('#domain', 'unit7.example.org');
  await page.fill('#user', 'ann lee');
  await page.fill('#passwd', settings.dyndns_password);
  await submit(page, '#save', 'The dynamic DNS settings were saved.');
  await reloadUntilText(page, '#state', 'Running');
  check(await page.inputValue('#service') === '2', 'service ' + await page.inputValue('#service'));
  check(await page.inputValue('#domain') === 'unit7.example.org', 'host ' + await page.inputValue('#domain'));
  check(await page.inputValue('#user') === 'ann lee', 'user ' + await page.inputValue('#user'));
  check(await page.inputValue('#passwd') === '', 'the password is shown');
  check(!(await page.content()).includes(settings.dyndns_password), 'the password is in the page');
  await shot(page, 'dyndns-saved');
}

async function vrrp(browser) {
  const url = base + '/config/vrrp.asp';
  const page = await adminPage(browser, url);
  console.log('STEP VRRP on the LAN');
  await shot(page, 'vrrp-before');
  await page.check('#enabled');
  await page.fill('#id', '300');
  await page.fill('#virtual-ip', settings.virtual_ip);
  await submit(page, '#save', 'Not saved (Virtual router id: 1 to 255).');
  check(!(await page.locator('#enabled').isChecked()), 'a refused save turned VRRP on');
  await page.check('#enabled');
  await page.fill('#id', settings.vrrp_id);
  await page.fill('#prio', '150');
  await page.fill('#interval', '1');
  await page.fill('#virtual-ip', settings.virtual_ip);
  await page.selectOption('#mode', '0');
  await submit(page, '#save', 'The VRRP settings were saved.');
  await reloadUntilText(page, '#vrrp-state', 'Master');
  await shot(page, 'vrrp-master');
}

async function reach(browser) {
  console.log(`STEP a one-off test of ${settings.target}: ${settings.outcome}`);
  const page = await adminPage(browser, base + '/config/vrrp.asp');
  await page.selectOption('#test-protocol', '1');
  await page.fill('#test-target', settings.target);
  await page.fill('#test-timeout', '5');
  await Promise.all([page.waitForNavigation(), page.click('#start-test')]);
  check(await page.locator('#test-state').textContent() === 'In progress', 'the test is not under way');
  await page.waitForFunction(() => document.querySelector('#test-state').textContent !== 'In progress',
    null, { timeout: patienceMs });
  const outcome = await page.locator('#test-state').textContent();
  check(outcome === settings.outcome, 'the test says ' + outcome);
  check(await page.locator('#cancel').count() === 0, 'a finished test can be cancelled');
  await shot(page, `vrrp-test-${settings.outcome.toLowerCase()}`);
}

const pages = ['dhcp', 'routing', 'dyndns', 'vrrp'];

// What the page's fields show.
async function values(page) {
  return JSON.stringify(await page.$$eval('main input:not([type=hidden]), main select, main textarea',
    (fields) => fields.map((f) => `${f.name}=${f.type === 'checkbox' ? f.checked : f.value}`)));
}

async function guest(browser) {
  for (const name of pages) {
    console.log(`STEP guest on the ${name} page`);
    const url = `${base}/config/${name}.asp`;
    const page = await guestPage(browser, url, settings.guest);
    const before = await values(page);
    await shot(page, `${name}-guest`);
    // the first form as guest's own browser would still send it
    await guestPost(page, () => {
      document.querySelectorAll('main input, main select, main textarea').forEach((f) => {
        f.disabled = false;
        if (f.type === 'checkbox') f.checked = !f.checked;
        else if (f.type === 'text') f.value = '1';
      });
      document.querySelector('main form').submit();
    });
    await page.goto(url);
    const after = await values(page);
    check(after === before, `${name}: guest's submit changed ${before} to ${after}`);
  }
}

async function kept(browser) {
  console.log('STEP the settings after the restart');
  const page = await adminPage(browser, base + '/config/dhcp.asp');
  check(await page.locator('#enabled').isChecked(), 'the DHCP server is off');
  check(await page.inputValue('#end') === '10.10.10.110', 'pool end ' + await page.inputValue('#end'));
  check(await page.inputValue('#def-lease') === '30', 'lease ' + await page.inputValue('#def-lease'));
  const rows = await leaseRows(page);
  check(JSON.stringify(rows) === JSON.stringify([`PLC <1> ${settings.static_mac} ${settings.static_ip} on`]),
    'listed ' + JSON.stringify(rows));
  await page.goto(base + '/config/routing.asp');
  check(await page.locator('#rip-adv').isChecked(), 'Advanced RIP is off');
  check(await page.inputValue('#text-ripd') === settings.ripd_text, 'ripd.conf ' +
        JSON.stringify(await page.inputValue('#text-ripd')));
  await page.goto(base + '/config/dyndns.asp');
  check(await page.inputValue('#user') === 'ann lee', 'user ' + await page.inputValue('#user'));
  await page.goto(base + '/config/vrrp.asp');
  check(await page.inputValue('#id') === settings.vrrp_id, 'id ' + await page.inputValue('#id'));
  check(await page.inputValue('#virtual-ip') === settings.virtual_ip, 'address ' +
        await page.inputValue('#virtual-ip'));
  await shot(page, 'vrrp-kept');
}

run({ dhcp, leases, routing, 'rip-adv': ripAdvanced, dyndns, vrrp, reach, guest, kept }, mode);
