// The requests of a sign-in made by hand, for the tests that drive the consent page without an SDK: the
// gateway's metadata and a registration, and an authorization request with PKCE S256.
import { createHash, randomBytes } from "node:crypto";

async function json(url, init) {
  const r = await fetch(url, init);
  const body = await r.json().catch(() => ({}));
  if (!r.ok) throw new Error(`${init?.method ?? "GET"} ${url}: ${r.status} ${JSON.stringify(body)}`);
  return body;
}

// Registers a public client named name with one redirect URI at the gateway whose public base is base.
// Resolves with the authorization server metadata and the registration answer.
export async function registerClient(base, name, redirect) {
  const meta = await json(`${base}/.well-known/oauth-authorization-server`);
  const client = await json(meta.registration_endpoint, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      client_name: name,
      redirect_uris: [redirect],
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      token_endpoint_auth_method: "none",
    }),
  });
  return { meta, client };
}

// The URL of an authorization request for resource (an endpoint's URL) and scope, with a fresh verifier (and a
// fresh state unless given).
export function authorizeUrl(meta, { clientId, redirect, resource, scope, state = randomBytes(8).toString("hex") }) {
  const verifier = randomBytes(32).toString("base64url");
  const u = new URL(meta.authorization_endpoint);
  u.search = new URLSearchParams({
    response_type: "code",
    client_id: clientId,
    redirect_uri: redirect,
    code_challenge: createHash("sha256").update(verifier).digest("base64url"),
    code_challenge_method: "S256",
    state,
    resource,
    scope,
  }).toString();
  return u;
}
