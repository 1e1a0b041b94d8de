// Sign-in end to end: the official TypeScript client 2.x (modern) and SDK 1.x (legacy), each with an OAuth
// provider of its own, on both scopes of a gateway whose access tokens live only a few seconds. Each client
// starts from nothing but the endpoint's URL: the 401's challenge leads it to the metadata, it registers, sends
// the person (headless chromium) to the consent page where the scope's token is entered, exchanges the code the
// loopback listener caught, lists tools and calls one; once its access token has run out it refreshes by itself,
// without a second visit to the page. An access token then opens its own endpoint and no other. Each client
// also signs in once through nginx serving another gateway under a path prefix, forwarded as the README tells a
// reverse proxy to; the static tokens keep working beside sign-in, and the event logs name no token, code or
// verifier.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  Client as Client2,
  StreamableHTTPClientTransport as HTTP2,
  UnauthorizedError as Unauthorized2,
} from "@modelcontextprotocol/client";
import { UnauthorizedError as Unauthorized1 } from "@modelcontextprotocol/sdk/client/auth.js";
import { Client as Client1 } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport as HTTP1 } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

import { consent, startBrowser } from "./browser.mjs";
import { freePort, startGateway } from "./gateway.mjs";
import { authorizeUrl, registerClient } from "./oauth-requests.mjs";

// The access token life of the test's gateway, and how long past it a client waits before its next call.
export const accessSeconds = 2;
const pastExpiryMs = accessSeconds * 1000 + 1000;
export const oauthConfig = { oauth_token_seconds: accessSeconds };

const nginx = process.env.DW_NGINX ?? "/usr/sbin/nginx";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const info = { name: "deskward-oauth-suite", version: "1.0.0" };

