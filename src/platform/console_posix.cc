#include "platform/console.h"

namespace dw {

void useUTF8Console() {}

}  // namespace dw
