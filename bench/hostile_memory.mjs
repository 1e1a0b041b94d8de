// What hostile requests cost the built gateway's memory on loopback (Linux): a fresh gateway per case, its
// resident memory (VmRSS) read every 10 ms. Cases: one 14 MiB body of each costly shape (small numbers, short
// strings, many keys, deep nesting) and eight of small numbers at once, all with the review token; twenty clients
// that each ask for a 15 MiB answer (a batch of 10 MiB of pings) and read none of it, for 75 s, then read what
// is left; 2,000 unauthenticated clients that trickle a byte every 2 s into a body left unread, for 12 s; 32 clients
// one after another that each send as much as they can for 0.3 s after an early answer, with the bytes the
// gateway took from them. Bounded in count and time; asserts nothing.
//   node bench/hostile_memory.mjs [build folder] [all | parse | unread | drain]
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const build = path.resolve(process.argv[2] ?? "build/native");
const part = process.argv[3] ?? "all";
const review = randomBytes(32).toString("hex");
const full = randomBytes(32).toString("hex");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mib = (kb) => (kb / 1024).toFixed(1);

async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

async function startGateway() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "dw-mem-"));
  const port = await freePort();
  fs.writeFileSync(
    path.join(tmp, "config.json"),
    JSON.stringify({
      listen: `127.0.0.1:${port}`,
      full_token: full,
      review_token: review,
      draftmill_cli: path.join(build, "standins/draftmill-standin"),
      work_root: path.join(tmp, "work"),
      log_dir: path.join(tmp, "logs"),
    }),
  );
  const proc = spawn(path.join(build, "deskward"), ["-config", path.join(tmp, "config.json")], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  for (let i = 0; ; i++) {
    const up = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1", () => {
        s.write("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      });
      let got = "";
      s.on("data", (d) => (got += d));
      s.on("close", () => resolve(got.startsWith("HTTP/1.1 200")));
      s.on("error", () => resolve(false));
      s.setTimeout(2000, () => s.destroy());
    });
    if (up) break;
    if (i > 400) throw new Error("gateway did not start");
    await sleep(50);
  }
  const status = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, "m").exec(fs.readFileSync(`/proc/${proc.pid}/status`, "utf8"))[1]);
  const gw = {
    port,
    rss: () => status("VmRSS"),
    peak: 0,
    watch() {
      gw.peak = gw.rss();
      const t = setInterval(() => (gw.peak = Math.max(gw.peak, gw.rss())), 10);
      return () => clearInterval(t);
    },
    stop() {
      running.delete(gw);
      proc.kill("SIGKILL");
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
  running.add(gw);
  await sleep(300);
  return gw;
}
const running = new Set();
process.on("exit", () => {
  for (const gw of running) gw.stop();
});

// Sends one POST and resolves with the status line, the time to it, and the socket (read no further when keep).
function post(port, target, token, body, { keep = false, readNothing = false } = {}) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    const start = Date.now();
    let got = "";
    let done = false;
    const finish = (line) => {
      if (done) return;
      done = true;
      if (!keep) s.destroy();
      resolve({ line, ms: Date.now() - start, socket: s });
    };
    s.on("connect", () => {
      s.write(`POST ${target} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${token}\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${body.length}\r\n\r\n`);
      s.write(body);
    });
    s.on("data", (d) => {
      got += d.toString("latin1", 0, Math.min(d.length, 200));
      const eol = got.indexOf("\r\n");
      if (eol >= 0) {
        if (readNothing) s.pause();
        finish(got.slice(0, eol));
      }
    });
    s.on("error", () => finish("error"));
    s.on("close", () => finish(got ? got.slice(0, 40) : "closed"));
  });
}

const size = 14 << 20;
function fill(open, piece, close) {
  const n = Math.floor((size - open.length - close.length) / piece.length);
  return Buffer.from(open + piece.repeat(n).slice(0, -1) + close);
}
const shapes = {
  "small numbers, batch": () => fill("[", "1,", "]"),
  "short strings, batch": () => fill("[", '"a",', "]"),
  "many keys, one message": () => {
    const keys = [];
    for (let i = 0, len = 0; len < size - 100; i++) {
      const k = `"k${i.toString(36)}":1,`;
      keys.push(k);
      len += k.length;
    }
    return Buffer.from('{"jsonrpc":"2.0","id":1,"method":"ping","params":{' + keys.join("").slice(0, -1) + "}}");
  },
  "tool arguments of small numbers": () =>
    fill('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jobs_list","arguments":{"x":[', "1,", "]}}}"),
  "tool arguments of many keys": () => {
    const keys = [];
    for (let i = 0, len = 0; len < size - 100; i++) {
      const k = `"k${i.toString(36)}":1,`;
      keys.push(k);
      len += k.length;
    }
    return Buffer.from('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jobs_list","arguments":{' + keys.join("").slice(0, -1) + "}}}");
  },
  "deep nesting, batch of depth-200 arrays": () => fill("[", "[".repeat(200) + "]".repeat(200) + ",", "]"),
};

