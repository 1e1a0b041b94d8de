#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <thread>

namespace dw {
namespace {

sigset_t caught() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

result<void> catchOutsideRequests() {
  sigset_t set = caught();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) return fail(std::string("sigmask: ") + strerror(rc));
  // A shell without job control starts its background commands with SIGINT ignored (nohup does so with SIGHUP),
  // and POSIX leaves open whether an ignored signal still reaches sigwait (Linux keeps it while blocked). Blocked,
  // the default action never runs.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &dfl, nullptr);
  try {
    std::thread([set] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        outsideRequest r{sig == SIGHUP ? outsideAsk::kReload : outsideAsk::kStop, sig == SIGHUP   ? "SIGHUP"
                                                                                  : sig == SIGINT ? "SIGINT"
                                                                                                  : "SIGTERM"};
        postOutsideRequest(std::move(r));
      }
    }).detach();
  } catch (const std::exception& e) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return fail(std::string("signal thread: ") + e.what());
  }
  return {};
}

}  // namespace dw