// The redirect target of every client: a loopback listener that keeps the query of each authorization response
// by its state, and tells the browser it may close the tab.
async function startCallback() {
  const seen = new Map();
  const server = createServer((req, res) => {
    const query = new URL(req.url, "http://127.0.0.1").searchParams;
    seen.set(query.get("state") ?? "", query);
    res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
    res.end("signed in; this tab can be closed\n");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/callback`,
    take(state) {
      const q = seen.get(state);
      seen.delete(state);
      return q;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

// One client's OAuth state, kept in memory as the SDKs' OAuthClientProvider asks; redirectToAuthorization
// sends the browser to the consent page with the scope's token. visits and issued are what the test looks at.
class SignInProvider {
  constructor(browser, callback, token, name) {
    Object.assign(this, { browser, callback, token, name });
    this.visits = 0;
    this.issued = [];
  }
  get redirectUrl() {
    return this.callback.url;
  }
  get clientMetadata() {
    return {
      client_name: this.name,
      redirect_uris: [this.callback.url],
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      token_endpoint_auth_method: "none",
    };
  }
  state() {
    this.lastState = randomBytes(16).toString("base64url");
    return this.lastState;
  }
  clientInformation() {
    return this.client;
  }
  saveClientInformation(client) {
    this.client = client;
  }
  tokens() {
    return this.issued.at(-1);
  }
  saveTokens(tokens) {
    this.issued.push(tokens);
  }
  saveCodeVerifier(verifier) {
    this.verifier = verifier;
  }
  codeVerifier() {
    return this.verifier;
  }
  // Kept so that the 2.x client can hold the callback to the authorization server it started with.
  saveDiscoveryState(state) {
    this.discovery = state;
  }
  discoveryState() {
    return this.discovery;
  }
  redirectToAuthorization(url) {
    this.visits++;
    this.landed = consent(this.browser, url, { token: this.token });
  }
  // The query the listener caught for the last authorization request; rejects on a state it never saw.
  async callbackQuery() {
    const page = await this.landed;
    const query = this.callback.take(this.lastState);
    if (!query) {
      throw new Error(`no redirect with our state; the browser is at ${page.url}: ${JSON.stringify(page.text)}`);
    }
    this.code = query.get("code");
    return query;
  }
}

// The two clients, each used as its README shows an interactive sign-in: connect, and on UnauthorizedError
// (the browser has been sent to the page) hand the code to finishAuth and connect again with a new transport.
const kinds = [
  {
    id: "client-2.x",
    pkg: "@modelcontextprotocol/client",
    unauthorized: Unauthorized2,
    keepsDiscovery: true,
    open: (url, authProvider) => ({
      client: new Client2(info, { versionNegotiation: { mode: { pin: "2026-07-28" } } }),
      transport: new HTTP2(new URL(url), { authProvider }),
    }),
    // The 2.x client checks the issuer of the answer itself when given the whole query.
    finish: (transport, query) => transport.finishAuth(query),
  },
  {
    id: "sdk-1.x",
    pkg: "@modelcontextprotocol/sdk",
    unauthorized: Unauthorized1,
    open: (url, authProvider) => ({ client: new Client1(info), transport: new HTTP1(new URL(url), { authProvider }) }),
    finish: (transport, query) => transport.finishAuth(query.get("code")),
  },
];

async function connectSignedIn(kind, url, provider) {
  const first = kind.open(url, provider);
  try {
    await first.client.connect(first.transport);
    throw new Error("connected without signing in");
  } catch (e) {
    if (!(e instanceof kind.unauthorized)) throw e;
  }
  const query = await provider.callbackQuery();
  if (!query.get("code")) throw new Error(`the redirect carried no code: ${query}`);
  await kind.finish(first.transport, query);
  await first.client.close().catch(() => {});
  const again = kind.open(url, provider);
  await again.client.connect(again.transport);
  return again.client;
}

const mustHave = { full: "job_open", review: "review_inspect" };
const mustLack = { full: null, review: "job_open" };
const other = { full: "review", review: "full" };
const pathOf = { full: "/mcp", review: "/mcp-review" };

// A ping with token on the endpoint of scope at site: the status, and the challenge of a 401.
async function ping(site, scope, token) {
  const r = await fetch(site.url(scope), {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json" },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" }),
  });
  await r.arrayBuffer();
  return { status: r.status, challenge: r.headers.get("www-authenticate") ?? "" };
}

async function jobsCount(client) {
  const r = await client.callTool({ name: "jobs_list", arguments: {} });
  const text = (r.content ?? []).map((c) => c.text ?? "").join("");
  const count = JSON.parse(text).count;
  if (r.isError || typeof count !== "number") throw new Error(`jobs_list answered ${JSON.stringify(text)}`);
  return count;
}

// One client on one scope of site (its public base, its endpoint URLs and the static tokens), from the first 401
// to working calls and the reach of its access token; with refresh, past the token's life to a refreshed one.
// Resolves with a summary and every secret the exchange produced; throws on the first thing that is wrong.
async function signInAndWork(kind, scope, site, browser, callback, { refresh }) {
  const provider = new SignInProvider(browser, callback, site.token(scope), `${kind.id} on ${scope}`);
  const client = await connectSignedIn(kind, site.url(scope), provider);
  try {
    const names = (await client.listTools()).tools.map((t) => t.name);
    if (!names.includes(mustHave[scope])) throw new Error(`tools/list lacks ${mustHave[scope]}`);
    if (mustLack[scope] && names.includes(mustLack[scope])) throw new Error(`tools/list offers ${mustLack[scope]}`);
    const count = await jobsCount(client);
    if (refresh) {
      await sleep(pastExpiryMs);
      await jobsCount(client);
    }
    const issuer = provider.discovery?.authorizationServerMetadata?.issuer;
    if (kind.keepsDiscovery && issuer !== site.base) throw new Error(`found the issuer ${issuer}, want ${site.base}`);
    const [first, refreshed, ...more] = provider.issued;
    if (provider.visits !== 1) throw new Error(`${provider.visits} visits to the consent page, want 1`);
    if (!first || more.length || !refresh !== !refreshed) {
      throw new Error(`${provider.issued.length} token answers, want ${refresh ? "2 (one refresh)" : "1"}`);
    }
    if (refresh && (!first.refresh_token || refreshed.refresh_token === first.refresh_token)) {
      throw new Error("the refresh did not hand out a new refresh token");
    }
    if (refresh && refreshed.access_token === first.access_token) throw new Error("the refresh kept the access token");
    const token = provider.issued.at(-1).access_token;
    const own = await ping(site, scope, token);
    const foreign = await ping(site, other[scope], token);
    if (own.status !== 200) throw new Error(`its access token on its own endpoint: status ${own.status}`);
    const otherPath = pathOf[other[scope]];
    const wantChallenge = `resource_metadata="${site.base}/.well-known/oauth-protected-resource${otherPath}"`;
    if (foreign.status !== 401 || !foreign.challenge.includes(wantChallenge)) {
      throw new Error(`its access token on ${otherPath}: ${foreign.status} ${foreign.challenge}`);
    }
    return {
      summary:
        `registered as ${provider.client.client_id.slice(0, 8)}…, one consent, ${names.length} tools, jobs_list ` +
        `count ${count}${refresh ? `, refreshed after ${accessSeconds} s` : ""}; its token ${own.status} here, ` +
        `${foreign.status} on ${otherPath}`,
      secrets: [provider.verifier, provider.code, ...provider.issued.flatMap((t) => [t.access_token, t.refresh_token])],
    };
  } finally {
    await client.close().catch(() => {});
  }
}

// nginx on port in front of the gateway on gatewayPort, serving it under prefix with the forwarding the README
// asks of such a proxy: the prefix, the two well-known names built from the host alone, and the root endpoints.
async function startPrefixProxy(port, gatewayPort, prefix) {
  const dir = mkdtempSync(join(tmpdir(), "dw-nginx-"));
  const up = `http://127.0.0.1:${gatewayPort}`;
  const temp = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((t) => `${t}_temp_path ${dir};`).join(" ");
  writeFileSync(
    join(dir, "nginx.conf"),
    `worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  ${temp}
  server {
    listen 127.0.0.1:${port};
    location ${prefix}/ { proxy_pass ${up}/; }
    location = /.well-known/oauth-authorization-server${prefix} {
      proxy_pass ${up}/.well-known/oauth-authorization-server;
    }
    location ^~ /.well-known/oauth-protected-resource${prefix}/ {
      proxy_pass ${up}/.well-known/oauth-protected-resource/;
    }
    location ~ ^/(authorize|token|register)$ { proxy_pass ${up}; }
  }
}
`,
  );
  const proc = spawn(nginx, ["-p", dir, "-c", join(dir, "nginx.conf"), "-g", "daemon off;"], { stdio: "ignore" });
  let exited = null;
  proc.on("exit", (code) => (exited = code));
  proc.on("error", (e) => (exited = e.message));
  const stop = async () => {
    if (exited === null) {
      proc.kill("SIGTERM");
      await new Promise((r) => (exited === null ? proc.once("exit", r) : r()));
    }
    rmSync(dir, { recursive: true, force: true });
  };
  for (let i = 0; i < 200 && exited === null; i++) {
    const up = await fetch(`http://127.0.0.1:${port}${prefix}/healthz`).catch(() => null);
    if (up?.status === 200) return { stop };
    await sleep(25);
  }
  await stop();
  throw new Error(`nginx did not serve ${prefix}/healthz on port ${port} (exit ${exited})`);
}

// The static tokens beside sign-in: each opens its own endpoint as before, and every refusal carries the
// challenge that leads a client to that endpoint's metadata and scope.
async function staticTokens(g) {
  const cases = [
    { scope: "full", token: g.fullToken, want: 200 },
    { scope: "review", token: g.reviewToken, want: 200 },
    { scope: "full", token: g.reviewToken, want: 401 },
    { scope: "review", token: g.fullToken, want: 401 },
    { scope: "full", token: "x".repeat(64), want: 401 },
    { scope: "review", token: "", want: 401 },
  ];
  const wrong = [];
  for (const k of cases) {
    const path = new URL(g.url(k.scope)).pathname;
    const metadata = `${g.base}/.well-known/oauth-protected-resource${path}`;
    const challenge = `Bearer resource_metadata="${metadata}", scope="${k.scope}"`;
    const got = await ping(g, k.scope, k.token);
    const wantChallenge = k.want === 401 ? challenge : "";
    if (got.status !== k.want || got.challenge !== wantChallenge) {
      wrong.push(`${k.token.slice(0, 6) || "no token"}… on ${path}: ${got.status} ${JSON.stringify(got.challenge)}`);
    }
  }
  const summary = wrong.join("; ") || `${cases.length} cases`;
  return { what: "static tokens beside sign-in", ok: !wrong.length, summary };
}

// How many "oauth" events the gateway's event log holds, and whether any secret appears anywhere in the log.
function eventLog(g, secrets) {
  const dir = join(g.root, "logs");
  const text = readdirSync(dir)
    .filter((f) => f.endsWith(".jsonl"))
    .map((f) => readFileSync(join(dir, f), "utf8"))
    .join("\n");
  const events = text
    .split("\n")
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
  return {
    oauthLines: events.filter((e) => e.event === "oauth").length,
    leaked: secrets.filter((s) => s && text.includes(s)).length,
  };
}

// The consent page's other two answers as a browser meets them: Deny sends the client back with
// error=access_denied, its state and the issuer, and no code; a wrong token brings the page back with an alert
// and sends nothing back.
async function otherAnswers(g, browser, callback) {
  const { meta, client } = await registerClient(g.base, "other answers", callback.url);
  const cases = [
    {
      what: "Deny",
      answer: { deny: true },
      ok: (q) => q?.get("error") === "access_denied" && q.get("iss") === g.base && !q.has("code"),
    },
    {
      what: "a wrong token",
      answer: { token: "x".repeat(64) },
      ok: (q, page) => !q && page.url.origin === g.base && page.url.pathname === "/authorize" && !!page.alert,
    },
  ];
  const wrong = [];
  for (const k of cases) {
    const state = randomBytes(8).toString("hex");
    const request = { clientId: client.client_id, redirect: callback.url, resource: g.url("full"), scope: "full" };
    const page = await consent(browser, authorizeUrl(meta, { ...request, state }), k.answer);
    const query = callback.take(state);
    if (!k.ok(query, page)) {
      wrong.push(`${k.what}: at ${page.url.href}, sent back ${query ?? "nothing"}, alert ${page.alert}`);
    }
  }
  const summary = wrong.join("; ") || cases.map((k) => k.what).join(" and ") + " as they should";
  return { what: "the consent page's other answers", ok: !wrong.length, summary };
}

// The metadata a client builds from the host alone (RFC 8414 and RFC 9728 put the well-known name before the
// path), fetched through the proxy in front of the gateway whose public base is base.
async function wellKnownBehind(proxyBase, base, prefix) {
  const cases = [
    { path: `/.well-known/oauth-authorization-server${prefix}`, key: "issuer", want: base },
    { path: `/.well-known/oauth-protected-resource${prefix}/mcp`, key: "resource", want: `${base}/mcp` },
    { path: `/.well-known/oauth-protected-resource${prefix}/mcp-review`, key: "resource", want: `${base}/mcp-review` },
  ];
  const wrong = [];
  for (const k of cases) {
    const r = await fetch(proxyBase + k.path);
    const doc = await r.json().catch(() => ({}));
    if (r.status !== 200 || doc[k.key] !== k.want) wrong.push(`${k.path}: ${r.status} ${k.key} ${doc[k.key]}`);
  }
  const summary = wrong.join("; ") || `${cases.length} found`;
  return { what: "well-known names behind nginx", ok: !wrong.length, summary };
}

// Runs every sign-in at once: both clients on both scopes of a gateway of its own, with a refresh, and each
// client once more on a gateway behind nginx under a path prefix. Resolves with one entry per sign-in
// ({ what, ok, summary }), one for the static tokens and one for the event logs.
export async function runOAuth(buildDir) {
  const prefix = "/cad";
  const proxyBase = `http://127.0.0.1:${await freePort()}`;
  const gateways = [];
  const callback = await startCallback();
  let browser;
  let proxy;
  try {
    const g = await startGateway(buildDir, { config: oauthConfig });
    gateways.push(g);
    const behind = await startGateway(buildDir, { config: { public_base: `${proxyBase}${prefix}` } });
    gateways.push(behind);
    proxy = await startPrefixProxy(new URL(proxyBase).port, behind.port, prefix);
    const base = `${proxyBase}${prefix}`;
    const prefixed = { base, url: (sc) => `${base}${pathOf[sc]}`, token: behind.token };
    browser = await startBrowser();
    const cases = [
      ...kinds.flatMap((kind) => ["full", "review"].map((scope) => ({ kind, scope, site: g, refresh: true }))),
      ...kinds.map((kind, i) => ({ kind, scope: i ? "review" : "full", site: prefixed, where: ` under ${prefix}` })),
    ];
    const runs = await Promise.all(
      cases.map(async ({ kind, scope, site, refresh = false, where = "" }) => {
        const what = `sign-in by ${kind.id} (${scope})${where ? ` behind nginx${where}` : ""}`;
        try {
          return { what, ok: true, ...(await signInAndWork(kind, scope, site, browser, callback, { refresh })) };
        } catch (e) {
          return { what, ok: false, summary: String(e?.stack ?? e), secrets: [] };
        }
      }),
    );
    runs.push(await staticTokens(g));
    runs.push(await otherAnswers(g, browser, callback));
    runs.push(await wellKnownBehind(proxyBase, prefixed.base, prefix));
    const secrets = runs.flatMap((r) => r.secrets ?? []);
    const logs = gateways.map((gw) => eventLog(gw, secrets));
    const oauthLines = logs.reduce((n, l) => n + l.oauthLines, 0);
    const leaked = logs.reduce((n, l) => n + l.leaked, 0);
    runs.push({
      what: "sign-in events",
      ok: logs.every((l) => l.oauthLines > 0) && leaked === 0,
      summary: `${oauthLines} "oauth" lines in the event logs, ${leaked} secrets in them`,
    });
    return runs;
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (proxy) await proxy.stop();
    await callback.close();
    for (const gw of gateways) await gw.stop();
  }
}
