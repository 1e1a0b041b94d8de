#include "platform/net.h"

namespace dw {

bool listenReuseAddress() { return false; }

void raiseDescriptorLimit() {}

}  // namespace dw
