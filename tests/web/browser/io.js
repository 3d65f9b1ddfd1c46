// The digital I/O and DNP3 pages in Chromium (Debian's, driven by
// playwright-core), inside the simulated device; the test driver checks
// the board's files and a DNP3 master's answers.
//   gpio            input 0 labelled "Door" with SNMP and DNP3 triggers on
//                   closing; output 1 "Lamp", then driven closed
//   gpio-closed     reloads until input 0 reads closed with one closing
//   dnp3 PORT       outstation mode TCP and UDP on PORT, address 7, default
//                   master 3, master 0 at 127.0.0.1 (DNP3 address 3); a
//                   master address that is no IPv4 address is refused
//   guest PASSWORD  both pages read only for the guest; its POSTs (drive
//                   output 0 closed, outstation mode off) are refused
//
// usage: node io.js BASE_URL WORK_DIR MODE ARGS...
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { adminPage: open, guestPage, guestPost, submit, reloadUntil, run, check } = require('./page_steps');

const [base, work, mode, ...args] = process.argv.slice(2);

function adminPage(browser, path) { return open(browser, base + path); }

// The fields of a point's row belong to the form "f-<row>".
function field(row, name) { return `[form=f-${row}][name=${name}]`; }

async function gpio(browser) {
  const page = await adminPage(browser, '/config/gpio.asp');
  console.log('STEP the menu links the page');
  check(await page.locator('nav.menu a[href="/config/gpio.asp"]').count() === 1, 'no menu entry');
  await page.screenshot({ path: `${work}/gpio-before.png`, fullPage: true });
  console.log('STEP input 0');
  await page.fill(field('in0', 'point-label'), 'Door');
  await page.check(field('in0', 'point-enabled'));
  await page.check(field('in0', 'snmp-close'));
  await page.check(field('in0', 'dnp3-close'));
  await submit(page, `button${field('in0', 'action')}[value=point]`, 'The point was saved.');
  check(await page.inputValue(field('in0', 'point-label')) === 'Door', 'label');
  check(await page.isChecked(field('in0', 'dnp3-close')), 'the DNP3 trigger');
  check(!(await page.isChecked(field('in0', 'dnp3-open'))), 'a DNP3 trigger on opening');
  console.log('STEP output 1, driven closed');
  await page.fill(field('out1', 'point-label'), 'Lamp');
  await page.check(field('out1', 'point-enabled'));
  await submit(page, `button${field('out1', 'action')}[value=point]`, 'The point was saved.');
  await submit(page, `button${field('out1', 'action')}[value=drive-close]`, 'Lamp is driven closed.');
  await page.screenshot({ path: `${work}/gpio-driven.png`, fullPage: true });
}

async function gpioClosed(browser) {
  const page = await adminPage(browser, '/config/gpio.asp');
  console.log('STEP input 0 closed');
  const state = async () => [await page.locator('#in0 .state').textContent(),
    await page.locator('#in0 .toggles').textContent()];
  await reloadUntil(page, async () => (await state()).join() === 'closed,1',
    async () => `input 0 stays ${(await state()).join(' with ')} closings`);
  await page.screenshot({ path: `${work}/gpio-closed.png`, fullPage: true });
}

async function dnp3(browser) {
  const [port] = args;
  const page = await adminPage(browser, '/config/dnp3.asp');
  console.log('STEP the outstation');
  await page.screenshot({ path: `${work}/dnp3-before.png`, fullPage: true });
  await page.selectOption('#dnp3-mode', '1');
  await page.fill('#outstation-address', '7');
  await page.fill('#default-master', '3');
  await page.fill('#listen-port', port);
  await submit(page, '#save-outstation', "The outstation's settings were saved.");
  check(await page.inputValue('#outstation-address') === '7', 'address');
  console.log('STEP a master');
  const master = '#master0';
  await page.fill(`${master} [name=master-ip]`, 'master.example.net');
  await submit(page, `${master} button[value=master]`, 'Not saved (master address: not an IPv4 address).');
  await page.fill(`${master} [name=master-ip]`, '127.0.0.1');
  await page.fill(`${master} [name=master-dnp]`, '3');
  await submit(page, `${master} button[value=master]`, 'The master was saved.');
  check(await page.inputValue(`${master} [name=master-ip]`) === '127.0.0.1', 'master address');
  check(await page.locator(`${master} button[value=master-delete]`).count() === 1, 'no delete');
  await page.screenshot({ path: `${work}/dnp3-saved.png`, fullPage: true });
}

async function guest(browser) {
  const [password] = args;
  console.log('STEP the guest reads the digital I/O');
  const io = await guestPage(browser, base + '/config/gpio.asp', password);
  check(await io.inputValue(field('out1', 'point-label')) === 'Lamp', 'the output label');
  await io.screenshot({ path: `${work}/gpio-guest.png`, fullPage: true });
  await guestPost(io, () => {
    const form = document.getElementById('f-out0');
    const action = document.createElement('input');
    Object.assign(action, { type: 'hidden', name: 'action', value: 'drive-close' });
    form.appendChild(action);
    form.submit();
  });
  console.log('STEP the guest reads the outstation');
  const outstation = await guestPage(browser, base + '/config/dnp3.asp', password);
  check(await outstation.inputValue('#outstation-address') === '7', 'the address');
  await guestPost(outstation, () => {
    const form = document.querySelector('input[name=action][value=outstation]').form;
    form.querySelector('#dnp3-mode').disabled = false;
    form.querySelector('#dnp3-mode').value = '0';
    form.submit();
  });
}

run({ gpio, 'gpio-closed': gpioClosed, dnp3, guest }, mode);
