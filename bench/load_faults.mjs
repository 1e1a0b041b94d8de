// Load run with faults against the built gateway on loopback (Linux): 200 keep-alive clients for 60 s mixing
// ping, tools/list, job_files, cad_echo calls on 8 jobs through the stand-in CAD tool, one-time downloads, slow
// clients that trickle their request, clients that vanish mid-request, and a killer that ends a CAD child from
// outside every 0.2 s. Prints requests/s, p50/p99 per kind, unexpected errors, peak memory, and threads,
// descriptors and children before and after; then checks that every event-log line, job.json and manifest.json
// parses. Bounded in count and time; exits 1 when an unexpected error or an unparsable file was seen.
//   node bench/load_faults.mjs [build folder] [seconds] [clients]
import { spawn, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const build = path.resolve(process.argv[2] ?? "build/native");
const seconds = Number(process.argv[3] ?? 60);
const clients = Number(process.argv[4] ?? 200);
const jobs = 8;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "dw-load-"));
const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, "127.0.0.1", () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});
const full = randomBytes(32).toString("hex");
const review = randomBytes(32).toString("hex");
fs.writeFileSync(
  path.join(tmp, "config.json"),
  JSON.stringify({
    listen: `127.0.0.1:${port}`,
    public_base: `http://127.0.0.1:${port}/`,
    full_token: full,
    review_token: review,
    draftmill_cli: path.join(build, "standins/draftmill-standin"),
    work_root: path.join(tmp, "work"),
    log_dir: path.join(tmp, "logs"),
  }),
);
const gw = spawn(path.join(build, "deskward"), ["-config", path.join(tmp, "config.json")], {
  stdio: ["ignore", "ignore", "inherit"],
  env: { ...process.env, DRAFTMILL_STANDIN_TEST_TOOLS: "1" },
});
const cleanup = () => {
  try {
    gw.kill("SIGKILL");
  } catch {}
  fs.rmSync(tmp, { recursive: true, force: true });
};
process.on("exit", cleanup);

const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
function request(method, target, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: target, headers, agent }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
      res.on("error", reject);
    });
    req.setTimeout(30000, () => req.destroy(new Error("timeout")));
    req.on("error", reject);
    req.end(body);
  });
}
let nextId = 1;
async function rpc(sc, method, params) {
  const msg = { jsonrpc: "2.0", id: nextId++, method, ...(params ? { params } : {}) };
  const r = await request(
    "POST",
    sc === "full" ? "/mcp" : "/mcp-review",
    { Authorization: `Bearer ${sc === "full" ? full : review}`, "Content-Type": "application/json" },
    JSON.stringify(msg),
  );
  if (r.status !== 200) throw new Error(`${method}: HTTP ${r.status}`);
  const a = JSON.parse(r.body);
  if (a.error) throw new Error(`${method}: ${a.error.message}`);
  return a.result;
}
const call = (sc, name, args) => rpc(sc, "tools/call", { name, arguments: args });
// The last text item: a restarted session puts its note in front.
const textOf = (result) => result.content[result.content.length - 1].text;

for (let i = 0; ; i++) {
  try {
    if ((await request("GET", "/healthz", {})).status === 200) break;
  } catch {}
  if (i > 200) throw new Error("gateway did not start");
  await new Promise((r) => setTimeout(r, 50));
}

// Each job gets a session, a saved drawing and a manifest before the load starts.
for (let j = 1; j <= jobs; j++) {
  const job = `load-${j}`;
  await call("full", "job_open", { job, title: "load run" });
  await call("full", "cad_command_line", { job, command: "rectang 0,0 100,60" });
  await call("full", "cad_save", { job, path: "plate.dxf" });
  await call("full", "job_publish", { job, summary: "a plate" });
}

// The gateway's children: processes whose parent it is (threads come and go, so /proc/<pid>/stat is read).
function childPids() {
  const pids = [];
  for (const p of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === gw.pid) pids.push(Number(p));
    } catch {}
  }
  return pids;
}
function facts() {
  const status = fs.readFileSync(`/proc/${gw.pid}/status`, "utf8");
  const field = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, "m").exec(status)[1]);
  const children = childPids().length;
  return {
    threads: field("Threads"),
    fds: fs.readdirSync(`/proc/${gw.pid}/fd`).length,
    children,
    rssKB: field("VmRSS"),
    peakKB: field("VmHWM"),
  };
}

