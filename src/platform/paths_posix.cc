#include "platform/paths.h"

namespace dw {

pathFlavor nativeFlavor() { return pathFlavor::kPosix; }

}  // namespace dw
