#include "platform/paths.h"

namespace dw {

pathFlavor nativeFlavor() { return pathFlavor::kWindows; }

}  // namespace dw
