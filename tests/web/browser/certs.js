// The certificates page in Chromium (Debian's, driven by playwright-core),
// inside the simulated device.
//   upload FILE PASSWORD FIELDS  admin uploads a PKCS#12 file with its
//                                password; the page lists it with FIELDS
//                                (JSON: common, subject, issuer, start, end)
//   wrong FILE                   the same file with a wrong password is refused
//   edit                         admin sets 30 renewal days and debug lines
//   enrol URL FINGERPRINT CN     admin enrols a certificate by SCEP; the page
//                                shows it succeeded and lists the new one
//   guest PW                     guest sees the list read-only; a post of
//                                theirs changes nothing
//
// usage: node certs.js BASE_URL SHOT_DIR MODE [ARGS...]
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { check, loginPage, runMode } = require('./chromium');
const { until, guestSeesOnly } = require('./outcome');
const { submit } = require('./page_steps');

const [base, shots, mode, ...args] = process.argv.slice(2);
const admin = { username: 'admin', password: 'sim-admin' };
const url = base + '/config/vpn-cert.asp';

async function adminPage(browser) {
  return loginPage(browser, admin.username, admin.password);
}

// What the page lists of the certificate in place n.
async function listed(page, n) {
  const form = page.locator(`#cert${n}`);
  if (await form.count() === 0) return null;
  const text = async (cls) => (await form.locator(`.${cls}`).textContent()).trim();
  return {
    common: await text('common'), subject: await text('subject'), issuer: await text('issuer'),
    start: await text('start'), end: await text('end'),
  };
}

async function upload(page, file, password) {
  await page.goto(url);
  await page.setInputFiles('#cert-file', file);
  await page.fill('#certpass', password);
  await Promise.all([page.waitForNavigation(), page.click('#upload')]);
  return (await page.locator('#outcome').textContent()).trim();
}

const modes = {
  async upload(browser) {
    const [file, password, fields] = args;
    const page = await adminPage(browser);
    console.log('STEP the upload');
    await page.goto(url);
    await page.screenshot({ path: `${shots}/certs-empty.png`, fullPage: true });
    const outcome = await upload(page, file, password);
    check(outcome === 'The certificate was taken in.', 'the page says ' + outcome);
    const shown = await listed(page, 0);
    const wanted = JSON.parse(fields);
    for (const key of Object.keys(wanted))
      check(shown && shown[key] === wanted[key], `${key}: "${shown && shown[key]}", not "${wanted[key]}"`);
    check(!(await page.content()).includes(password), 'the password is in the page');
    await page.screenshot({ path: `${shots}/certs-uploaded.png`, fullPage: true });
  },

  async wrong(browser) {
    const page = await adminPage(browser);
    console.log('STEP a wrong password');
    const outcome = await upload(page, args[0], 'not its password');
    check(outcome.startsWith('Not taken in (certificate: refused'), 'the page says ' + outcome);
  },

  async edit(browser) {
    const page = await adminPage(browser);
    console.log('STEP renewal days and debug');
    await page.goto(url);
    await page.fill('#cert0 [name=renew-days]', '30');
    await page.check('#cert0 [name=debug]');
    await submit(page, '#cert0 button[value=edit]', "The certificate's settings were saved.");
    await page.goto(url);
    check(await page.inputValue('#cert0 [name=renew-days]') === '30', 'the renewal days');
    check(await page.isChecked('#cert0 [name=debug]'), 'the debug lines');
  },

  async enrol(browser) {
    const [server, fingerprint, common] = args;
    const page = await adminPage(browser);
    console.log('STEP a SCEP enrolment');
    await page.goto(url);
    await page.fill('#url', server);
    await page.selectOption('#fp-type', '1');
    await page.fill('#fp', fingerprint);
    await page.fill('#challenge', 'challenge-1');
    await page.fill('#retry', '1');
    await page.fill('#c', 'GB');
    await page.fill('#o', 'Page Test');
    await page.fill('#cn', common);
    await page.selectOption('#alt-type', '2');
    await page.fill('#alt', common);
    await submit(page, '#enrol', 'The enrolment has started.');
    const status = await until(page, url, async (p) => {
      const s = (await p.locator('#scep-status').textContent()).trim();
      return s === 'in progress' ? null : s;
    }, 'the enrolment does not end');
    const message = (await page.locator('#scep-message').textContent()).trim();
    check(status === 'succeeded', `the enrolment ${status}: ${message}`);
    const commons = await page.$$eval('form.certificate .common', (els) => els.map((e) => e.textContent));
    check(commons.includes(common), 'listed ' + JSON.stringify(commons));
    await page.screenshot({ path: `${shots}/certs-enrolled.png`, fullPage: true });
  },

  async guest(browser) {
    const page = await loginPage(browser, 'guest', args[0]);
    console.log('STEP guest');
    await guestSeesOnly(page, url, '#cert0', { action: 'delete', index: '0' });
    check(await page.locator('#upload-form, #enrol-form').count() === 0, 'a guest may upload or enrol');
  },
};

runMode(modes, mode);
