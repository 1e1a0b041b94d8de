// One adapter per real MCP client package, each used the way its own documentation shows. An adapter opens a
// session on one endpoint and offers the same four steps: which protocol it reached, the tool names, one tool
// call (its text and isError), and close; the clients that take a progress handler also offer a call with one.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { Client as Client1 } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport as HTTP1 } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { Client as Client2, StreamableHTTPClientTransport as HTTP2 } from "@modelcontextprotocol/client";
import { MCPAdapter } from "@langchain/mcp-adapters";
import { createMCPClient } from "@ai-sdk/mcp";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

// The installed version, read from the package's own package.json.
export function versionOf(pkg) {
  const file = join(here, "node_modules", ...pkg.split("/"), "package.json");
  return JSON.parse(readFileSync(file, "utf8")).version;
}

const bearer = (token) => ({ Authorization: `Bearer ${token}` });
const textOf = (content) =>
  (Array.isArray(content) ? content : [content])
    .map((c) => (typeof c === "string" ? c : c?.type === "text" ? c.text : ""))
    .join("\n");
const callResult = (r) => ({ text: textOf(r.content), isError: r.isError === true });
// The steps over a client with listTools() and callTool() in the SDK's shape; more adds or replaces some.
const sdkSession = (client, more) => ({
  tools: async () => (await client.listTools()).tools.map((t) => t.name),
  call: async (name, args) => callResult(await client.callTool({ name, arguments: args })),
  close: () => client.close(),
  ...more,
});

// A call with an onprogress handler, which makes the client send a progress token; the clients differ only in
// where the request options go.
const progressOptions = (onprogress) => ({ onprogress, timeout: 120_000 });

// The official TypeScript SDK 1.x: legacy handshake only.
const sdk1 = {
  id: "sdk-1.x",
  pkg: "@modelcontextprotocol/sdk",
  mode: "legacy",
  reportsProtocol: true,
  async open(url, token) {
    const client = new Client1({ name: "deskward-suite", version: "1.0.0" });
    const transport = new HTTP1(new URL(url), { requestInit: { headers: bearer(token) } });
    await client.connect(transport);
    return sdkSession(client, {
      protocolVersion: transport.protocolVersion,
      callWithProgress: async (name, args, onprogress) =>
        callResult(await client.callTool({ name, arguments: args }, undefined, progressOptions(onprogress))),
    });
  },
};

// The official client 2.x, pinned to a revision, negotiating ("auto") or speaking the legacy revisions only.
function client2(mode) {
  const named = mode === "auto" || mode === "legacy";
  return {
    id: `client-2.x ${named ? mode : "pin"}`,
    pkg: "@modelcontextprotocol/client",
    mode: named ? mode : `pin ${mode}`,
    reportsProtocol: true,
    async open(url, token) {
      const versionNegotiation = { mode: named ? mode : { pin: mode } };
      const client = new Client2({ name: "deskward-suite", version: "1.0.0" }, { versionNegotiation });
      const transport = new HTTP2(new URL(url), { requestInit: { headers: bearer(token) } });
      await client.connect(transport);
      return sdkSession(client, {
        protocolVersion: client.getNegotiatedProtocolVersion(),
        callWithProgress: async (name, args, onprogress) =>
          callResult(await client.callTool({ name, arguments: args }, progressOptions(onprogress))),
      });
    },
  };
}

// LangChain's adapter: tools come back as LangChain tools, called with invoke().
function langchain(mode) {
  return {
    id: `langchain ${mode}`,
    pkg: "@langchain/mcp-adapters",
    mode,
    reportsProtocol: true,
    async open(url, token) {
      const adapter = new MCPAdapter({
        servers: { deskward: { url, headers: bearer(token), mode } },
        onConnectionError: "throw",
        prefixToolNameWithServerName: false,
      });
      const tools = await adapter.listTools();
      const client = await adapter.getClient("deskward");
      return {
        protocolVersion: client.getNegotiatedProtocolVersion(),
        tools: async () => tools.map((t) => t.name),
        call: async (name, args) => {
          const tool = tools.find((t) => t.name === name);
          if (!tool) throw new Error(`no tool ${name}`);
          try {
            return { text: textOf(await tool.invoke(args)), isError: false };
          } catch (e) {
            // A result with isError comes back as a ToolException.
            return { text: String(e?.message ?? e), isError: true };
          }
        },
        close: () => adapter.close(),
      };
    },
  };
}

