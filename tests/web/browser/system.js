// The system pages in Chromium (Debian's, driven by playwright-core),
// inside the simulated device: the status page, the system settings saved
// and shown again, the time page setting the clock, the diagnostics page
// following a live ping of 127.0.0.1, the non-volatile log page with its
// table, and the configuration backup downloaded by admin.  Screenshots of
// every page go to the work folder.
//
// usage: node system.js BASE_URL WORK_DIR
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const fs = require('fs');
const { launch, check } = require('./chromium');

const [base, work] = process.argv.slice(2);
const admin = { username: 'admin', password: 'sim-admin' };

async function shot(page, name) {
  check(!(await page.content()).includes('ASP Error'), name + ': the page has a script error');
  await page.screenshot({ path: `${work}/${name}.png`, fullPage: true });
}

async function main() {
  const browser = await launch();
  try {
    const context = await browser.newContext({ httpCredentials: admin, acceptDownloads: true });
    const page = await context.newPage();

    console.log('STEP the status page');
    await page.goto(base + '/status/index.asp');
    check(await page.locator('#build-app').textContent() === '1.5.5.1', 'no firmware release');
    check(await page.locator('#post').textContent() === 'Passed', 'no self-test result');
    check(/^\d\d:\d\d:\d\d \d\d\/\d\d\/\d{4}$/.test(await page.locator('#sys-time').textContent()),
          'no clock');
    const menu = await page.locator('nav.menu a').evaluateAll(links => links.map(a => a.getAttribute('href')));
    for (const href of ['/config/system.asp', '/config/time.asp', '/config/diagnostics.asp',
                        '/config/nvlog.asp'])
      check(menu.includes(href), 'the menu has no link to ' + href + ': ' + menu.join(' '));
    await shot(page, 'status');

    console.log('STEP system settings saved and shown again');
    await page.goto(base + '/config/system.asp');
    await page.fill('#hostname', 'north-gate');
    await page.fill('#dns0', '10.1.2.3');
    await page.fill('#temp-lower', '-5');
    await page.check('#email-on');
    await page.fill('#email-period', '60');
    await Promise.all([page.waitForNavigation(), page.click('#save')]);
    check(await page.locator('#outcome').getAttribute('class') === 'ok',
          'the settings page says ' + await page.locator('#outcome').textContent());
    check(await page.inputValue('#hostname') === 'north-gate', 'host name not shown again');
    check(await page.inputValue('#dns0') === '10.1.2.3', 'name server not shown again');
    check(await page.inputValue('#temp-lower') === '-5', 'threshold not shown again');
    check(await page.locator('#email-on').isChecked(), 'e-mail output not shown again');
    check(await page.inputValue('#email-period') === '60', 'limiter not shown again');
    await shot(page, 'system');

    console.log('STEP the time page sets the clock');
    await page.goto(base + '/config/time.asp');
    await page.fill('#day', '15');
    await page.selectOption('select[name=month]', '00');
    await page.fill('#year', '2026');
    await page.fill('#hour', '10');
    await page.fill('#min', '30');
    await Promise.all([page.waitForNavigation(), page.click('#set-clock')]);
    check(await page.locator('#outcome').textContent() === 'The clock was set.', 'the clock was not set');
    check(await page.locator('select[name=zone] option').count() === 47, 'not 47 zones');
    await shot(page, 'time');

    console.log('STEP the diagnostics page follows a ping');
    await page.goto(base + '/config/diagnostics.asp');
    await page.fill('#target', '127.0.0.1');
    await Promise.all([page.waitForNavigation(), page.click('#start')]);
    check((await page.locator('#result').textContent()).startsWith('*** Started ping to 127.0.0.1 ***'),
          'no start line');
    await shot(page, 'diagnostics-running');
    await page.waitForFunction(() => document.getElementById('result').textContent.includes('*** Finished ***'),
                               null, { timeout: 60000 });
    const result = await page.locator('#result').textContent();
    check(result.includes('64 bytes from 127.0.0.1'), 'no ping output: ' + result);
    check(await page.locator('#inprog').textContent() === '0', 'still in progress');
    await shot(page, 'diagnostics-finished');

    console.log('STEP the non-volatile log page');
    await page.goto(base + '/config/nvlog.asp');
    const names = await page.locator('#nvlog-table input[type=checkbox]').evaluateAll(
      boxes => boxes.map(b => b.name));
    check(names.includes('nvlog'), 'the log table: ' + names.join(' '));
    await shot(page, 'nvlog');

    console.log('STEP the backup download');
    await page.goto(base + '/config/backup.asp');
    await Promise.all([page.waitForNavigation(), page.click('#backup')]);
    const link = page.locator('#backup-file');
    check(/^north-gate-\d{8}-\d{6}\.ccd$/.test(await link.textContent()), 'backup named ' +
          await link.textContent());
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    const saved = `${work}/backup.ccd`;
    await download.saveAs(saved);
    check(fs.statSync(saved).size > 100, 'the download is empty');
    await shot(page, 'backup');
    console.log('PASS');
  } finally {
    await browser.close();
  }
}

main().catch(e => { console.log('FAIL: ' + e.message); process.exit(1); });
