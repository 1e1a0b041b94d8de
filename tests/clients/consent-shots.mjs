// Pictures of the consent page for a person to look at: a client registers with the built gateway, and headless
// chromium opens its authorization request on each scope in a phone-sized and a desktop-sized window, once as
// it first comes and once after a wrong token; then the page for a client the gateway does not know. Writes PNG
// files into the output folder (build/shots unless named) and prints their paths. Not part of the suite.
//
//   node consent-shots.mjs <build dir> [output folder]
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";

import { answerConsent, startBrowser } from "./browser.mjs";
import { startGateway } from "./gateway.mjs";

const buildDir = process.argv[2] ?? "build/native";
const outDir = resolve(process.argv[3] ?? "build/shots");
const windows = [
  { name: "phone", width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
  { name: "desktop", width: 1280, height: 800, deviceScaleFactor: 1 },
];
// Never listened on: the pictures stop at the page, before any redirect.
const redirect = "http://127.0.0.1:9/callback";

async function json(url, init) {
  const r = await fetch(url, init);
  const body = await r.json().catch(() => ({}));
  if (!r.ok) throw new Error(`${init?.method ?? "GET"} ${url}: ${r.status} ${JSON.stringify(body)}`);
  return body;
}

function authorizeUrl(meta, clientId, resource, scope) {
  const verifier = randomBytes(32).toString("base64url");
  const u = new URL(meta.authorization_endpoint);
  u.search = new URLSearchParams({
    response_type: "code",
    client_id: clientId,
    redirect_uri: redirect,
    code_challenge: createHash("sha256").update(verifier).digest("base64url"),
    code_challenge_method: "S256",
    state: randomBytes(8).toString("hex"),
    resource,
    scope,
  }).toString();
  return u;
}

mkdirSync(outDir, { recursive: true });
const g = await startGateway(buildDir);
let browser;
try {
  const meta = await json(`${g.base}/.well-known/oauth-authorization-server`);
  const client = await json(meta.registration_endpoint, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      client_name: "Example Assistant",
      redirect_uris: [redirect],
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      token_endpoint_auth_method: "none",
    }),
  });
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
      await page.goto(String(authorizeUrl(meta, client.client_id, g.url(scope), scope)), { waitUntil: "load" });
      await shoot(scope);
      await answerConsent(page, { token: "not-the-token" });
      await shoot(`${scope}-wrong-token`);
    }
    await page.goto(String(authorizeUrl(meta, "no-such-client", g.url("full"), "full")), { waitUntil: "load" });
    await shoot("unknown-client");
    await page.close();
  }
  for (const f of shots) console.log(f);
} finally {
  if (browser) await browser.close();
  await g.stop();
}
