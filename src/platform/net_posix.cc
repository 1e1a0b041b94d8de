#include "platform/net.h"

#include <sys/resource.h>

namespace dw {

bool listenReuseAddress() { return true; }

void raiseDescriptorLimit() {
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);  // refused (an unlimited hard limit on some systems): the old one stays
}

}  // namespace dw