const fdTargets = () =>
  fs.readdirSync(`/proc/${gw.pid}/fd`).map((fd) => {
    try {
      return fs.readlinkSync(`/proc/${gw.pid}/fd/${fd}`).replace(/\d+/g, "N");
    } catch {
      return "?";
    }
  });
// Every event loop gets its descriptors at its first connection: a burst of pings touches them all first.
await Promise.all(Array.from({ length: clients }, () => ping()));
agent.destroy();
await new Promise((r) => setTimeout(r, 1000));
const before = facts();
const fdsBefore = fdTargets();

const lat = {};
const counts = {};
const unexpected = [];
let expectedFailures = 0;
function record(kind, ms) {
  (lat[kind] ??= []).push(ms);
  counts[kind] = (counts[kind] ?? 0) + 1;
}
// A CAD call that meets a child killed from outside fails as a tool result; that is the fault working as meant.
const killedChildTexts = ["ended while working", "Draftmill ended", "did not answer", "start Draftmill", "write to Draftmill",
  "session ended"];
function isKilledChildError(text) {
  return killedChildTexts.some((t) => text.includes(t));
}

async function ping() {
  const r = await rpc("review", "ping");
  if (JSON.stringify(r) !== "{}") throw new Error("ping: " + JSON.stringify(r));
}
async function toolsList() {
  const r = await rpc("full", "tools/list");
  if (!r.tools.some((t) => t.name === "cad_echo")) throw new Error("tools/list without cad_echo");
}
async function jobFiles(i) {
  const r = await call("review", "job_files", { job: `load-${(i % jobs) + 1}` });
  if (r.isError) throw new Error("job_files: " + textOf(r));
}
async function cadEcho(i) {
  const r = await call("full", "cad_echo", { job: `load-${(i % jobs) + 1}`, n: i });
  const text = textOf(r);
  if (r.isError) {
    if (isKilledChildError(text)) return "expected";
    throw new Error("cad_echo: " + text);
  }
  if (!text.endsWith(`{"n":${i}}`)) throw new Error("cad_echo answered " + text);
}
async function download(i) {
  const link = JSON.parse(textOf(await call("review", "job_file_link", { job: `load-${(i % jobs) + 1}`, file: "plate.dxf" })));
  const target = link.url.slice(link.url.indexOf("/dl/"));
  const r = await request("GET", target, {});
  if (r.status !== 200 || r.body.length !== link.size) throw new Error(`download: HTTP ${r.status}, ${r.body.length} bytes`);
}
// Trickles a ping over 2 s on its own connection.
function slowClient() {
  return new Promise((resolve, reject) => {
    const body = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
    const head = `POST /mcp-review HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${review}\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n`;
    const whole = head + body;
    const s = net.connect(port, "127.0.0.1");
    let got = "";
    let at = 0;
    const step = Math.ceil(whole.length / 10);
    const timer = setInterval(() => {
      s.write(whole.slice(at, at + step));
      at += step;
      if (at >= whole.length) clearInterval(timer);
    }, 200);
    s.on("data", (d) => (got += d));
    s.on("end", () => (got.startsWith("HTTP/1.1 200") ? resolve() : reject(new Error("slow client got " + got.slice(0, 40)))));
    s.on("error", (e) => {
      clearInterval(timer);
      reject(e);
    });
  });
}
// Sends half a request with a large declared body, then goes away.
function vanishingClient() {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1", () => {
      s.write(`POST /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${full}\r\nContent-Length: 100000\r\n\r\n{"jsonrpc":`);
      setTimeout(() => {
        s.destroy();
        resolve();
      }, 20);
    });
    s.on("error", () => resolve());
  });
}

const kinds = [
  ["ping", 40, ping],
  ["tools/list", 15, toolsList],
  ["job_files", 10, jobFiles],
  ["cad_echo", 25, cadEcho],
  ["download", 6, download],
  ["slow client", 2, slowClient],
  ["vanishing client", 2, vanishingClient],
];
const weights = kinds.reduce((a, k) => a + k[1], 0);
function pick(n) {
  let x = n % weights;
  for (const k of kinds) {
    if ((x -= k[1]) < 0) return k;
  }
  return kinds[0];
}

