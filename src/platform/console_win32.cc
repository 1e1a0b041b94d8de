/*
 * Switches the console's output to UTF-8; a failure is ignored.
 */
#include "platform/console.h"

#include <windows.h>

namespace dw {

void useUTF8Console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace dw
