#include "platform/net.h"

namespace dw {

bool listenReuseAddress() { return false; }

}  // namespace dw