const end = Date.now() + seconds * 1000;
let kills = 0;
const killer = setInterval(() => {
  const pids = childPids();
  if (pids.length === 0) return;
  try {
    process.kill(pids[kills % pids.length], "SIGKILL");
    kills++;
  } catch {}
}, 200);
let peak = before.peakKB;
const sampler = setInterval(() => (peak = Math.max(peak, facts().peakKB)), 500);

const started = Date.now();
await Promise.all(
  Array.from({ length: clients }, async (_, c) => {
    for (let n = c * 7919; Date.now() < end; n++) {
      const [kind, , fn] = pick(n);
      const t0 = performance.now();
      try {
        if ((await fn(n)) === "expected") expectedFailures++;
        record(kind, performance.now() - t0);
      } catch (e) {
        if (unexpected.length < 20) unexpected.push(`${kind}: ${e.message}`);
        else unexpected.push("");
      }
    }
  }),
);
const elapsed = (Date.now() - started) / 1000;
clearInterval(killer);
clearInterval(sampler);

// Let the killed children's sessions go and the connections close, then bring every job's session back.
agent.destroy();
await new Promise((r) => setTimeout(r, 3000));
for (let j = 1; j <= jobs; j++) await call("full", "cad_echo", { job: `load-${j}` });
agent.destroy();
// Handler threads end after a minute without work, and closing connections take a moment: wait up to 75 s.
let after = facts();
const settleStart = Date.now();
while (Date.now() - settleStart < 75000 && (after.threads > before.threads || after.fds > before.fds)) {
  await new Promise((r) => setTimeout(r, 500));
  after = facts();
}
const settled = ((Date.now() - settleStart) / 1000).toFixed(1);
if (after.fds > before.fds) {
  const tally = (a) => a.reduce((m, t) => ((m[t] = (m[t] ?? 0) + 1), m), {});
  const b = tally(fdsBefore);
  for (const [t, n] of Object.entries(tally(fdTargets()))) if (n !== (b[t] ?? 0)) console.log(`  descriptors ${t}: ${b[t] ?? 0} -> ${n}`);
}

let badLines = 0;
let lines = 0;
for (const f of fs.readdirSync(path.join(tmp, "logs")).filter((n) => n.endsWith(".jsonl"))) {
  for (const line of fs.readFileSync(path.join(tmp, "logs", f), "utf8").split("\n")) {
    if (!line) continue;
    lines++;
    try {
      JSON.parse(line);
    } catch {
      badLines++;
    }
  }
}
let badFiles = 0;
for (let j = 1; j <= jobs; j++) {
  for (const name of ["job.json", "manifest.json"]) {
    try {
      JSON.parse(fs.readFileSync(path.join(tmp, "work", `load-${j}`, name), "utf8"));
    } catch {
      badFiles++;
    }
  }
}

const pct = (a, p) => a[Math.min(a.length - 1, Math.floor((a.length * p) / 100))];
const total = Object.values(counts).reduce((a, b) => a + b, 0);
console.log(`cores: ${os.cpus().length}; ${clients} clients for ${elapsed.toFixed(1)} s; ${kills} CAD children killed`);
console.log(`requests: ${total} (${(total / elapsed).toFixed(0)}/s)`);
for (const [kind] of kinds) {
  const a = (lat[kind] ?? []).sort((x, y) => x - y);
  if (a.length) console.log(`  ${kind.padEnd(17)} ${String(a.length).padStart(8)}   p50 ${pct(a, 50).toFixed(2)} ms   p99 ${pct(a, 99).toFixed(2)} ms`);
}
console.log(`CAD calls failed by a killed child (expected): ${expectedFailures}`);
console.log(`unexpected errors: ${unexpected.length}`);
for (const e of unexpected.filter(Boolean)) console.log(`  ${e}`);
console.log(`peak resident memory: ${(peak / 1024).toFixed(1)} MB (idle before the load ${(before.rssKB / 1024).toFixed(1)} MB)`);
console.log(
  `threads ${before.threads} -> ${after.threads}, descriptors ${before.fds} -> ${after.fds}, children ${before.children} -> ${after.children} (${settled} s after the load)`,
);
console.log(`event log: ${lines} lines, ${badLines} unparsable; job files: ${badFiles} unparsable of ${jobs * 2}`);
process.exitCode = unexpected.length || badLines || badFiles ? 1 : 0;
cleanup();
process.exit(process.exitCode);
