/*
 * Keeps the start configuration in cfg and the current one in settings_, a shared constant copy
 * that reload replaces whole under the mutex, so a reader keeps a consistent snapshot.
 */
#include "gateway/server.h"

#include "base/text.h"
#include "gateway/config_file.h"
#include "platform/files.h"

namespace dw {

// Members are built in the header's order, so deps_ must stay declared after the parts it is
// given.
server::server(const config& c)
    : cfg(c),
      fence(pathOf(c.WorkRoot)),
      started(wallClock::now()),
      startedMono(steadyClock::now()),
      cad(c),
      version(c.DraftmillCLI),
      log(pathOf(c.LogDir), appendFile),
      deps_{cfg, fence, cad, version, links, log, started},
      settings_(std::make_shared<const config>(c)) {}

std::shared_ptr<const config> server::settings() const {
  std::lock_guard lock(settingsMu_);
  return settings_;
}

std::string server::staticToken(scope sc) const {
  auto now = settings();
  return sc == scope::kReview ? now->ReviewToken : now->FullToken;
}

reloadReport server::reload(const config& fresh) {
  std::lock_guard lock(settingsMu_);
  reloadReport r;
  // The comparison is with the running values, so a changed listen is reported again on each
  // reload while the file still differs.
  r.changed = changedKeys(*settings_, fresh);
  config next = fresh;
  // The restart keys keep what the running parts were built with.
  next.Listen = cfg.Listen;
  next.PublicBase = cfg.PublicBase;
  next.DraftmillCLI = cfg.DraftmillCLI;
  next.WorkRoot = cfg.WorkRoot;
  next.LogDir = cfg.LogDir;
  next.OAuth = cfg.OAuth;
  next.OAuthTokenSeconds = cfg.OAuthTokenSeconds;
  next.AllowedOrigins = cfg.AllowedOrigins;
  // A key that restartKey accepts needs its line in the copies above; otherwise it would be
  // reported as kept but swapped in.
  for (const std::string& k : r.changed) {
    if (restartKey(k)) r.restart.push_back(k);
  }
  cad.setIdleMinutes(next.IdleMinutes);
  settings_ = std::make_shared<const config>(std::move(next));
  return r;
}

void server::download(httpRequest& req, httpResponse& resp) { dw::download(links, fence, log, req, resp); }

}  // namespace dw
