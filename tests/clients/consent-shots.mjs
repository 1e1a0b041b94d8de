// Pictures of the consent page for a person to look at: a client registers with the built gateway, and headless
// chromium opens its authorization request on each scope in a phone-sized and a desktop-sized window, once as
// it first comes and once after a wrong token; then the page for a client the gateway does not know. Writes PNG
// files into the output folder (build/shots unless named) and prints their paths. Not part of the suite.
//
//   node consent-shots.mjs <build dir> [output folder]
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";

import { answerConsent, startBrowser } from "./browser.mjs";
import { startGateway } from "./gateway.mjs";
import { authorizeUrl, registerClient } from "./oauth-requests.mjs";

const buildDir = process.argv[2] ?? "build/native";
const outDir = resolve(process.argv[3] ?? "build/shots");
const windows = [
  { name: "phone", width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
  { name: "desktop", width: 1280, height: 800, deviceScaleFactor: 1 },
];
// Never listened on: the pictures stop at the page, before any redirect.
const redirect = "http://127.0.0.1:9/callback";

mkdirSync(outDir, { recursive: true });
const g = await startGateway(buildDir);
let browser;
try {
  const { meta, client } = await registerClient(g.base, "Example Assistant", redirect);
  const request = (clientId, scope) =>
    String(authorizeUrl(meta, { clientId, redirect, resource: g.url(scope), scope }));
  browser = await startBrowser();
  const shots = [];
  for (const w of windows) {
    const page = await browser.newPage();
    await page.setViewport(w);
    const shoot = async (what) => {
      const file = resolve(outDir, `consent-${w.name}-${what}.png`);
      await page.screenshot({ path: file, fullPage: true });
      shots.push(file);
    };
    for (const scope of ["full", "review"]) {
      await page.goto(request(client.client_id, scope), { waitUntil: "load" });
      await shoot(scope);
      await answerConsent(page, { token: "not-the-token" });
      await shoot(`${scope}-wrong-token`);
    }
    await page.goto(request("no-such-client", "full"), { waitUntil: "load" });
    await shoot("unknown-client");
    await page.close();
  }
  for (const f of shots) console.log(f);
} finally {
  if (browser) await browser.close();
  await g.stop();
}
