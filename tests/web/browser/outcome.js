// What the WAN and VPN pages' steps wait for and check beyond page_steps.js:
// a state the page reaches by itself, and a guest's view and POST.
const { check } = require('./chromium');

// Reloads the page until probe(page) answers something true (the state the
// device reaches by itself); bounded by minutes, so only a hang fails (and
// within the drivers' bound of a browser run).
async function until(page, url, probe, what, minutes = 2.5) {
  const end = Date.now() + minutes * 60000;
  for (;;) {
    await page.goto(url);
    const got = await probe(page);
    if (got) return got;
    check(Date.now() < end, what);
    await page.waitForTimeout(1000);
  }
}

// A guest's view of the page: every control of its forms disabled, no
// button to press; and a guest's own POST of the form changes nothing.
async function guestSeesOnly(page, url, form, fields) {
  await page.goto(url);
  const enabled = await page.$$eval(`${form} input:not([type=hidden]), ${form} select`,
    (els) => els.filter((e) => !e.disabled).map((e) => e.name));
  check(enabled.length === 0, `a guest may change ${enabled.join(', ')} on ${url}`);
  check(await page.locator(`${form} button, ${form} input[type=submit]`).count() === 0,
    `a guest sees a button on ${url}`);
  const token = await page.inputValue(`${form} input[name=csrf]`);
  const answer = await page.request.post(url, {
    form: { csrf: token, ...fields },
    headers: { Origin: new URL(url).origin },
  });
  const text = await answer.text();
  check(text.includes('<p id="outcome" class="fail">Not saved (read-only login).</p>'),
    `a guest's post of ${url} was not refused`);
}

module.exports = { until, guestSeesOnly };
