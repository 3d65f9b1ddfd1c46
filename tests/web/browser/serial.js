// The serial port pages in Chromium (Debian's, driven by playwright-core),
// inside the simulated device; the test driver checks what each step did
// on the line and on the network.
//   raw PORT LISTEN      line 9600 8N1 enabled, function raw TCP accepting
//                        on LISTEN; a host with ';' is refused
//   telnet PORT LISTEN   function telnet (RFC 2217) on LISTEN
//   modbus PORT LISTEN   line 9600 8N1, function Modbus TCP gateway on
//                        LISTEN, RTU framing
//   shown PORT MODE LISTEN
//                        the page shows that function and port, the line
//                        enabled (after a reboot)
//   dialout PORT         function PPP dial-out, the PPP login, dial
//                        settings (Manual), Start until Online, Stop until
//                        Offline; the password never comes back
//   guest PORT PASSWORD  the guest sees the values with every control
//                        disabled and no button, and its own POST is refused
//
// usage: node serial.js BASE_URL WORK_DIR MODE ARGS...
// Prints "STEP ..." lines and ends with status 0 only when every check held.
const { adminPage: open, guestPage, guestPost, submit, reloadUntil, run, check } = require('./page_steps');

const [base, work, mode, ...args] = process.argv.slice(2);

function adminPage(browser, port) { return open(browser, `${base}/config/serial.asp?port=${port}`); }

async function line(page) {
  await page.check('#line-enabled');
  await page.selectOption('select[name=baud-selector]', '9600');
  await page.selectOption('#data-bits', '8');
  await page.selectOption('#line-parity', '0');
  await page.selectOption('#stop-bits', '1');
  await page.selectOption('#flow-control', '0');
  await submit(page, '#save-line', 'The line settings were saved.');
  const summary = await page.locator('#line-summary').textContent();
  check(summary === '9600 8N1', 'the line is ' + summary);
}

async function func(page, modeId, title) {
  await page.selectOption('#func-mode', modeId);
  await submit(page, '#save-function', 'The function was saved.');
  check(await page.inputValue('#func-mode') === modeId, 'the function shown');
  check(await page.locator('h2', { hasText: title }).count() === 1, 'no settings of ' + title);
}

async function raw(browser) {
  const [port, listen] = args;
  const page = await adminPage(browser, port);
  console.log('STEP the menu lists every port');
  const ports = await page.locator('nav.menu a[href^="/config/serial.asp"]').count();
  check(ports === 3, `${ports} serial ports in the menu`);
  await page.screenshot({ path: `${work}/serial-before.png`, fullPage: true });
  console.log('STEP the line');
  await line(page);
  console.log('STEP raw TCP');
  await func(page, '1', 'Raw TCP Client/Server');
  await page.fill('#listen-port', listen);
  await page.selectOption('#net-dir', '1');
  console.log('STEP a host that would end its record');
  await page.fill('#connect-host', 'peer.example;m=23');
  await submit(page, '#save-settings', "Not saved (connect host: no ';' or line break).");
  await page.fill('#listen-port', listen);
  await page.fill('#connect-host', '');
  await submit(page, '#save-settings', "The function's settings were saved.");
  const summary = await page.locator('#net-summary').textContent();
  check(summary === 'Accept: ' + listen, 'the network is ' + summary);
  await page.screenshot({ path: `${work}/serial-raw.png`, fullPage: true });
}

async function telnet(browser) {
  const [port, listen] = args;
  const page = await adminPage(browser, port);
  console.log('STEP telnet with RFC 2217');
  await func(page, '5', 'Telnet (RFC2217) Server');
  await page.fill('#listen-port', listen);
  await submit(page, '#save-settings', "The function's settings were saved.");
  check(await page.locator('#net-summary').textContent() === 'Accept: ' + listen, 'summary');
  await page.screenshot({ path: `${work}/serial-telnet.png`, fullPage: true });
}

async function modbus(browser) {
  const [port, listen] = args;
  const page = await adminPage(browser, port);
  console.log('STEP the Modbus gateway');
  await line(page);
  await func(page, '6', 'Modbus IP-Serial Gateway');
  await page.fill('#listen-port', listen);
  await page.selectOption('#modbus-framing', '0');
  await submit(page, '#save-settings', "The function's settings were saved.");
  check(await page.locator('#net-summary').textContent() === 'Accept: ' + listen, 'summary');
  await page.screenshot({ path: `${work}/serial-modbus.png`, fullPage: true });
}

async function shown(browser) {
  const [port, modeId, listen] = args;
  const page = await adminPage(browser, port);
  console.log('STEP the settings are there');
  check(await page.inputValue('#func-mode') === modeId, 'function ' + await page.inputValue('#func-mode'));
  check(await page.inputValue('#listen-port') === listen, 'port ' + await page.inputValue('#listen-port'));
  check(await page.isChecked('#line-enabled'), 'the line is not enabled');
  check(await page.locator('#line-summary').textContent() === '9600 8N1', 'the line');
}

// Reloads until the dial-out state reads `state`.
async function dialState(page, state) {
  const now = () => page.locator('#dial-state').textContent();
  await reloadUntil(page, async () => (await now()) === state,
    async () => `the dial-out stays ${await now()}, not ${state}`);
}

async function dialout(browser) {
  const [port] = args;
  const page = await adminPage(browser, port);
  const password = 'dial;pw 9';
  console.log('STEP PPP dial-out');
  await func(page, '104', 'Dial-out');
  console.log('STEP the PPP login');
  await page.selectOption('#auth-mode', '1');
  await page.check('#auth-client');
  await page.fill('#ppp-user', 'dialer');
  await page.fill('#ppp-password', password);
  await submit(page, '#save-ppp', 'The PPP settings were saved.');
  check(await page.inputValue('#ppp-user') === 'dialer', 'user');
  check(await page.inputValue('#ppp-password') === '', 'the password is shown');
  check(!(await page.content()).includes(password), 'the password is in the page');
  console.log('STEP dial-on-demand');
  await page.selectOption('#link-mode', '1');
  await page.fill('#dial-numbers', '0123 4567');
  await page.fill('#dial-timeout', '45');
  await page.fill('#redial-minutes', '3');
  await submit(page, '#save-dial', 'The dial-on-demand settings were saved.');
  check(await page.inputValue('#redial-minutes') === '3', 'redial minutes');
  await page.screenshot({ path: `${work}/serial-dialout.png`, fullPage: true });
  console.log('STEP start');
  await submit(page, '#dial-start', 'The dial-out link was started.');
  await dialState(page, 'Online');
  await page.screenshot({ path: `${work}/serial-dialout-online.png`, fullPage: true });
  console.log('STEP stop');
  await submit(page, '#dial-stop', 'The dial-out link was stopped.');
  await dialState(page, 'Offline');
}

async function guest(browser) {
  const [port, password] = args;
  console.log('STEP the guest reads');
  const page = await guestPage(browser, `${base}/config/serial.asp?port=${port}`, password);
  check(await page.locator('#func-mode').count() === 1, 'the function is not shown');
  await page.screenshot({ path: `${work}/serial-guest.png`, fullPage: true });
  console.log("STEP the guest's own POST");
  await guestPost(page, () => {
    const form = document.querySelector('input[name=action][value=function]').form;
    form.querySelector('#func-mode').disabled = false;
    form.querySelector('#func-mode').value = '0';
    form.submit();
  });
}

run({ raw, telnet, modbus, shown, dialout, guest }, mode);
