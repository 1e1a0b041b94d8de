// Debian's chromium, headless, driven by puppeteer-core (which brings no browser of its own), as the person who
// signs an assistant in: open the gateway's consent page, enter the scope's token, allow or deny.
import { existsSync } from "node:fs";

import puppeteer from "puppeteer-core";

const chromium = process.env.DW_CHROMIUM ?? "/usr/bin/chromium";

// One browser for a whole run; close() ends it. Rejects when chromium is not installed.
export async function startBrowser() {
  if (!existsSync(chromium)) throw new Error(`no browser at ${chromium}: scripts/setup.sh installs Debian's chromium`);
  // As root (CI) chromium starts only without its sandbox.
  return puppeteer.launch({ executablePath: chromium, headless: true, args: ["--no-sandbox"] });
}

// The consent page's parts, found by what they are rather than by how the page is laid out: the one password
// field, and the submit buttons told apart by their words.
async function consentParts(page) {
  const field = await page.$('input[type="password"]');
  const buttons = [];
  for (const b of await page.$$('form button, form input[type="submit"]')) {
    const words = await b.evaluate((e) => (e.value || e.textContent || "").trim());
    buttons.push({ b, deny: /deny|refuse|cancel/i.test(words) });
  }
  return { field, allow: buttons.find((x) => !x.deny)?.b, deny: buttons.find((x) => x.deny)?.b };
}

// On a consent page open in page: enters token and presses allow (or deny), and waits for the page the browser
// is sent to. Throws when the page has no consent form.
export async function answerConsent(page, { token = "", deny = false, timeoutMs = 30_000 } = {}) {
  const { field, allow, deny: denyButton } = await consentParts(page);
  const press = deny ? denyButton : allow;
  if (!press || (!deny && !field)) {
    const text = await page.evaluate(() => document.body?.innerText ?? "");
    throw new Error(`no consent form at ${page.url()}: ${JSON.stringify(text.slice(0, 300))}`);
  }
  if (!deny) await field.type(token);
  await Promise.all([page.waitForNavigation({ waitUntil: "load", timeout: timeoutMs }), press.click()]);
}

// Opens url (the authorization request) in a new tab, answers the consent page there, and resolves with the URL
// and text of the page the browser lands on, and the text of its alert (role "alert") if it shows one; the tab
// is closed again.
export async function consent(browser, url, { token = "", deny = false, timeoutMs = 30_000 } = {}) {
  const page = await browser.newPage();
  try {
    await page.goto(String(url), { waitUntil: "load", timeout: timeoutMs });
    await answerConsent(page, { token, deny, timeoutMs });
    const [text, alert] = await page.evaluate(() => [
      document.body?.innerText ?? "",
      document.querySelector('[role="alert"]')?.innerText,
    ]);
    return { url: new URL(page.url()), text, alert };
  } finally {
    await page.close();
  }
}
