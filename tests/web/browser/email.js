// The e-mail and power pages in Chromium (Debian's, driven by
// playwright-core), inside the simulated device.
//   email: admin sets the sender and the SMTP server (the sink on the
//          device's loopback), adds three recipients, changes one, deletes
//          one; the page shows the list and never the password
//   power: on a unit with the power controller, admin sets the schedule
//          (not enabled) and the page shows it again
//
// usage: node email.js BASE_URL WORK_DIR MODE SMTP_PORT
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { check, runMode } = require('./chromium');

const [base, work, mode, smtpPort] = process.argv.slice(2);
const admin = { username: 'admin', password: 'sim-admin' };
const password = 'pw with;odd#chars';

async function submit(page, selector, expected) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
  const outcome = await page.locator('#outcome').textContent();
  check(outcome === expected, 'the page says ' + outcome);
}

// The recipients the page lists: "label <address> on|off" each.
async function listed(page) {
  return page.$$eval('form.recipient', (forms) => forms.map((f) =>
    `${f.querySelector('[name=label]').value} <${f.querySelector('[name=address]').value}> ` +
    (f.querySelector('[name=enabled]').checked ? 'on' : 'off')));
}

async function email(browser) {
  const page = await (await browser.newContext({ httpCredentials: admin })).newPage();
  const url = base + '/config/email.asp';
  console.log('STEP the server settings');
  await page.goto(url);
  await page.screenshot({ path: `${work}/email-before.png`, fullPage: true });
  await page.fill('#from', 'unit@example.net');
  await page.fill('#host', '127.0.0.1');
  await page.fill('#port', smtpPort);
  await page.check('#auth');
  await page.fill('#user', 'mailer');
  await page.fill('#pass', password);
  await submit(page, '#save-server', 'The server settings were saved.');
  check(await page.inputValue('#host') === '127.0.0.1', 'host ' + await page.inputValue('#host'));
  check(await page.inputValue('#pass') === '', 'the password is shown');
  check(!(await page.content()).includes(password), 'the password is in the page');

  console.log('STEP three recipients');
  for (const [label, address, on] of [['Ann', 'ann@example.net', true],
    ['Bob', 'bob@example.net', false], ['Cy', 'cy@example.net', true]]) {
    await page.fill('#new-label', label);
    await page.fill('#new-address', address);
    if (!on) await page.uncheck('#new-enabled');
    await submit(page, '#add', 'The recipient was saved.');
  }
  let rows = await listed(page);
  check(JSON.stringify(rows) === JSON.stringify(
    ['Ann <ann@example.net> on', 'Bob <bob@example.net> off', 'Cy <cy@example.net> on']),
  'listed ' + JSON.stringify(rows));

  console.log('STEP a refused address, an edit and a delete');
  await page.fill('#new-label', 'Bad');
  await page.fill('#new-address', 'no-at-sign');
  await submit(page, '#add', 'Not saved (Address: not a plain address such as ops@example.net).');
  const bob = page.locator('form.recipient').nth(1);
  await bob.locator('[name=address]').fill('bob2@example.net');
  await bob.locator('[name=enabled]').check();
  await submit(page, 'form.recipient:nth-of-type(2) button[value=edit]', 'The recipient was saved.');
  await submit(page, 'form.recipient:nth-of-type(3) button[value=delete]', 'The recipient was deleted.');
  await page.goto(url);
  rows = await listed(page);
  check(JSON.stringify(rows) === JSON.stringify(
    ['Ann <ann@example.net> on', 'Bob <bob2@example.net> on']), 'listed ' + JSON.stringify(rows));
  await page.screenshot({ path: `${work}/email-saved.png`, fullPage: true });
}

async function power(browser) {
  const page = await (await browser.newContext({ httpCredentials: admin })).newPage();
  const url = base + '/config/sys-power.asp';
  console.log('STEP the power schedule');
  await page.goto(url);
  check(await page.locator('#unsupported').count() === 0, 'the unit says it has no controller');
  check(await page.locator('a[href="/config/sys-power.asp"]').count() === 1, 'no menu entry');
  await page.screenshot({ path: `${work}/power-before.png`, fullPage: true });
  check(await page.locator('select[name=start-mins] option').count() === 12, 'minute choices');
  check(await page.locator('select[name=on-hours] option').count() === 24, 'hour choices');
  await page.selectOption('select[name=cycle]', '720');
  await page.selectOption('select[name=on-hours]', '7');
  await page.selectOption('select[name=on-mins]', '30');
  await page.selectOption('select[name=start-hours]', '1');
  await page.selectOption('select[name=start-mins]', '15');
  await page.fill('#margin', '9');
  await submit(page, '#save', 'The power schedule was saved.');
  await page.goto(url);
  for (const [name, value] of [['cycle', '720'], ['on-hours', '7'], ['on-mins', '30'],
    ['start-hours', '1'], ['start-mins', '15']]) {
    const shown = await page.inputValue(`select[name=${name}]`);
    check(shown === value, `${name} shows ${shown}`);
  }
  check(await page.inputValue('#margin') === '9', 'margin ' + await page.inputValue('#margin'));
  check((await page.locator('#next').textContent()) === 'none', 'a next shutdown while off');
  await page.screenshot({ path: `${work}/power-saved.png`, fullPage: true });
}

runMode({ email, power }, mode);