async function parseCases() {
  console.log("== bodies being parsed (14 MiB each, review token)");
  for (const [name, make] of Object.entries(shapes)) {
    const body = make();
    const gw = await startGateway();
    const before = gw.rss();
    const stop = gw.watch();
    const r = await post(gw.port, "/mcp-review", review, body);
    await sleep(200);
    stop();
    console.log(`${name.padEnd(40)} ${r.line.padEnd(30)} ${String(r.ms).padStart(6)} ms  RSS MiB before ${mib(before)} peak ${mib(gw.peak)} (x${((gw.peak - before) / 1024 / 14).toFixed(1)} of the body)`);
    gw.stop();
  }
  const body = shapes["small numbers, batch"]();
  const gw = await startGateway();
  const before = gw.rss();
  const stop = gw.watch();
  const rs = await Promise.all(Array.from({ length: 8 }, () => post(gw.port, "/mcp-review", review, body)));
  stop();
  const lines = {};
  for (const r of rs) lines[r.line] = (lines[r.line] ?? 0) + 1;
  console.log(`eight small-number batches at once: ${JSON.stringify(lines)} slowest ${Math.max(...rs.map((r) => r.ms))} ms  RSS MiB before ${mib(before)} peak ${mib(gw.peak)}`);
  gw.stop();
}

async function unreadCase() {
  console.log("== twenty clients asking for a 15 MiB answer and reading none of it");
  // Each message's answer is half as long again as the message: 10 MiB of them are answered with 15 MiB.
  const ping = '{"id":1,"method":"ping"},';
  const body = Buffer.from("[" + ping.repeat(Math.floor((10 << 20) / ping.length) - 1).slice(0, -1) + "]");
  const gw = await startGateway();
  const before = gw.rss();
  const stop = gw.watch();
  const rs = await Promise.all(Array.from({ length: 20 }, () => post(gw.port, "/mcp-review", review, body, { keep: true, readNothing: true })));
  const lines = {};
  for (const r of rs) lines[r.line] = (lines[r.line] ?? 0) + 1;
  const answered = rs.filter((r) => r.line === "HTTP/1.1 200 OK");
  for (const r of rs) r.socket.on("error", () => {});
  await sleep(3000);
  const held = gw.rss();
  console.log(`answers: ${JSON.stringify(lines)}; RSS MiB before ${mib(before)}, 3 s after the answers began ${mib(held)}`);
  // A paused socket does not see the gateway close it: the memory shows it, and then what each one can still read.
  await sleep(72000);
  const late = gw.rss();
  const got = await Promise.all(
    answered.map(
      (r) =>
        new Promise((resolve) => {
          let n = 0;
          r.socket.on("data", (d) => (n += d.length));
          r.socket.on("close", () => resolve({ n, closed: true }));
          setTimeout(() => resolve({ n, closed: false }), 3000);
          r.socket.resume();
        }),
    ),
  );
  stop();
  const ended = got.filter((g) => g.closed).length;
  const mibs = got.map((g) => (g.n / 2 ** 20).toFixed(1)).join(" ");
  console.log(`75 s after the answers began: RSS MiB ${mib(late)} (peak ${mib(gw.peak)}); the ${answered.length} answered 200 could still read MiB [${mibs}], ${ended} of them to the end of the connection`);
  for (const r of rs) r.socket.destroy();
  gw.stop();
}

async function drainCases() {
  console.log("== 2,000 unauthenticated clients trickling a byte every 2 s into an unread body");
  let gw = await startGateway();
  let before = gw.rss();
  let stop = gw.watch();
  const socks = [];
  let answered = 0;
  for (let i = 0; i < 2000; i++) {
    const s = net.connect({ port: gw.port, host: "127.0.0.1", allowHalfOpen: true }, () => {
      s.write("POST /mcp-review HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nx");
    });
    s.on("data", () => answered++);
    s.on("error", () => {});
    socks.push(s);
    if (i % 200 === 199) await sleep(50);
  }
  const trickle = setInterval(() => {
    for (const s of socks) if (!s.destroyed) s.write("x");
  }, 2000);
  await sleep(12000);
  clearInterval(trickle);
  stop();
  const open = socks.filter((s) => !s.destroyed).length;
  console.log(`answered ${answered}, ${open} open after 12 s; RSS MiB before ${mib(before)} peak ${mib(gw.peak)} at 12 s ${mib(gw.rss())}`);
  for (const s of socks) s.destroy();
  gw.stop();

  console.log("== 32 clients one after another, each sending all it can for 0.3 s after an early answer");
  gw = await startGateway();
  before = gw.rss();
  stop = gw.watch();
  const start = Date.now();
  let sent = 0;
  const chunk = Buffer.alloc(1 << 20, 120);
  for (let i = 0; i < 32; i++) {
    await new Promise((resolve) => {
      const s = net.connect({ port: gw.port, host: "127.0.0.1", allowHalfOpen: true });
      let stopAt = 0;
      let ended = false;
      const end = () => {
        if (ended) return;
        ended = true;
        sent += s.bytesWritten - s.writableLength;
        s.destroy();
        resolve();
      };
      const pump = () => {
        while (Date.now() < stopAt && !s.destroyed) {
          if (!s.write(chunk)) return s.once("drain", pump);
        }
        end();
      };
      s.on("error", end);
      s.on("connect", () => {
        stopAt = Date.now() + 300;
        s.write("POST /mcp-review HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000000\r\n\r\n");
        pump();
      });
      setTimeout(end, 1000);
    });
  }
  const secs = (Date.now() - start) / 1000;
  await sleep(300);
  stop();
  console.log(`the gateway took ${(sent / 2 ** 30).toFixed(2)} GiB (with what the kernel buffers) in ${secs.toFixed(1)} s; RSS MiB before ${mib(before)} peak ${mib(gw.peak)}`);
  gw.stop();
}

if (part === "all" || part === "parse") await parseCases();
if (part === "all" || part === "unread") await unreadCase();
if (part === "all" || part === "drain") await drainCases();
process.exit(0);
