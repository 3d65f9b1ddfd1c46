// The web interface in Chromium (Debian's, driven by playwright-core),
// inside the simulated device.  A person's steps: log in, look at every
// page, change guest's password, see guest's read-only pages, upload an
// image and confirm it; and a page of another local origin that posts to
// the device.  Screenshots of every page go to the work folder.
//
// usage: node pages.js BASE_URL WORK_DIR IMAGE OTHER_ORIGIN_URL
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { launch, check } = require('./chromium');

const [base, work, image, other] = process.argv.slice(2);
const admin = { username: 'admin', password: 'sim-admin' };
const guestPassword = 'guest-browser-1';

async function shot(page, name) {
  await page.screenshot({ path: `${work}/${name}.png`, fullPage: true });
}

async function main() {
  const browser = await launch();
  try {
    const asAdmin = await browser.newContext({ httpCredentials: admin });
    const page = await asAdmin.newPage();

    console.log('STEP login and the status page');
    await page.goto(base + '/');
    check(page.url() === base + '/status/index.asp', 'GET / landed on ' + page.url());
    check(await page.locator('header.top img.title').count() === 1, 'no header');
    const menu = await page.locator('nav.menu a').evaluateAll(links => links.map(a => a.getAttribute('href')));
    for (const href of ['/status/index.asp', '/config/password.asp', '/config/backup.asp', '/cgi/syslog.txt'])
      check(menu.includes(href), 'the menu has no link to ' + href + ': ' + menu.join(' '));
    check(await page.locator('footer.bottom').textContent() === '\u00a9 2014 Quorvane', 'no footer');
    check(await page.locator('#product-fullname').textContent() === 'Quorvane Lomar', 'no product');
    const title = await page.evaluate(() => document.querySelector('img.title').naturalWidth);
    check(title === 160, 'the title image did not load');
    await shot(page, 'status');
    const header = await page.goto(base + '/header.asp');
    check(header.status() === 404, '/header.asp answered ' + header.status());

    console.log('STEP guest\'s password on the password page');
    await page.goto(base + '/config/password.asp');
    await shot(page, 'password');
    await page.selectOption('select[name=user]', 'guest');
    await page.fill('input[name=old]', admin.password);
    await page.fill('input[name=new1]', guestPassword);
    await page.fill('input[name=new2]', guestPassword);
    await Promise.all([page.waitForNavigation(), page.click('#change')]);
    check((await page.locator('#outcome').textContent()) === 'Password changed and saved.',
          'the password page says ' + await page.locator('#outcome').textContent());

    console.log('STEP guest sees text instead of inputs');
    const asGuest = await browser.newContext({
      httpCredentials: { username: 'guest', password: guestPassword } });
    const guestPage = await asGuest.newPage();
    await guestPage.goto(base + '/config/password.asp');
    check(await guestPage.locator('input[type=password], select, #change').count() === 0,
          'a guest gets inputs on the password page');
    check((await guestPage.content()).includes('<td>guest</td>'), 'the user is not shown as text');
    await shot(guestPage, 'guest-password');
    await guestPage.goto(base + '/config/backup.asp');
    check(await guestPage.locator('input[type=file]').count() === 0, 'a guest gets upload forms');
    await shot(guestPage, 'guest-backup');
    await guestPage.goto(base + '/status/index.asp');
    await shot(guestPage, 'guest-status');

    console.log('STEP upload an image, see it checked, confirm it');
    await page.goto(base + '/config/backup.asp');
    await shot(page, 'backup');
    await page.setInputFiles('#image-file', image);
    await Promise.all([page.waitForNavigation(), page.click('#upload')]);
    check(page.url() === base + '/config/backup.asp', 'the upload went to ' + page.url());
    check(await page.locator('#upgrade-state').textContent() === 'ValidFile', 'not ValidFile');
    check(await page.locator('#image-name').textContent() === 'lomar-firmware', 'no name');
    check(await page.locator('#image-release').textContent() === '1.5.6', 'no release');
    check(await page.locator('#image-date').textContent() === '13/01/2014', 'no date');
    await shot(page, 'backup-valid');
    await Promise.all([page.waitForNavigation(), page.click('#confirm')]);
    check(await page.locator('#upgrading').count() === 1, 'the upgrade did not start');
    await shot(page, 'backup-upgrading');

    console.log('STEP a page of another origin posts to the device');
    for (const form of ['commit', 'upload', 'restore']) {
      const attacker = await asAdmin.newPage();
      await attacker.goto(`${other}/${form}.html`);
      await attacker.waitForURL(url => url.toString().startsWith(base), { timeout: 15000 });
      await attacker.waitForLoadState();
      const text = await attacker.textContent('body');
      check(/Access denied/i.test(text), `the ${form} post from another origin got: ${text}`);
      await attacker.close();
    }
    console.log('PASS');
  } finally {
    await browser.close();
  }
}

main().catch(e => { console.log('FAIL: ' + e.message); process.exit(1); });
