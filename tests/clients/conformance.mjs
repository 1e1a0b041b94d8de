// The official conformance tool's server scenarios of revision 2026-07-28 against a running gateway, on both
// scopes. The tool sends no credentials of its own, so each scope is reached through a pass-through proxy on
// 127.0.0.1 that adds that scope's bearer token and stands in for the gateway's own address (a Host or Origin
// naming the proxy reaches the gateway naming the gateway; any other is passed on as it came). Checks the gateway
// cannot pass by design are listed, each with its reason, in conformance-baseline.yml: the tool fails the run on
// any other failing check, and on a listed check that starts to pass.
import { spawn } from "node:child_process";
import * as fs from "node:fs";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const cli = join(here, "node_modules", "@modelcontextprotocol", "conformance", "dist", "index.js");
const baseline = join(here, "conformance-baseline.yml");

export const scenarios = ["server-stateless", "caching", "dns-rebinding-protection"];

// A proxy to the gateway that sends every request with "Authorization: Bearer <token>". The tool's rebinding
// scenario sends the proxy's own host and origin as the valid pair, which the gateway only knows as its own
// when the proxy puts the gateway's in their place, as a reverse proxy that keeps the origin does.
async function startBearerProxy(gatewayPort, token) {
  const gatewayHost = `127.0.0.1:${gatewayPort}`;
  const server = createServer((req, res) => {
    const ownHost = `127.0.0.1:${server.address().port}`;
    const headers = { ...req.headers, authorization: `Bearer ${token}` };
    if (headers.host === ownHost) headers.host = gatewayHost;
    if (headers.origin === `http://${ownHost}`) headers.origin = `http://${gatewayHost}`;
    const up = request({ host: "127.0.0.1", port: gatewayPort, method: req.method, path: req.url, headers }, (a) => {
      res.writeHead(a.statusCode, a.headers);
      a.pipe(res);
    });
    up.on("error", () => res.destroy());
    req.pipe(up);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

// Node options that let the tool load under a Node without fs.globSync.
function nodeArgs() {
  if (typeof fs.globSync === "function") return [];
  const hooks = pathToFileURL(join(here, "fs-glob-hooks.mjs")).href;
  const register = `import { register } from "node:module"; register(${JSON.stringify(hooks)});`;
  return ["--import", `data:text/javascript,${encodeURIComponent(register)}`];
}

function runTool(args, ms) {
  return new Promise((res) => {
    const child = spawn(process.execPath, [...nodeArgs(), cli, ...args], {
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, NO_COLOR: "1", FORCE_COLOR: "0" },
    });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), ms);
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      res({ code: signal ? `killed by ${signal}` : code, output });
    });
  });
}

// The checks the tool wrote under dir, in the order it ran them.
function checksIn(dir) {
  const runs = fs.readdirSync(dir).filter((d) => fs.existsSync(join(dir, d, "checks.json")));
  return runs.flatMap((d) => JSON.parse(fs.readFileSync(join(dir, d, "checks.json"), "utf8")));
}

// Runs every scenario on both scopes of the gateway g (gateway.mjs). One entry per run: ok when the tool
// passed it (with the baseline), a one-line summary, and the failing checks with their messages.
export async function runConformance(g) {
  const out = [];
  for (const scope of ["full", "review"]) {
    const proxy = await startBearerProxy(g.port, g.token(scope));
    const url = `http://127.0.0.1:${proxy.port}${new URL(g.url(scope)).pathname}`;
    try {
      for (const scenario of scenarios) {
        const dir = fs.mkdtempSync(join(tmpdir(), "dw-conformance-"));
        try {
          const args = ["server", "--url", url, "--scenario", scenario, "--expected-failures", baseline, "-o", dir];
          const run = await runTool(args, 120_000);
          let checks = [];
          try {
            checks = checksIn(dir);
          } catch {
            // no results written: the output says why
          }
          const count = (status) => checks.filter((c) => c.status === status).length;
          const failing = checks.filter((c) => c.status === "FAILURE" || c.status === "WARNING");
          const ok = run.code === 0 && checks.length > 0;
          let summary = `${count("SUCCESS")} passed, ${count("SKIPPED")} skipped, ${failing.length} failed`;
          if (ok && failing.length) summary += ", all of them in conformance-baseline.yml";
          out.push({
            what: `${scenario} (${scope})`,
            ok,
            summary: `${summary}, exit ${run.code}`,
            failing: failing.map((c) => `${c.id}: ${c.errorMessage ?? c.status}`),
            output: run.output.replace(/\x1b\[[0-9;]*m/g, ""),
          });
        } finally {
          fs.rmSync(dir, { recursive: true, force: true });
        }
      }
    } finally {
      await proxy.close();
    }
  }
  return out;
}
