// The RADIUS settings page in Chromium (Debian's, driven by playwright-core),
// inside the simulated device.
//   set:  admin turns RADIUS logins on with server, port, secret and default
//         group and saves; the page shows them again, the secret not; guest
//         gets the fields disabled and no save button, and a guest's submit
//         of the form is answered "read-only login" and changes nothing
//   kept: after a restart the page shows the saved settings
//
// usage: node radius.js BASE_URL WORK_DIR MODE SETTINGS_FILE
// SETTINGS_FILE is JSON {secret, guest}: the passwords stay off the command
// line.  Prints "STEP ..." lines and ends with status 0 only when every
// check held.
const fs = require('fs');
const { check, runMode } = require('./chromium');

const [base, work, mode, settingsFile] = process.argv.slice(2);
const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
const admin = { username: 'admin', password: 'sim-admin' };
const url = base + '/config/radius.asp';

async function shown(page, text) {
  check(await page.locator('#enabled').isChecked(), text + ': RADIUS logins are not on');
  check(await page.inputValue('#server') === '127.0.0.1', text + ': server ' +
        await page.inputValue('#server'));
  check(await page.inputValue('#port') === '1812', text + ': port ' + await page.inputValue('#port'));
  check(await page.inputValue('select[name=group]') === '201', text + ': not admin by default');
  check(await page.inputValue('#secret') === '', text + ': the secret is shown');
  check(!(await page.content()).includes(settings.secret), text + ': the secret is in the page');
}

async function set(browser) {
  const page = await (await browser.newContext({ httpCredentials: admin })).newPage();
  console.log('STEP admin turns RADIUS logins on');
  await page.goto(url);
  check(!(await page.locator('#enabled').isChecked()), 'RADIUS logins are on before the change');
  await page.screenshot({ path: `${work}/radius-before.png`, fullPage: true });
  await page.check('#enabled');
  await page.fill('#server', '127.0.0.1');
  await page.fill('#port', '1812');
  await page.fill('#secret', settings.secret);
  await page.selectOption('select[name=group]', '201');
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
  const outcome = await page.locator('#outcome').textContent();
  check(outcome === 'The RADIUS settings were saved.', 'the page says ' + outcome);
  await page.goto(url);
  await shown(page, 'after the save');
  await page.screenshot({ path: `${work}/radius-saved.png`, fullPage: true });

  console.log('STEP guest cannot change them');
  const guest = await (await browser.newContext({
    httpCredentials: { username: 'guest', password: settings.guest } })).newPage();
  await guest.goto(url);
  check(await guest.locator('#save').count() === 0, 'a guest gets the save button');
  check(await guest.locator('select[name=group]').count() === 0, 'a guest gets the group selector');
  check(await guest.locator('#server').isDisabled(), 'a guest can type a server');
  await guest.screenshot({ path: `${work}/radius-guest.png`, fullPage: true });
  // the form as a guest's own browser would still send it, with its token
  await Promise.all([guest.waitForNavigation(), guest.evaluate(() => {
    document.querySelector('#enabled').checked = false;
    document.querySelector('#server').value = '10.9.9.9';
    document.forms[0].submit();
  })]);
  const refused = await guest.locator('#outcome').textContent();
  check(refused === 'Not saved (read-only login).', 'a guest\'s submit: ' + refused);
  await page.goto(url);
  await shown(page, 'after the guest\'s submit');
}

async function kept(browser) {
  const page = await (await browser.newContext({ httpCredentials: admin })).newPage();
  console.log('STEP the settings after the restart');
  await page.goto(url);
  await shown(page, 'after the restart');
  await page.screenshot({ path: `${work}/radius-restarted.png`, fullPage: true });
}

runMode({ set, kept }, mode);
