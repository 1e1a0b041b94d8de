// The real-client suite: starts the built gateway with the stand-in CAD tool and drives every client package
// on both scopes (connect, list tools, call one), one whole job walk through a modern client, forty early
// answers to oversized bodies sent with fetch, the conformance tool's scenarios (conformance.mjs) on both scopes,
// and, on a second gateway whose stand-in has its test tools, a 25 s CAD call with a progress handler by each
// client that takes one, and the OAuth sign-in of two clients through headless chromium on gateways of its own
// (oauth.mjs), both all at once beside the rest. Prints a line per client and per
// scenario; exits 1 on any failure.
//
//   node suite.mjs <build dir>
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { allClients, progressClients, versionOf } from "./clients.mjs";
import { runConformance } from "./conformance.mjs";
import { startGateway } from "./gateway.mjs";
import { hintsSeen } from "./hints.mjs";
import { runOAuth } from "./oauth.mjs";
import { startWitness } from "./witness.mjs";

const buildDir = process.argv[2] ?? "build/native";

// The gateway's version, from the one place it is written: the project() line of CMakeLists.txt.
const cmakeLists = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "CMakeLists.txt");
const gatewayVersion = /^project\(deskward VERSION (\S+)/m.exec(readFileSync(cmakeLists, "utf8"))?.[1];
if (!gatewayVersion) {
  console.log(`FAIL no project() version in ${cmakeLists}`);
  process.exit(1);
}
const failures = [];
const fail = (what) => {
  failures.push(what);
  console.log(`FAIL ${what}`);
};

// No step may hang the suite: each is bounded, and so is the whole run.
function bounded(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, rej) => {
    timer = setTimeout(() => rej(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}
const wholeRun = setTimeout(() => {
  console.log("FAIL the suite did not finish within 300 s");
  process.exit(1);
}, 300_000);
wholeRun.unref();

// The protocol each client must reach against this gateway.
const expectedEra = {
  "sdk-1.x": "legacy",
  "client-2.x pin": "2026-07-28",
  "client-2.x auto": "2026-07-28",
  "langchain modern": "2026-07-28",
  "langchain auto": "2026-07-28",
  "ai-sdk": "2026-07-28",
  "inspector-cli legacy": "legacy",
  "inspector-cli modern": "2026-07-28",
  "mcp-remote legacy": "legacy",
  "mcp-remote auto": "2026-07-28",
};

const expectTools = {
  full: { has: ["job_open", "job_publish", "win_system_info", "cad_new_drawing", "cad_save"], lacks: [] },
  review: { has: ["jobs_list", "review_inspect", "job_file_link"], lacks: ["job_open", "cad_save"] },
};

// Clients that do not report their protocol go through the witness, which notes the version header they send.
async function driveClient(c, g, witness) {
  const did = [];
  for (const scope of ["full", "review"]) {
    const what = `${c.id} (${scope})`;
    const url = c.reportsProtocol ? g.url(scope) : g.url(scope).replace(g.base, witness.base);
    let s;
    try {
      s = await bounded(c.open(url, g.token(scope)), 60_000, `${what} connect`);
      const want = expectedEra[c.id];
      const names = await bounded(s.tools(), 60_000, `${what} tools/list`);
      for (const n of expectTools[scope].has) if (!names.includes(n)) fail(`${what}: tools/list lacks ${n}`);
      for (const n of expectTools[scope].lacks) if (names.includes(n)) fail(`${what}: tools/list offers ${n}`);
      const r = await bounded(s.call("jobs_list", {}), 30_000, `${what} tools/call`);
      let count;
      try {
        count = JSON.parse(r.text).count;
      } catch {
        count = undefined;
      }
      if (r.isError || typeof count !== "number") fail(`${what}: jobs_list answered ${JSON.stringify(r.text)}`);
      const reached = (c.reportsProtocol ? s.protocolVersion : witness.lastVersion()) ?? "none";
      if (want && (want === "legacy" ? reached === "none" || reached >= "2026-07-28" : reached !== want)) {
        fail(`${what}: reached protocol ${reached}, want ${want}`);
      }
      did.push(`${scope}: protocol ${reached}, ${names.length} tools, jobs_list count ${count}`);
    } catch (e) {
      fail(`${what}: ${e?.message ?? e}`);
      did.push(`${scope}: failed`);
    } finally {
      if (s) await bounded(s.close(), 10_000, `${what} close`).catch(() => {});
    }
  }
  return did.join("; ");
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// A job from open to publish in scope full, then reviewed and fetched in scope review, by one client.
async function walk(c, g) {
  const job = "plate-suite";
  const full = await bounded(c.open(g.url("full"), g.fullToken), 60_000, "walk connect full");
  const steps = [];
  const call = async (s, name, args) => {
    const r = await bounded(s.call(name, { job, ...args }), 120_000, name);
    if (r.isError) throw new Error(`${name}: ${r.text}`);
    steps.push(name);
    return r;
  };
  try {
    await call(full, "job_open", { title: "Plate with a hole" });
    await call(full, "cad_new_drawing", { metric: true });
    await call(full, "cad_command_line", { command: "rectang 0,0 100,60" });
    await call(full, "cad_command_line", { command: "circle 50,30 10" });
    await call(full, "cad_command_line", { command: "dimlinear 0,0 100,0 50,-8" });
    await call(full, "cad_save", { path: "plate.dxf" });
    await call(full, "cad_save", { path: "plate.png" });
    await call(full, "job_publish", { summary: "A 100 x 60 plate with a 20 mm hole and its width dimensioned." });
  } finally {
    await full.close().catch(() => {});
  }
  const review = await bounded(c.open(g.url("review"), g.reviewToken), 60_000, "walk connect review");
  try {
    const info = (await call(review, "review_inspect", { file: "plate.dxf" })).text;
    for (const want of ["polyline: 1", "circle: 1", "dimension: 1"]) {
      if (!info.includes(want)) throw new Error(`review_inspect lacks "${want}": ${info}`);
    }
    const manifest = JSON.parse((await call(review, "job_manifest", {})).text);
    for (const file of ["plate.dxf", "plate.png"]) {
      const entry = manifest.files.find((f) => f.name === file);
      if (!entry?.sha256) throw new Error(`manifest has no hash for ${file}`);
      const link = JSON.parse((await call(review, "job_file_link", { file })).text);
      const got = await bounded(fetch(link.url), 30_000, `download ${file}`);
      if (got.status !== 200) throw new Error(`download ${file}: status ${got.status}`);
      const bytes = Buffer.from(await got.arrayBuffer());
      if (sha256(bytes) !== entry.sha256) throw new Error(`download ${file}: SHA-256 differs from the manifest`);
      steps.push(`download ${file} (${bytes.length} bytes, SHA-256 as in the manifest)`);
    }
  } finally {
    await review.close().catch(() => {});
  }
  return steps.join(", ");
}

// 16 MiB + 1 byte posted with fetch: the early 413 (right token) or 401 (wrong token) must arrive every time.
// Lost: fetch failed without an answer (a reset while still sending); wrong: an answer other than the one due.
async function earlyAnswers(g, tries) {
  const body = Buffer.alloc(16 * 1024 * 1024 + 1, 0x20);
  const cases = [
    { token: g.reviewToken, want: 413, text: "request too large\n" },
    { token: "x".repeat(64), want: 401, text: "unauthorized\n", authenticate: "Bearer" },
  ];
  const out = [];
  for (const k of cases) {
    const tally = { want: k.want, tries, lost: 0, wrong: 0, seen: [] };
    for (let i = 0; i < tries; i++) {
      try {
        const r = await bounded(
          fetch(g.url("review"), {
            method: "POST",
            headers: { Authorization: `Bearer ${k.token}`, "Content-Type": "application/json" },
            body,
          }),
          30_000,
          "oversized POST",
        );
        const text = await r.text();
        const authenticate = r.headers.get("www-authenticate") ?? undefined;
        if (r.status !== k.want || text !== k.text || authenticate !== k.authenticate) {
          tally.wrong++;
          tally.seen.push(`${r.status} ${JSON.stringify(text)} WWW-Authenticate ${authenticate}`);
        }
      } catch (e) {
        tally.lost++;
        tally.seen.push(String(e?.cause?.code ?? e?.cause?.message ?? e?.message ?? e));
      }
    }
    out.push(tally);
  }
  return out;
}

// A 25 s cad_sleep call by each client that takes a progress handler, in its own job and all at once: the
// handler must see at least two progress events of the call, in order, before the call's own result.
async function progressCalls(buildDir) {
  const g = await startGateway(buildDir, { env: { DRAFTMILL_STANDIN_TEST_TOOLS: "1" } });
  try {
    const one = async (c, i) => {
      const what = `progress by ${c.id} [${c.mode}]`;
      const job = `progress-${i}`;
      let s;
      try {
        s = await bounded(c.open(g.url("full"), g.fullToken), 60_000, `${what} connect`);
        const opened = await bounded(s.call("job_open", { job }), 30_000, `${what} job_open`);
        if (opened.isError) throw new Error(`job_open: ${opened.text}`);
        const seen = [];
        let resultCame = false;
        const r = await bounded(
          s.callWithProgress("cad_sleep", { job, seconds: 25 }, (p) => {
            if (resultCame) fail(`${what}: progress after the result`);
            seen.push(p);
          }),
          90_000,
          `${what} cad_sleep`,
        );
        resultCame = true;
        if (r.isError || r.text !== "Slept 25 s") throw new Error(`cad_sleep answered ${JSON.stringify(r.text)}`);
        if (seen.length < 2) throw new Error(`${seen.length} progress event(s): ${JSON.stringify(seen)}`);
        seen.forEach((p, k) => {
          const ordered = k === 0 || p.progress > seen[k - 1].progress;
          if (!ordered || p.message !== `cad_sleep running, ${p.progress} s`) {
            throw new Error(`progress event ${k}: ${JSON.stringify(p)}`);
          }
        });
        return `${what}: protocol ${s.protocolVersion}, ${seen.map((p) => `${p.progress} s`).join(", ")}, then "${r.text}"`;
      } catch (e) {
        fail(`${what}: ${e?.message ?? e}`);
        return `${what}: failed`;
      } finally {
        if (s) await bounded(s.close(), 10_000, `${what} close`).catch(() => {});
      }
    };
    return await Promise.all(progressClients().map(one));
  } finally {
    await g.stop();
  }
}

// The line the gateway writes once it listens: version, address, both endpoints with their scopes, no token.
function startLine(g) {
  const line = g.stderr().split("\n").find((l) => l.includes("listening")) ?? "";
  if (!line) return fail(`no "listening" line on standard error: ${JSON.stringify(g.stderr())}`);
  for (const want of [`deskward ${gatewayVersion} `, `127.0.0.1:${g.port}`, "/mcp ", "full", "/mcp-review", "review"]) {
    if (!line.includes(want)) fail(`start line lacks ${JSON.stringify(want)}: ${line}`);
  }
  if (line.includes(g.fullToken) || line.includes(g.reviewToken)) fail("start line shows a token");
  console.log(`start line: ${line}`);
}

const home = mkdtempSync(join(tmpdir(), "dw-clients-home-"));
let g;
let witness;
try {
  // Sign-in off on this gateway: its clients carry the static tokens, and a refused one meets the bare challenge.
  // oauth.mjs runs the static tokens and the sign-in side by side on a gateway with it on.
  g = await startGateway(buildDir, { config: { oauth: false } });
  startLine(g);
  witness = await startWitness(g.port);
  const progress = progressCalls(buildDir).catch((e) => {
    fail(`progress: ${e?.stack ?? e}`);
    return [];
  });
  const signIns = runOAuth(buildDir).catch((e) => [{ what: "sign-in", ok: false, summary: String(e?.stack ?? e) }]);
  const clients = allClients(home);
  for (const c of clients) {
    const did = await driveClient(c, g, witness);
    console.log(`${c.id.padEnd(17)} ${c.pkg}@${versionOf(c.pkg)} [${c.mode}]: ${did}`);
  }
  const walker = clients.find((c) => c.id === "client-2.x pin");
  try {
    const steps = await walk(walker, g);
    console.log(`walk by ${walker.id}: ${steps}`);
  } catch (e) {
    fail(`walk by ${walker.id}: ${e?.message ?? e}`);
  }
  try {
    console.log(`hints: ${await bounded(hintsSeen(g), 60_000, "hints")}`);
  } catch (e) {
    fail(`hints: ${e?.message ?? e}`);
  }
  const early = await earlyAnswers(g, 20);
  const lost = early.reduce((n, t) => n + t.lost, 0);
  const total = early.reduce((n, t) => n + t.tries, 0);
  const parts = early.map((t) => `${t.want}: ${t.lost} of ${t.tries} lost, ${t.wrong} wrong`);
  console.log(`early answers to 16 MiB + 1 byte by fetch: ${lost} of ${total} lost (${parts.join("; ")})`);
  for (const t of early) {
    if (t.lost || t.wrong) fail(`early ${t.want} answers: ${t.lost} lost, ${t.wrong} wrong: ${t.seen.join("; ")}`);
  }
  const tool = `@modelcontextprotocol/conformance@${versionOf("@modelcontextprotocol/conformance")}`;
  for (const r of await runConformance(g)) {
    console.log(`${tool} ${r.what}: ${r.summary}`);
    if (!r.ok) fail(`conformance ${r.what}: ${r.failing.join("; ")}\n${r.output}`);
  }
  for (const line of await progress) console.log(line);
  for (const r of await signIns) {
    console.log(`${r.what}: ${r.ok ? r.summary : "failed"}`);
    if (!r.ok) fail(`${r.what}: ${r.summary}`);
  }
} catch (e) {
  fail(e?.stack ?? String(e));
} finally {
  if (witness) await witness.close();
  if (g) await g.stop();
  rmSync(home, { recursive: true, force: true });
}
console.log(failures.length ? `client suite: ${failures.length} failure(s)` : "client suite: all passed");
process.exit(failures.length ? 1 : 0);
