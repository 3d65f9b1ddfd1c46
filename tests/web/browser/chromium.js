// What every browser script shares: Debian's Chromium started by
// playwright-core as it runs inside the simulated device, the check that
// ends the steps with a message, and the run of one mode's steps.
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

// steps[mode](browser) in a fresh Chromium; prints PASS, or FAIL and the
// message and ends with status 1.
function runMode(steps, mode) {
  (async () => {
    const browser = await launch();
    try {
      await steps[mode](browser);
    } finally {
      await browser.close();
    }
    console.log('PASS');
  })().catch((e) => {
    console.log('FAIL: ' + e.message);
    process.exit(1);
  });
}

// A page of a browser context logged in as `username`.
async function loginPage(browser, username, password) {
  return (await browser.newContext({ httpCredentials: { username, password } })).newPage();
}

module.exports = { launch, check, runMode, loginPage };
