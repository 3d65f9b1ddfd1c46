// What every browser script shares: Debian's Chromium started by
// playwright-core as it runs inside the simulated device, and the check
// that ends the steps with a message.
const { chromium } = require('playwright-core');

function launch() {
  return chromium.launch({
    executablePath: process.env.LUM_CHROMIUM || '/usr/bin/chromium',
    args: ['--disable-background-networking', '--disable-component-update', '--no-first-run',
           '--disable-dev-shm-usage'],
  });
}

function check(condition, text) {
  if (!condition) throw new Error(text);
}

// A page of a browser context logged in as `username`.
async function loginPage(browser, username, password) {
  return (await browser.newContext({ httpCredentials: { username, password } })).newPage();
}

// Runs modes[mode] in one browser and ends with PASS, or FAIL and its message.
function runMode(modes, mode) {
  (async () => {
    const browser = await launch();
    try {
      await modes[mode](browser);
    } finally {
      await browser.close();
    }
    console.log('PASS');
  })().catch((e) => {
    console.log('FAIL: ' + e.message);
    process.exit(1);
  });
}

module.exports = { launch, check, loginPage, runMode };
