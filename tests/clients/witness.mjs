// A pass-through HTTP proxy on 127.0.0.1 in front of the gateway that notes the MCP-Protocol-Version header of
// each request, for clients that do not say which protocol revision they settled on.
import { createServer, request } from "node:http";

export async function startWitness(gatewayPort) {
  let versions = [];
  const server = createServer((req, res) => {
    versions.push(req.headers["mcp-protocol-version"] ?? "");
    const up = request(
      { host: "127.0.0.1", port: gatewayPort, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    up.on("error", () => res.destroy());
    req.pipe(up);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    // The version header of the last request since the last call, or undefined when none carried one.
    lastVersion() {
      const last = versions.filter((v) => v).at(-1);
      versions = [];
      return last;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}
