// Module hooks for running the conformance tool under Node 20, whose "fs" lacks globSync: the tool imports it
// by name, so the import fails before anything runs, though only its tier report calls it. Its imports of "fs"
// get "fs" plus a globSync that says so; nothing else changes. conformance.mjs registers these hooks only when
// the running Node lacks fs.globSync.
const kShim = "deskward-fs-shim:fs";
const kTool = "/node_modules/@modelcontextprotocol/conformance/";

export async function resolve(specifier, context, next) {
  if ((specifier === "fs" || specifier === "node:fs") && context.parentURL?.includes(kTool)) {
    return { url: kShim, shortCircuit: true };
  }
  return next(specifier, context);
}

export async function load(url, context, next) {
  if (url !== kShim) return next(url, context);
  const source = `export * from "node:fs";
export { default } from "node:fs";
export function globSync() {
  throw new Error("fs.globSync needs Node 22 or later");
}
`;
  return { format: "module", source, shortCircuit: true };
}
