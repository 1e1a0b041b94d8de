// Starts the built gateway on 127.0.0.1 with a configuration of its own under a temporary folder, with the
// stand-in CAD tool, and stops it again.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

function exe(path) {
  if (existsSync(path)) return path;
  if (existsSync(path + ".exe")) return path + ".exe";
  throw new Error(`not built: ${path}`);
}

// A port that was free a moment ago.
export function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// env: variables added to the gateway's environment, which its CAD stand-in inherits; config: keys added to (or
// replacing) those of its configuration file.
export async function startGateway(buildDir, { env = {}, config = {} } = {}) {
  const gatewayExe = exe(resolve(buildDir, "deskward"));
  const standin = exe(resolve(buildDir, "standins", "draftmill-standin"));
  const root = mkdtempSync(join(tmpdir(), "dw-clients-"));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const fullToken = randomBytes(32).toString("hex");
  const reviewToken = randomBytes(32).toString("hex");
  const configPath = join(root, "config.json");
  writeFileSync(
    configPath,
    JSON.stringify({
      listen: `127.0.0.1:${port}`,
      public_base: `${base}/`,
      full_token: fullToken,
      review_token: reviewToken,
      draftmill_cli: standin,
      work_root: join(root, "work"),
      log_dir: join(root, "logs"),
      ...config,
    }),
    { mode: 0o600 },
  );
  const proc = spawn(gatewayExe, ["-config", configPath], {
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...process.env, ...env },
  });
  let stderr = "";
  proc.stderr.setEncoding("utf8");
  proc.stderr.on("data", (d) => (stderr += d));
  let exited = null;
  proc.on("exit", (code, signal) => (exited = signal ?? code));

  const g = {
    root,
    port,
    base,
    fullToken,
    reviewToken,
    url: (scope) => `${base}${scope === "review" ? "/mcp-review" : "/mcp"}`,
    token: (scope) => (scope === "review" ? reviewToken : fullToken),
    stderr: () => stderr,
    async stop() {
      if (exited === null) {
        proc.kill("SIGKILL");
        await new Promise((r) => (exited === null ? proc.once("exit", r) : r()));
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
  for (let i = 0; i < 400; i++) {
    if (exited !== null) break;
    try {
      const r = await fetch(`${base}/healthz`);
      if (r.status === 200) return g;
    } catch {
      // not listening yet
    }
    await sleep(25);
  }
  await g.stop();
  throw new Error(`gateway did not answer on port ${port} (exit ${exited}); stderr: ${stderr}`);
}
