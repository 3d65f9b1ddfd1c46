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

module.exports = { launch, check };
