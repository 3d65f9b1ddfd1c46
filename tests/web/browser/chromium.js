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

// Runs the steps of one mode in one browser and ends the script with
// "PASS", or with "FAIL: " and the failed check's text and status 1.
function runSteps(steps, mode) {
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

module.exports = { launch, check, runSteps };
