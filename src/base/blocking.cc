#include "base/blocking.h"

namespace dw {
namespace {

thread_local blockingHook* current = nullptr;

}  // namespace

blockingHook::blockingHook(void (*fn)(void*), void* arg) : fn_(fn), arg_(arg) { current = this; }

blockingHook::~blockingHook() { current = nullptr; }

bool servingInline() { return current && !current->ran(); }

void beforeBlocking() {
  blockingHook* h = current;
  if (!h || h->ran_) return;
  h->ran_ = true;
  h->fn_(h->arg_);
}

}  // namespace dw
