// Sign-in end to end: the official TypeScript client 2.x (modern) and SDK 1.x (legacy), each with an OAuth
// provider of its own, on both scopes of a gateway whose access tokens live only a few seconds. Each client
// starts from nothing but the endpoint's URL: the 401's challenge leads it to the metadata, it registers, sends
// the person (headless chromium) to the consent page where the scope's token is entered, exchanges the code the
// loopback listener caught, lists tools and calls one; once its access token has run out it refreshes by itself,
// without a second visit to the page. An access token then opens its own endpoint and no other, and the event
// log names no token, code or verifier.
import { randomBytes } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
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
import { startGateway } from "./gateway.mjs";

// The access token life of the test's gateway, and how long past it a client waits before its next call.
export const accessSeconds = 2;
const pastExpiryMs = accessSeconds * 1000 + 1000;
export const oauthConfig = { oauth_token_seconds: accessSeconds };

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
    if (!query) throw new Error(`no redirect with our state; the browser is at ${page.url}: ${JSON.stringify(page.text)}`);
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

// A ping with token on the endpoint of scope: the status, and the challenge of a 401.
async function ping(g, scope, token) {
  const r = await fetch(g.url(scope), {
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

// One client on one scope, from the first 401 to a refreshed token and its reach. Resolves with a summary and
// every secret the exchange produced; throws on the first thing that is wrong.
async function signInAndWork(kind, scope, g, browser, callback) {
  const provider = new SignInProvider(browser, callback, g.token(scope), `${kind.id} on ${scope}`);
  const client = await connectSignedIn(kind, g.url(scope), provider);
  try {
    const names = (await client.listTools()).tools.map((t) => t.name);
    if (!names.includes(mustHave[scope])) throw new Error(`tools/list lacks ${mustHave[scope]}`);
    if (mustLack[scope] && names.includes(mustLack[scope])) throw new Error(`tools/list offers ${mustLack[scope]}`);
    const count = await jobsCount(client);
    await sleep(pastExpiryMs);
    await jobsCount(client);
    const [first, refreshed, ...more] = provider.issued;
    if (provider.visits !== 1) throw new Error(`${provider.visits} visits to the consent page, want 1`);
    if (!refreshed || more.length) throw new Error(`${provider.issued.length} token answers, want 2 (one refresh)`);
    if (!first.refresh_token || refreshed.refresh_token === first.refresh_token) {
      throw new Error("the refresh did not hand out a new refresh token");
    }
    if (refreshed.access_token === first.access_token) throw new Error("the refresh kept the access token");
    const token = refreshed.access_token;
    const own = await ping(g, scope, token);
    const foreign = await ping(g, other[scope], token);
    if (own.status !== 200) throw new Error(`its access token on its own endpoint: status ${own.status}`);
    const otherPath = new URL(g.url(other[scope])).pathname;
    const wantChallenge = `resource_metadata="${g.base}/.well-known/oauth-protected-resource${otherPath}"`;
    if (foreign.status !== 401 || !foreign.challenge.includes(wantChallenge)) {
      throw new Error(`its access token on ${otherPath}: ${foreign.status} ${foreign.challenge}`);
    }
    return {
      summary:
        `registered as ${provider.client.client_id.slice(0, 8)}…, one consent, ${names.length} tools, jobs_list ` +
        `count ${count}, refreshed after ${accessSeconds} s; its token ${own.status} here, ${foreign.status} on ` +
        otherPath,
      secrets: [provider.verifier, provider.code, ...provider.issued.flatMap((t) => [t.access_token, t.refresh_token])],
    };
  } finally {
    await client.close().catch(() => {});
  }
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
    const challenge = `Bearer resource_metadata="${g.base}/.well-known/oauth-protected-resource${path}", scope="${k.scope}"`;
    const got = await ping(g, k.scope, k.token);
    const wantChallenge = k.want === 401 ? challenge : "";
    if (got.status !== k.want || got.challenge !== wantChallenge) {
      wrong.push(`${k.token.slice(0, 6) || "no token"}… on ${path}: ${got.status} ${JSON.stringify(got.challenge)}`);
    }
  }
  return { what: "static tokens beside sign-in", ok: !wrong.length, summary: wrong.join("; ") || `${cases.length} cases` };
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

// Runs the sign-in of both clients on both scopes at once against a gateway of its own. Resolves with one entry
// per client and scope ({ what, ok, line }) and one for the event log.
export async function runOAuth(buildDir) {
  const g = await startGateway(buildDir, { config: oauthConfig });
  const callback = await startCallback();
  let browser;
  try {
    browser = await startBrowser();
    const pairs = kinds.flatMap((kind) => ["full", "review"].map((scope) => ({ kind, scope })));
    const runs = await Promise.all(
      pairs.map(async ({ kind, scope }) => {
        const what = `sign-in by ${kind.id} (${scope})`;
        try {
          return { what, ok: true, ...(await signInAndWork(kind, scope, g, browser, callback)) };
        } catch (e) {
          return { what, ok: false, summary: String(e?.stack ?? e), secrets: [] };
        }
      }),
    );
    runs.push(await staticTokens(g));
    const log = eventLog(g, runs.flatMap((r) => r.secrets ?? []));
    runs.push({
      what: "sign-in events",
      ok: log.oauthLines > 0 && log.leaked === 0,
      summary: `${log.oauthLines} "oauth" lines in the event log, ${log.leaked} secrets in it`,
    });
    return runs;
  } finally {
    if (browser) await browser.close().catch(() => {});
    await callback.close();
    await g.stop();
  }
}
