#include "platform/net.h"

namespace dw {

bool listenReuseAddress() { return true; }

}  // namespace dw