// The AI SDK's MCP client: probes server/discover first, falls back to initialize.
const aiSdk = {
  id: "ai-sdk",
  pkg: "@ai-sdk/mcp",
  mode: "default",
  reportsProtocol: true,
  async open(url, token) {
    const client = await createMCPClient({ transport: { type: "http", url, headers: bearer(token) } });
    return sdkSession(client, {
      protocolVersion: client.initializeResult?.protocolVersion,
      // The tool set handed to generateText, keyed by tool name.
      tools: async () => Object.keys(await client.tools()),
    });
  },
};

function binOf(pkg, name) {
  const pj = require.resolve(`${pkg}/package.json`);
  const meta = JSON.parse(readFileSync(pj, "utf8"));
  const bin = typeof meta.bin === "string" ? meta.bin : meta.bin[name];
  return join(dirname(pj), bin);
}

// Runs a command line tool with a home folder of its own; resolves with its output, rejects on failure.
function run(args, home, timeoutMs = 30000) {
  return new Promise((res, rej) => {
    const p = spawn(process.execPath, args, {
      env: { ...process.env, HOME: home, USERPROFILE: home },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    p.stdout.on("data", (d) => (out += d));
    p.stderr.on("data", (d) => (err += d));
    const timer = setTimeout(() => p.kill("SIGKILL"), timeoutMs);
    p.on("exit", (code) => {
      clearTimeout(timer);
      if (code === 0) res(out);
      else rej(new Error(`exit ${code}: ${err.trim() || out.trim()}`));
    });
  });
}

// The Inspector's command line mode, as the README shows it: one process per method.
function inspector(home, era) {
  return {
    id: `inspector-cli ${era}`,
    pkg: "@modelcontextprotocol/inspector",
    mode: `--cli --transport http --protocol-era ${era}`,
    async open(url, token) {
      const cli = binOf("@modelcontextprotocol/inspector", "mcp-inspector");
      const base = [cli, "--cli", url, "--transport", "http", "--header", `Authorization: Bearer ${token}`];
      base.push("--protocol-era", era);
      const json = async (more) => JSON.parse(await run([...base, ...more, "--format", "json", "--quiet"], home)).result;
      return {
        tools: async () => (await json(["--method", "tools/list"])).tools.map((t) => t.name),
        call: async (name, args) =>
          callResult(await json(["--method", "tools/call", "--tool-name", name, "--tool-args-json", JSON.stringify(args)])),
        close: async () => {},
      };
    },
  };
}

// mcp-remote, the stdio bridge desktop chat apps start; spoken to here over stdio by the 1.x SDK client, as a
// desktop app would. It refuses plain http to any host but localhost without --allow-http; the IPv4-mapped
// form of 127.0.0.1 is such another host name, so the flag is exercised while the traffic stays on loopback.
function mcpRemote(home, protocol) {
  return {
    id: `mcp-remote ${protocol}`,
    pkg: "mcp-remote",
    mode: `--transport http-only --allow-http --protocol ${protocol}`,
    async open(url, token) {
      const proxy = binOf("mcp-remote", "mcp-remote");
      const remote = url.replace("//127.0.0.1:", "//[::ffff:127.0.0.1]:");
      const args = [proxy, remote, "--header", `Authorization: Bearer ${token}`, "--transport", "http-only"];
      args.push("--allow-http");
      const transport = new StdioClientTransport({
        command: process.execPath,
        args: [...args, "--protocol", protocol],
        env: { PATH: process.env.PATH ?? "", HOME: home, USERPROFILE: home },
        stderr: "pipe",
      });
      const client = new Client1({ name: "deskward-suite", version: "1.0.0" });
      await client.connect(transport);
      return sdkSession(client, {});
    },
  };
}

// The clients that take an onprogress handler, in each era they speak.
export function progressClients() {
  return [sdk1, client2("2026-07-28"), client2("legacy")];
}

export function allClients(home) {
  return [
    sdk1,
    client2("2026-07-28"),
    client2("auto"),
    langchain("modern"),
    langchain("auto"),
    aiSdk,
    inspector(home, "legacy"),
    inspector(home, "modern"),
    mcpRemote(home, "legacy"),
    mcpRemote(home, "auto"),
  ];
}

