// Tool titles and hints as two real clients hold them after checking the list against their own schemas: the
// SDK 1.x on a legacy revision and the client 2.x on revision 2026-07-28, both in scope full with the stand-in's
// catalog. Returns one line of what was seen; throws on the first difference.
import { Client as Client1 } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport as HTTP1 } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { Client as Client2, StreamableHTTPClientTransport as HTTP2 } from "@modelcontextprotocol/client";

// [title, readOnly, destructive, idempotent, openWorld]; null: the tool has neither title nor annotations.
const want = {
  jobs_list: ["List jobs", true, false, true, false],
  job_close: ["Close job session", false, true, true, false],
  job_publish: ["Publish job", false, false, false, false],
  win_powershell: ["Run PowerShell", false, true, false, true],
  cad_render: ["Render drawing", true, false, true, false],
  cad_script: ["Run CAD script", false, true, false, false],
  cad_new_drawing: null,
};

async function listed(client, transport) {
  await client.connect(transport);
  try {
    return (await client.listTools()).tools;
  } finally {
    await client.close().catch(() => {});
  }
}

export async function hintsSeen(g) {
  const headers = { Authorization: `Bearer ${g.fullToken}` };
  const url = new URL(g.url("full"));
  const lists = {
    "sdk-1.x": await listed(
      new Client1({ name: "deskward-suite", version: "1.0.0" }),
      new HTTP1(url, { requestInit: { headers } }),
    ),
    "client-2.x": await listed(
      new Client2(
        { name: "deskward-suite", version: "1.0.0" },
        { versionNegotiation: { mode: { pin: "2026-07-28" } } },
      ),
      new HTTP2(url, { requestInit: { headers } }),
    ),
  };
  const seen = [];
  for (const [id, tools] of Object.entries(lists)) {
    for (const [name, w] of Object.entries(want)) {
      const t = tools.find((x) => x.name === name);
      if (!t) throw new Error(`${id}: tools/list lacks ${name}`);
      const a = t.annotations;
      const got =
        a === undefined && t.title === undefined
          ? null
          : [t.title, a?.readOnlyHint, a?.destructiveHint, a?.idempotentHint, a?.openWorldHint];
      if (JSON.stringify(got) !== JSON.stringify(w)) {
        throw new Error(`${id}: ${name} has ${JSON.stringify(got)}, want ${JSON.stringify(w)}`);
      }
    }
    const hinted = tools.filter((t) => t.annotations).length;
    seen.push(`${id} ${hinted} of ${tools.length} tools with hints`);
  }
  return seen.join(", ");
}
