// The console the gateway writes its lines to.
#pragma once

namespace dw {

// Makes the console show the UTF-8 that the gateway writes: on Windows it sets the console's output code page to
// UTF-8 (a console keeps the OEM code page of its language otherwise, and shows "Jürgen" as mojibake). Does
// nothing without a console, and nothing on POSIX. Call once at start, before the first line.
void useUTF8Console();

}  // namespace dw
